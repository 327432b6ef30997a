#pragma once

#include "taps/RenderTap.h"

#include <vector>

// Peak envelopes of input and output per pixel column of the plot, gathered while rendering.
class WaveformEnvelope : public RenderTap
{
public:
    // `expectedFrames`: the input's length, which spreads the render over the columns.
    WaveformEnvelope (int columns, juce::int64 expectedFrames);

    void process (const AlignedBlock& block) override;

    int columns;
    std::vector<float> inputMin, inputMax, outputMin, outputMax;
    std::vector<bool> filled;

private:
    juce::int64 expectedFrames;
};
