#pragma once

#include "model/LossyCodec.h"
#include "model/LoudnessStats.h"

#include <juce_core/juce_core.h>

// What a codec made of a master: the master encoded in memory and decoded again with the same
// library, measured as a listener would get it.
struct CodecCheck
{
    CodecSetting setting;
    juce::String encoder;        // libavcodec's encoder: "aac", "libmp3lame", "libopus", "libvorbis"
    double sampleRate = 0.0;     // of the encoded and decoded stream (Opus: always 48 kHz)
    LoudnessStats decoded;       // integrated loudness, sample and true peak of the decoded stream
};
