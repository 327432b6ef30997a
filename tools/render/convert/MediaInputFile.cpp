/*
 * Builds an input over a ByteSource by decoding it once in full through a MediaReader, to learn
 * its rate, channels, depth, format, tags and frame count, then swaps that reader for a fresh one
 * positioned at frame 0 for the render's own reads. read() serves at most the counted length and
 * treats any shortfall against it as the bytes having changed, since the same decoder on the same
 * bytes returns the same frames.
 */
#include "convert/MediaInputFile.h"

#include "common/RenderError.h"

std::unique_ptr<MediaInputFile> MediaInputFile::open (std::unique_ptr<ByteSource> source, const juce::File& file, const juce::String& name)
{
    // The constructor is private, so make_unique cannot reach it and open() wraps it with new.
    return std::unique_ptr<MediaInputFile> (new MediaInputFile (std::move (source), file, name));
}

MediaInputFile::MediaInputFile (std::unique_ptr<ByteSource> s, const juce::File& f, const juce::String& n)
    : path (f), name (n), source (std::move (s))
{
    reader = std::make_unique<MediaReader> (*source, name, allowed);
    rate = reader->rate();
    channels = reader->channels();
    bits = reader->bitsPerSample();
    format = reader->formatName();
    textTags = reader->tags();
    // Checked before the counting pass, so a file of the wrong shape is refused without decoding
    // all of it.
    if (channels < 1 || channels > 2)
        throw RenderError (name + " has " + juce::String (channels) + " channels; the plug-in is stereo, so give a mono or stereo file");
    if (! (rate >= 8000 && rate <= 768000))
        throw RenderError (name + " has an unusable sample rate of " + juce::String (rate) + " Hz");

    std::vector<float> left (4096), right (4096);
    // The decoded samples go to scratch buffers and are thrown away; only their count is kept, up
    // to where the reader returns 0 at the end or at a break.
    for (int got; (got = reader->read (left.data(), right.data(), (int) left.size())) > 0;)
        length += got;
    if (length == 0)
        throw RenderError (name + " holds no audio" + (reader->damage().isNotEmpty() ? " (" + reader->damage() + ")" : juce::String()));
    // A break after some audio is not fatal: the input keeps the frames before it and carries a
    // warning.
    if (reader->damage().isNotEmpty())
        damaged.add (name + " cannot be decoded past frame " + juce::String (length) + " (" + reader->damage() + ")");
    // The counting pass left the reader at the end; rewind() puts a new one at frame 0.
    rewind();
}

MediaInputFile::~MediaInputFile() = default;

void MediaInputFile::rewind()
{
    // A fresh demuxer and decoder, as for libsndfile's inputs: they decode exactly as the pass
    // that counted the frames did.
    reader.reset();
    reader = std::make_unique<MediaReader> (*source, name, allowed);
    if (reader->rate() != (int) rate || reader->channels() != channels)
        throw RenderError (name + " changed since it was opened");
    position = 0;
}

int MediaInputFile::read (float* left, float* right, int frames)
{
    // Clamps to the frames left: with length 10000, position 9000 and frames 4096, wanted is 1000;
    // at the end it is 0 and the reader is not touched.
    const int wanted = (int) juce::jmin ((juce::int64) frames, length - position);
    if (wanted <= 0)
        return 0;
    const int got = reader->read (left, right, wanted);
    if (got != wanted)
        throw RenderError ("cannot read " + name + " at frame " + juce::String (position + got) + ": it changed since it was opened");
    position += got;
    return got;
}
