#pragma once

#include "ClipperCore.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A fixed delay of whole samples on two channels, processed in place block by block with plain
// copies (the delay is short, blocks usually longer). Sized off the audio thread.
class LatencyDelay
{
public:
    // Allocates for `delaySamples` of delay; clears the line.
    void prepare (int delaySamples);

    // Fills the line with silence.
    void clear() noexcept;

    // Delays n samples of both channels in place.
    void process (float* left, float* right, int n) noexcept;

    // Delays n samples of both channels in place and scales them on the way: out = gain x (in x inGain),
    // each product rounded on its own. The settled clipper's output, so such a block is read and written once.
    void processScaled (float* left, float* right, int n, float inGain, float gainL, float gainR) noexcept;

    // The delay on the clipper's way out, for n samples: beginPlaced tells the clipper where to write
    // (the block shifted by the delay, the overhang into a tail), endPlaced puts the line's samples in
    // front and keeps the tail as the new line. A delay the clipper cannot place is applied by
    // endPlaced as by process, after an in-place clipper.
    OutputPlacement beginPlaced (int n) noexcept;
    void endPlaced (float* left, float* right, int n) noexcept;

    int getDelay() const noexcept { return delay; }

private:
    void processChannel (float* data, int n, float* line, float* scratch) noexcept;
    void processChannelScaled (float* data, int n, float* line, float* scratch, float inGain, float gain) noexcept;

    int delay = 0;
    // Per channel: the line (the last `delay` input samples, oldest first) and a scratch of the same size.
    juce::AudioBuffer<float> lines, scratch;
};
