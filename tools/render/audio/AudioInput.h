#pragma once

#include "audio/AudioTags.h"

#include <juce_core/juce_core.h>

// An audio file opened for rendering, read from the start as often as a render needs it, whatever
// library decodes it. Its length is the number of frames reading it returns, never a header's
// claim: the file is decoded once in full when it is opened, to count them.
class AudioInput
{
public:
    virtual ~AudioInput() = default;

    virtual const juce::File& file() const = 0;
    virtual double sampleRate() const = 0;
    virtual int numChannels() const = 0;
    // The frames the file holds, as counted by reading them.
    virtual juce::int64 lengthInFrames() const = 0;
    // "24-bit FLAC", "Ogg Vorbis", "AAC in MP4", ...
    virtual juce::String formatName() const = 0;
    // The bits each sample is stored in (8, 16, 24, 32; 64 for doubles; a lossless codec's
    // samples' own); 0 for a lossy or adaptive encoding, which has no bit depth of its own.
    virtual int bitsPerSample() const { return 0; }
    virtual bool isFloatingPoint() const { return false; }
    virtual const AudioTags& tags() const = 0;
    // One line each, for the user: a file cut short says what its header promised and what it
    // holds, one that breaks off says where and why. Only the fact: each use says what it does
    // about it.
    virtual const juce::StringArray& damage() const = 0;
    // The damage as a render warns of it: it renders what the file holds.
    juce::StringArray warnings() const
    {
        juce::StringArray lines;
        for (const auto& line : damage())
            lines.add (line + "; rendering what it holds");
        return lines;
    }

    // Starts reading from the first frame again. Throws RenderError.
    virtual void rewind() = 0;
    // Reads up to `frames` frames from where the last read stopped into two channels (a mono file
    // into both). Returns how many it read: fewer only at the end of the file. Throws RenderError.
    virtual int read (float* left, float* right, int frames) = 0;
};
