#pragma once

#include "model/CodecCheck.h"
#include "model/LoudnessStats.h"
#include "model/RenderStats.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

class LoudnessMeter;

// One file's outcome, for the summary, the batch lines and the JSON report.
struct FileResult
{
    juce::File input, output;
    bool ok = false;
    juce::String error;
    juce::StringArray warnings;            // what is wrong with an input that still rendered (one line each)
    int inputChannels = 0;                 // 1: a mono file, measured as one channel, played on both, written as mono
    double inputGainDb = 0.0;
    double outputGainDb = 0.0;             // after the plug-in, before dither: the ceiling's cut
    int renders = 0;                       // renders the file needed (more than one with a target or ceiling)
    RenderStats stats;
    LoudnessStats inputLoudness, outputLoudness; // the output's as written, after dither and rounding (a lossy file's as decoded)
    std::shared_ptr<const LoudnessMeter> outputMeter; // for an album's loudness over all its files
    double outputSampleRate = 0.0;         // Hz, as written
    double wallSeconds = 0.0;              // the file's whole job: every render (a search's too), the measuring, the plot
    bool notRendered = false;              // an interrupt stopped the batch before this file was done: nothing of it kept
    double preGainDb = 0.0;                // before the plug-in, where its Input Gain range falls short of a target
    std::vector<CodecCheck> codecChecks;   // --codec-safe, in the order given
    double decodedRate = 0.0;              // a lossy output's rate as it decodes (Opus: 48 kHz); 0 for the others
    std::optional<CodecSetting> lossySetting; // a lossy output's codec and bitrate as its encoder applied them
    double averageKbps = 0.0;              // a lossy output's bitrate as written, on average
    juce::String targetNote;               // a target out of reach delivered within the tolerance: what and why; empty otherwise
};
