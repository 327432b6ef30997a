#pragma once

#include "audio/AudioTags.h"
#include "audio/ByteSource.h"
#include "convert/Decoder.h"

#include <deque>
#include <memory>

// One audio stream of a file, demuxed by libavformat and decoded by libavcodec, as ffmpeg and the
// players built on it read it: the encoder's delay and padding trimmed where the container states
// them (MP4 edit lists, the MP3 LAME header, Ogg's pre-skip and granule positions), Opus at the
// output gain of its header. An MP4 stream ends where its declared duration does, as players end
// it, even where this libavformat leaves the last packet's padding in.
//
// The file is hostile until proven otherwise: only the demuxers and decoders named are let near
// it, its bytes come through our own reads (no name reaches libavformat, so nothing else is
// opened), and an error ends the stream where it occurs; the frames counted are those decoded.
class MediaReader
{
public:
    // Which libavformat demuxers and libavcodec decoders may read the file (comma-separated
    // names); a decoder list of null allows any.
    struct Allowed
    {
        const char* demuxers;
        const char* decoders;
    };

    // Reads the bytes of `source` (which must outlive the reader) from the start. `name` stands
    // for it in messages. Throws RenderError when no stream can be decoded, or its codec is not
    // among the decoders allowed.
    MediaReader (const ByteSource& source, const juce::String& name, const Allowed& allowed);
    // The same on the file open on `fd` (which stays open, and is read with pread).
    MediaReader (int fd, const juce::String& name, const Allowed& allowed);
    ~MediaReader();

    int rate() const { return decoder->rate(); }
    int channels() const { return decoder->channels(); }
    AudioTags tags() const;
    juce::String formatName() const; // "QuickTime / MOV, AAC (Advanced Audio Coding)"
    // A lossless codec's sample depth (16 for a 16-bit ALAC file); 0 for a lossy codec.
    int bitsPerSample() const;

    // Reads up to `frames` frames into two channels; fewer only where the stream ends or breaks
    // off (damage() then says why). Throws RenderError or Interrupted.
    int read (float* left, float* right, int frames);
    // Why the stream ended before the end of the file; empty when it did not.
    const juce::String& damage() const { return broken; }

private:
    struct Io;
    MediaReader (std::unique_ptr<ByteSource> own, const ByteSource* source, const juce::String& name, const Allowed& allowed);
    void openStream(); // throws RenderError
    bool fill(); // decodes until samples wait or the stream ends; false at the end

    juce::String name;
    std::unique_ptr<ByteSource> ownSource; // for a reader on a descriptor
    std::unique_ptr<Io> io;
    AVFormatContext* format = nullptr;
    int stream = -1;
    std::unique_ptr<Decoder> decoder;
    libav::Packet packet;
    std::vector<float> pending[2];
    size_t taken = 0;
    bool ended = false;
    juce::String broken;
    const char* decoders;
    int64_t declaredFrames = -1, delivered = 0; // an MP4's stated duration, where it gives one
};
