#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

// Peaks, RMS, and what the clipper did, gathered over a whole render.
struct SignalStats
{
    juce::int64 frames = 0;
    float inputPeak = 0.0f, outputPeak = 0.0f;     // the output as the file holds it (after the output gain)
    double inputSumSquares = 0.0, outputSumSquares = 0.0;
    // Values of either channel that the clip changed, counted at the rate where it clips: four
    // per input sample at x4 (clipRateFactor 4), where it acts on the up-sampled signal.
    juce::int64 clippedSamples = 0;
    int clipRateFactor = 1;
    // What the sidechain took away: the output against the plug-in's own clipped signal, on peaks
    // of 1 ms windows (0 dB where the sidechain did not act).
    double maxReductionDb = 0.0, sumReductionDb = 0.0;
    juce::int64 reductionWindows = 0;
    std::vector<float> reductionByColumn; // the largest reduction in each of the plot's columns, if asked for
    juce::int64 outputFrames = 0;         // as written: more or fewer than `frames` after a rate conversion

    double inputRms() const { return frames > 0 ? std::sqrt (inputSumSquares / (2.0 * (double) frames)) : 0.0; }
    double outputRms() const { return outputFrames > 0 ? std::sqrt (outputSumSquares / (2.0 * (double) outputFrames)) : 0.0; }
    double meanReductionDb() const { return reductionWindows > 0 ? sumReductionDb / (double) reductionWindows : 0.0; }
};
