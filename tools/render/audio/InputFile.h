#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace juce
{
    class AudioFormatReader;
}

// An audio file opened for rendering, read from the start as often as a render needs it.
class InputFile
{
public:
    // Opens and checks a file (mono or stereo, a usable rate). Throws RenderError naming what is
    // wrong with it.
    static std::unique_ptr<InputFile> open (const juce::File& file);
    ~InputFile();

    const juce::File& file() const { return path; }
    double sampleRate() const;
    int numChannels() const;
    // The frames the file holds.
    juce::int64 lengthInFrames() const;

    // Starts reading from the first frame again.
    void rewind();
    // Reads up to `frames` frames from where the last read stopped into two channels (a mono file
    // into both). Returns how many it read: fewer only at the end of the file. Throws RenderError.
    int read (float* left, float* right, int frames);

private:
    InputFile (const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader);

    juce::File path;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 position = 0;
};
