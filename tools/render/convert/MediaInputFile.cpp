#include "convert/MediaInputFile.h"

#include "common/RenderError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<MediaInputFile> MediaInputFile::open (const juce::File& input)
{
    const auto name = input.getFullPathName();
    const int fd = ::open (name.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw RenderError ("cannot read input " + name + " (" + juce::String (std::strerror (errno)) + ")");
    struct stat st {};
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        throw RenderError ("input " + name + " is not a regular file");
    }
    return std::unique_ptr<MediaInputFile> (new MediaInputFile (input, fd));
}

MediaInputFile::MediaInputFile (const juce::File& f, int descriptor)
    : path (f), name ("input " + f.getFullPathName()), fd (descriptor)
{
    try
    {
        reader = std::make_unique<MediaReader> (fd, name, allowed);
        rate = reader->rate();
        channels = reader->channels();
        format = reader->formatName();
        textTags = reader->tags();
        if (channels < 1 || channels > 2)
            throw RenderError (name + " has " + juce::String (channels) + " channels; the plug-in is stereo, so give a mono or stereo file");
        if (! (rate >= 8000 && rate <= 768000))
            throw RenderError (name + " has an unusable sample rate of " + juce::String (rate) + " Hz");

        std::vector<float> left (4096), right (4096);
        for (int got; (got = reader->read (left.data(), right.data(), (int) left.size())) > 0;)
            length += got;
        if (length == 0)
            throw RenderError (name + " holds no audio" + (reader->damage().isNotEmpty() ? " (" + reader->damage() + ")" : juce::String()));
        if (reader->damage().isNotEmpty())
            damage.add (name + " cannot be decoded past frame " + juce::String (length) + " (" + reader->damage() + "); rendering what it holds");
        rewind();
    }
    catch (...)
    {
        reader.reset();
        ::close (fd);
        throw;
    }
}

MediaInputFile::~MediaInputFile()
{
    reader.reset();
    ::close (fd);
}

void MediaInputFile::rewind()
{
    // A fresh demuxer and decoder, as for libsndfile's inputs: they decode exactly as the pass
    // that counted the frames did.
    reader.reset();
    reader = std::make_unique<MediaReader> (fd, name, allowed);
    if (reader->rate() != (int) rate || reader->channels() != channels)
        throw RenderError (name + " changed since it was opened");
    position = 0;
}

int MediaInputFile::read (float* left, float* right, int frames)
{
    const int wanted = (int) juce::jmin ((juce::int64) frames, length - position);
    if (wanted <= 0)
        return 0;
    const int got = reader->read (left, right, wanted);
    if (got != wanted)
        throw RenderError ("cannot read " + name + " at frame " + juce::String (position + got) + ": it changed since it was opened");
    position += got;
    return got;
}
