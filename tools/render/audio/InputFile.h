#pragma once

#include "audio/AudioTags.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

struct ByteSource;

// An audio file opened for rendering through libsndfile, read from the start as often as a render
// needs it. The format is recognised from the bytes, never from the name.
//
// A header's numbers are claims. The length rendered is the number of frames that reading the
// file actually returns: open() decodes the whole file once and counts them, so no size in a
// header can make a render longer, or anything larger, than the audio present. What the header
// promised is only compared with that count, for the warning of a file cut short.
class InputFile
{
public:
    // Opens and checks a file (mono or stereo, a usable rate, at least one frame). Throws
    // RenderError naming what is wrong with it, with libsndfile's reason where it refused it.
    static std::unique_ptr<InputFile> open (const juce::File& file);
    // The same on stdin (INPUT "-"), copied whole to a temporary file first (stdin_spool), whose
    // file() is then standard_stream::file(). Throws UsageError when stdin is a terminal.
    static std::unique_ptr<InputFile> openStandardInput();
    // The same on bytes in memory, which `name` stands for in messages (the fuzzer reads this way).
    static std::unique_ptr<InputFile> openBytes (const void* data, size_t size, const juce::String& name);
    ~InputFile();

    const juce::File& file() const { return path; }
    double sampleRate() const;
    int numChannels() const;
    // The frames the file holds, as counted by reading them.
    juce::int64 lengthInFrames() const { return length; }
    // "24-bit FLAC", "Ogg Vorbis", ...
    juce::String formatName() const;
    // The bits each sample is stored in (8, 16, 24, 32; 64 for doubles); 0 for a lossy or
    // adaptive encoding, which has no bit depth of its own.
    int bitsPerSample() const;
    bool isFloatingPoint() const;
    const AudioTags& tags() const { return textTags; }
    // One line each, for the user: a file cut short says what its header promised and what it holds.
    const juce::StringArray& warnings() const { return damage; }
    // libsndfile's log of what it parsed in the header and met while decoding, a line per item.
    const std::string& decoderLog() const { return log; }

    // Starts reading from the first frame again. Throws RenderError.
    void rewind();
    // Reads up to `frames` frames from where the last read stopped into two channels (a mono file
    // into both). Returns how many it read: fewer only at the end of the file. Throws RenderError.
    int read (float* left, float* right, int frames);

private:
    InputFile (const juce::File& file, const juce::String& name, std::unique_ptr<ByteSource> source);
    // Takes `fd` (closed with the object, or on a throw) as the file that `name` stands for.
    static std::unique_ptr<InputFile> openDescriptor (int fd, const juce::File& file, const juce::String& name);
    void openFromStart(); // throws RenderError
    void countFrames();

    juce::File path;
    juce::String name; // for messages
    std::unique_ptr<ByteSource> source;
    SndfileHandle handle;
    SF_INFO info {};
    juce::int64 length = 0, position = 0;
    AudioTags textTags;
    juce::StringArray damage;
    std::string log;
    std::vector<float> interleaved;
};
