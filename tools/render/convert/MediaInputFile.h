#pragma once

#include "audio/AudioInput.h"
#include "audio/ByteSource.h"
#include "convert/MediaReader.h"

#include <memory>

// An input that libsndfile does not read (AAC, ALAC, FLAC or Opus in MP4/M4A, raw ADTS AAC) read
// through libavformat and libavcodec. As with every input, its length is what decoding it returns:
// it is decoded once in full when opened, and a stream that breaks off is rendered up to there,
// with a warning.
class MediaInputFile : public AudioInput
{
public:
    // Only the MP4 family's and ADTS's demuxers, and the decoders of what they carry, read it.
    static constexpr MediaReader::Allowed allowed { "mov,aac", "aac,alac,mp3float,flac,opus,libopus" };

    // Opens and checks the file whose bytes `source` holds; `file` is what file() gives, `name`
    // stands for it in messages. Throws RenderError naming what is wrong with the file.
    static std::unique_ptr<MediaInputFile> open (std::unique_ptr<ByteSource> source, const juce::File& file, const juce::String& name);
    ~MediaInputFile() override;

    const juce::File& file() const override { return path; }
    double sampleRate() const override { return rate; }
    int numChannels() const override { return channels; }
    juce::int64 lengthInFrames() const override { return length; }
    juce::String formatName() const override { return format; }
    int bitsPerSample() const override { return bits; }
    const AudioTags& tags() const override { return textTags; }
    const juce::StringArray& damage() const override { return damaged; }

    void rewind() override;
    int read (float* left, float* right, int frames) override;

private:
    MediaInputFile (std::unique_ptr<ByteSource> source, const juce::File& file, const juce::String& name);

    juce::File path;
    juce::String name; // for messages
    std::unique_ptr<ByteSource> source;
    std::unique_ptr<MediaReader> reader;
    double rate = 0.0;
    int channels = 0, bits = 0;
    juce::int64 length = 0, position = 0;
    juce::String format;
    AudioTags textTags;
    juce::StringArray damaged;
};
