#pragma once

#include <juce_core/juce_core.h>

// How the rendered audio is stored: the container follows the output's extension. Only lossless
// containers: a lossy encoder would change the loudness and true peak after they were measured.
struct OutputFormat
{
    enum class Container { wav, aiff, flac, w64 };

    Container container = Container::wav;
    int bits = 24;          // 16, 24, or 32 for float
    bool isFloat = false;
    bool dither = true;     // for 16 and 24 bits
    bool ditherSilence = false; // exact zeros dithered too; by default digital silence stays silent

    juce::String extension() const; // "wav", "aiff", "flac", "w64"
    juce::String describe() const;  // "24-bit stereo WAV, TPDF dither"

    // The container for a file name; throws RenderError listing what is supported.
    static Container containerFor (const juce::File& file, const juce::String& what);
    // The container for a name such as "flac" or "aif" (a batch's --format); throws RenderError.
    static Container containerNamed (const juce::String& name);
    // Throws RenderError when the container cannot store the sample format.
    void check() const;
};
