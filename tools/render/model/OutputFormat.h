#pragma once

#include "model/LossyCodec.h"

#include <juce_core/juce_core.h>

// How the rendered audio is stored: the container follows the output's extension. The lossless
// containers store the samples (16 or 24 bits with dither, or float); the lossy ones store what
// their encoder makes of the floating-point master, and the figures reported for them are those
// of the file decoded again.
struct OutputFormat
{
    enum class Container { wav, aiff, flac, w64, mp3, m4a, opus, ogg };

    Container container = Container::wav;
    int bits = 24;          // 16, 24, or 32 for float; lossless containers only
    bool isFloat = false;
    bool dither = true;     // for 16 and 24 bits
    bool ditherSilence = false; // exact zeros dithered too; by default digital silence stays silent
    int bitrateKbps = 0;    // lossy containers: 0 for the codec's default

    juce::String extension() const; // "wav", "aiff", "flac", "w64", "mp3", "m4a", "opus", "ogg"
    juce::String describe() const;  // "24-bit stereo WAV, TPDF dither", "320 kbps stereo MP3"

    bool isLossy() const;
    // The codec of a lossy container (MP3, AAC in .m4a, Opus, Vorbis in .ogg) and its bitrate
    // with the default filled in.
    CodecSetting codecSetting() const;

    // The container for a file name; throws RenderError listing what is supported.
    static Container containerFor (const juce::File& file, const juce::String& what);
    // The container for a name such as "flac" or "aif" (a batch's --format); throws RenderError.
    static Container containerNamed (const juce::String& name);
    // Throws RenderError when the container cannot store the sample format.
    void check() const;
};
