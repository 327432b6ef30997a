#pragma once

#include "audio/AudioInput.h"
#include "audio/Sndfile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

struct ByteSource;

// An audio file opened for rendering through libsndfile, read from the start as often as a render
// needs it. The format is recognised from the bytes, never from the name. Inputs are opened
// through openInput (convert/OpenInput), which picks this or libavformat by the bytes.
//
// A header's numbers are claims. The length rendered is the number of frames that reading the
// file actually returns: open() decodes the whole file once and counts them, so no size in a
// header can make a render longer, or anything larger, than the audio present. What the header
// promised is only compared with that count, for the warning of a file cut short.
class InputFile : public AudioInput
{
public:
    // Opens and checks the file whose bytes `source` holds (mono or stereo, a usable rate, at least
    // one frame); `file` is what file() gives, `name` stands for it in messages ("input x.wav").
    // A source on a file descriptor has its header checked in a helper process first
    // (header_probe); bytes in memory are the fuzzer's, which guards itself. Throws RenderError
    // naming what is wrong with it, with libsndfile's reason where it refused it.
    static std::unique_ptr<InputFile> open (std::unique_ptr<ByteSource> source, const juce::File& file, const juce::String& name);
    ~InputFile() override;

    const juce::File& file() const override { return path; }
    double sampleRate() const override;
    int numChannels() const override;
    juce::int64 lengthInFrames() const override { return length; }
    juce::String formatName() const override;
    int bitsPerSample() const override;
    bool isFloatingPoint() const override;
    const AudioTags& tags() const override { return textTags; }
    const juce::StringArray& damage() const override { return damaged; }
    // libsndfile's log of what it parsed in the header and met while decoding, a line per item.
    const std::string& decoderLog() const { return log; }

    void rewind() override;
    int read (float* left, float* right, int frames) override;

private:
    InputFile (const juce::File& file, const juce::String& name, std::unique_ptr<ByteSource> source);
    void openFromStart(); // throws RenderError
    void countFrames();

    juce::File path;
    juce::String name; // for messages
    std::unique_ptr<ByteSource> source;
    SndfileHandle handle;
    SF_INFO info {};
    juce::int64 length = 0, position = 0;
    AudioTags textTags;
    juce::StringArray damaged;
    std::string log;
    std::vector<float> interleaved;
};
