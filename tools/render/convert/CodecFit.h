#pragma once

#include "model/LossyCodec.h"
#include "model/OutputFormat.h"

#include <juce_core/juce_core.h>

#include <vector>

// What a lossy format carries at the rate its encoder runs at. A master is encoded at its own
// rate where the encoder takes it, else at the nearest rate it does take (Opus only ever at
// 48 kHz, MP3 at 48 kHz at most), and a low rate carries fewer bits: a file or a report that
// names a rate or a bitrate names what the encoder applied, never what was only asked.
namespace codec_fit
{
    // The rate the codec's encoder encodes a master at `masterRate` Hz at.
    int encodingRate (LossyCodec codec, int masterRate);

    // The setting a master at `masterRate` Hz is encoded with. A bitrate left to the format's
    // default (`isDefault`) comes down to the highest the codec carries there; one asked for that it
    // cannot carry is refused. `what` names the output or the check in the message. Throws RenderError.
    CodecSetting applied (const CodecSetting& asked, bool isDefault, double masterRate, const juce::String& what, int channels = 2);
    // The same for a lossy output's own codec (its bitrate the format's default unless given).
    CodecSetting forOutput (const OutputFormat& format, double masterRate, const juce::String& what, int channels = 2);

    // Refuses, before any render, a bitrate of the output's codec or of a --codec-safe codec that
    // the codec cannot carry at the rate it encodes a master at `masterRate` at. Throws RenderError.
    void refuseUncarried (const OutputFormat& format, const std::vector<CodecSetting>& checks, double masterRate, const juce::String& output,
                          int channels = 2);
    // How a --codec-safe codec is named in messages: "--codec-safe aac:256".
    juce::String checkName (const CodecSetting& setting);

    // Refuses an output rate (--rate) the codec's encoder does not encode at: the file would
    // play at another. Returns an empty string where it does, else the reason.
    juce::String rateRefusal (LossyCodec codec, int rate);
}
