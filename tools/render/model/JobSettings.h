#pragma once

#include "model/LossyCodec.h"
#include "model/OutputFormat.h"

#include <optional>
#include <vector>

// What every file of a run is rendered with.
struct JobSettings
{
    int blockSize = 512;
    OutputFormat format;
    double inputGainDb = 0.0;              // the plug-in's setting, unless a target chooses it
    std::optional<double> targetLufs;
    std::optional<double> maxTruePeakDbtp; // the ceiling: an output gain keeps the file's true peak under it
    bool album = false;                    // a batch's files share one input gain and one output gain
    // Gains already chosen (for an album, over all its files): no search, no ceiling measurement.
    std::optional<double> chosenInputGainDb, chosenOutputGainDb;
    juce::File plotFile;                   // single renders only
    // --rate: the files are written at this rate, converted after the plug-in (which runs at the
    // input's rate); empty, or the input's own rate, writes at the input's rate.
    std::optional<int> rate;
    // With the gains already chosen: the pre-gain before the plug-in that they go with.
    std::optional<double> chosenPreGainDb;

    double outputRate (double inputRate) const { return rate.has_value() ? (double) *rate : inputRate; }
    // --codec-safe: the master encoded and decoded in memory by each, measured, and under the
    // ceiling as decoded.
    std::vector<CodecSetting> codecChecks;
    // How far from the target a delivery may land (a preset's tolerance, or --tolerance): a target
    // out of reach under the ceiling is delivered at the loudest master that holds it, if that lies
    // within. Without it such a target is refused.
    std::optional<double> toleranceLu;
    // --replaygain: every output tagged with its loudness (and an album's) as players read it.
    bool replayGain = false;
};
