#pragma once

#include "engine/RenderTap.h"

// Peaks, RMS, and what the clipper did, gathered over a whole render.
struct SignalStats
{
    juce::int64 frames = 0;
    float inputPeak = 0.0f, outputPeak = 0.0f;
    double inputSumSquares = 0.0, outputSumSquares = 0.0;
    juce::int64 clippedSamples = 0; // values of either channel with |input x input gain| > 1
    double maxReductionDb = 0.0, sumReductionDb = 0.0;
    juce::int64 reductionWindows = 0;

    double inputRms() const;
    double outputRms() const;
    double meanReductionDb() const { return reductionWindows > 0 ? sumReductionDb / (double) reductionWindows : 0.0; }
};

class SignalStatistics : public RenderTap
{
public:
    SignalStatistics (double sampleRate, float inputGain);

    void process (const AlignedBlock& block) override;
    void finish() override;

    const SignalStats& result() const { return stats; }

private:
    // Reduction of output against the clipped input, measured on peaks over short windows so that
    // it reads the same at the host rate (where output = clipped x gain) and at x4 (filtered).
    struct Window
    {
        float clipped = 0.0f, output = 0.0f;
        int count = 0;
    };
    void close (Window& w);

    // Below -60 dBFS there is nothing the clipper acts on; such windows are not counted.
    static constexpr float signalFloor = 0.001f;

    float inputGain;
    int window;
    Window windows[2];
    SignalStats stats;
};
