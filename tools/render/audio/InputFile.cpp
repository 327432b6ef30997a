#include "audio/InputFile.h"

#include "common/RenderError.h"

#include <juce_audio_formats/juce_audio_formats.h>

std::unique_ptr<InputFile> InputFile::open (const juce::File& input)
{
    if (input.isDirectory())
        throw RenderError ("input " + input.getFullPathName() + " is a folder, not an audio file");
    if (! input.existsAsFile())
        throw RenderError ("input " + input.getFullPathName() + " not found");

    const auto extension = input.getFileExtension().toLowerCase();
    if (! juce::StringArray { ".wav", ".aif", ".aiff", ".flac" }.contains (extension))
        throw RenderError ("input " + input.getFullPathName() + ": unsupported format '" + extension
                           + "' (reads WAV, AIFF and FLAC)");

    auto stream = input.createInputStream();
    if (stream == nullptr)
        throw RenderError ("cannot read input " + input.getFullPathName() + " (permission denied?)");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        throw RenderError ("input " + input.getFullPathName() + " is not a readable WAV, AIFF or FLAC file");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw RenderError ("input " + input.getFullPathName() + " has " + juce::String (reader->numChannels)
                           + " channels; the plug-in is stereo, so give a mono or stereo file");
    if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
        throw RenderError ("input " + input.getFullPathName() + " has an unusable sample rate of "
                           + juce::String (reader->sampleRate) + " Hz");
    return std::unique_ptr<InputFile> (new InputFile (input, std::move (reader)));
}

InputFile::InputFile (const juce::File& f, std::unique_ptr<juce::AudioFormatReader> r)
    : path (f), reader (std::move (r))
{
}

InputFile::~InputFile() = default;

double InputFile::sampleRate() const { return reader->sampleRate; }
int InputFile::numChannels() const { return (int) reader->numChannels; }
juce::int64 InputFile::lengthInFrames() const { return reader->lengthInSamples; }

void InputFile::rewind()
{
    position = 0;
}

int InputFile::read (float* left, float* right, int frames)
{
    const int n = (int) juce::jlimit ((juce::int64) 0, (juce::int64) frames, reader->lengthInSamples - position);
    if (n == 0)
        return 0;
    float* channels[] = { left, right };
    juce::AudioBuffer<float> view (channels, 2, n);
    // A mono reader fills both channels of a stereo buffer.
    if (! reader->read (&view, 0, n, position, true, true))
        throw RenderError ("cannot read the input at sample " + juce::String (position) + ": the file is damaged or truncated");
    position += n;
    return n;
}
