#pragma once

#include "audio/AudioTags.h"
#include "convert/Decoder.h"

#include <deque>
#include <memory>

// One audio stream of a file, demuxed by libavformat and decoded by libavcodec, as ffmpeg and the
// players built on it read it: the encoder's delay and padding trimmed where the container states
// them (MP4 edit lists, the MP3 LAME header, Ogg's pre-skip and granule positions), Opus at the
// output gain of its header.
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

    // Reads the file open on `fd` (which stays open, and is read with pread from the start).
    // `name` stands for it in messages. Throws RenderError when no stream can be decoded.
    MediaReader (int fd, const juce::String& name, const Allowed& allowed);
    ~MediaReader();

    int rate() const { return decoder->rate(); }
    int channels() const { return decoder->channels(); }
    AudioTags tags() const;
    juce::String formatName() const; // "QuickTime / MOV, AAC (Advanced Audio Coding)"

    // Reads up to `frames` frames into two channels; fewer only where the stream ends or breaks
    // off (damage() then says why). Throws RenderError or Interrupted.
    int read (float* left, float* right, int frames);
    // Why the stream ended before the end of the file; empty when it did not.
    const juce::String& damage() const { return broken; }

private:
    struct Io;
    void openStream(); // throws RenderError
    bool fill(); // decodes until samples wait or the stream ends; false at the end

    juce::String name;
    std::unique_ptr<Io> io;
    AVFormatContext* format = nullptr;
    int stream = -1;
    std::unique_ptr<Decoder> decoder;
    libav::Packet packet;
    std::vector<float> pending[2];
    size_t taken = 0;
    bool ended = false;
    juce::String broken;
};
