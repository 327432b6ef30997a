#pragma once

#include "audio/AudioInput.h"
#include "audio/Sndfile.h"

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
class InputFile : public AudioInput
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
    ~InputFile() override;

    const juce::File& file() const override { return path; }
    double sampleRate() const override;
    int numChannels() const override;
    juce::int64 lengthInFrames() const override { return length; }
    juce::String formatName() const override;
    int bitsPerSample() const override;
    bool isFloatingPoint() const override;
    const AudioTags& tags() const override { return textTags; }
    const juce::StringArray& warnings() const override { return damage; }
    // libsndfile's log of what it parsed in the header and met while decoding, a line per item.
    const std::string& decoderLog() const { return log; }

    void rewind() override;
    int read (float* left, float* right, int frames) override;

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
