#pragma once

#include "audio/AtomicOutput.h"
#include "audio/Dither.h"
#include "engine/RenderTap.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

// How the rendered audio is stored: the container follows the output's extension.
struct OutputFormat
{
    enum class Container { wav, flac };

    Container container = Container::wav;
    int bits = 24;          // 16, 24, or 32 for float
    bool isFloat = false;
    bool dither = true;     // for 16 and 24 bits

    juce::String extension() const { return container == Container::flac ? "flac" : "wav"; }
    juce::String describe() const; // "24-bit stereo WAV, TPDF dither"

    // The container for a file name; throws RenderError listing what is supported.
    static Container containerFor (const juce::File& file, const juce::String& what);
    // Throws RenderError when the container cannot store the sample format.
    void check() const;
};

// A stereo output file written under a temporary name and renamed into place by commit(). As a
// render's tap it writes the plug-in's output.
class OutputFile : public RenderTap
{
public:
    OutputFile (const juce::File& target, double sampleRate, const OutputFormat& format); // throws RenderError
    ~OutputFile() override;

    void write (const float* left, const float* right, int numSamples);              // throws RenderError
    void process (const AlignedBlock& block) override { write (block.output[0], block.output[1], block.frames); }
    void commit();                                                                   // throws RenderError

private:
    AtomicOutput file;
    OutputFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::optional<Quantiser> quantiser;
    juce::HeapBlock<int> codes[2];
    int codeCapacity = 0;
};
