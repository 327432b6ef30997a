#pragma once

#include <juce_core/juce_core.h>

// One block of a render once the plug-in's latency is taken out: input sample `start + k` beside
// the output sample it became. Stereo on both sides (a mono input is already on both channels).
struct AlignedBlock
{
    const float* input[2];
    const float* output[2];
    juce::int64 start;
    int frames;
};

// Everything a render feeds (a file being written, a meter, the statistics, the plot's envelope)
// takes the aligned blocks through this, in order, from the rendering thread.
class RenderTap
{
public:
    virtual ~RenderTap() = default;
    virtual void process (const AlignedBlock& block) = 0;
    // After the last block.
    virtual void finish() {}
};
