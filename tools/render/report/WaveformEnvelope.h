#pragma once

#include "taps/RenderTap.h"

#include <vector>

// Peak envelopes of input and output per pixel column of the plot, gathered while rendering. Each
// side is a tap of its own that reads its side of the blocks and spreads its own length over the
// columns: after a rate conversion the output comes at another rate and length than the input,
// and from another thread (each side writes only its own columns).
class WaveformEnvelope
{
public:
    struct Side : RenderTap
    {
        // `expectedFrames`: the side's length, which spreads the render over the columns.
        Side (int columns, juce::int64 expectedFrames, bool readsInput);
        void process (const AlignedBlock& block) override;

        std::vector<float> min, max;
        std::vector<bool> filled;

    private:
        juce::int64 expectedFrames;
        bool readsInput;
    };

    WaveformEnvelope (int columns, juce::int64 inputFrames, juce::int64 outputFrames);

    int columns;
    Side input, output;
};
