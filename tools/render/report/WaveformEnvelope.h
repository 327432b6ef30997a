#pragma once

#include "engine/RenderTap.h"

#include <vector>

// Peak envelopes per pixel column of the plot, gathered while rendering.
class WaveformEnvelope : public RenderTap
{
public:
    // `expectedFrames`: the input's length, which spreads the render over the columns.
    WaveformEnvelope (int columns, juce::int64 expectedFrames, float inputGain);

    void process (const AlignedBlock& block) override;

    int columns;
    std::vector<float> inputMin, inputMax, outputMin, outputMax;
    // Per column and channel: the peak of the clipped input and of the output, for the reduction.
    std::vector<float> clippedPeak[2], outputPeak[2];
    std::vector<bool> filled;

    // Gain reduction of one column in dB (0 where there is no signal to reduce).
    float reductionDb (int column) const;

private:
    juce::int64 expectedFrames;
    float inputGain;
};
