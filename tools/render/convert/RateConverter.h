#pragma once

#include "taps/RenderTap.h"

#include <memory>
#include <vector>

struct soxr;

// Converts the plug-in's output to another sample rate on its way to the taps behind it (the
// output stage, the output's meters), block by block, so that a render stays one pass. libsoxr
// at its very high quality (28-bit precision), linear phase: no phase shift in the pass band,
// and its filter's delay taken out, so that output sample n stands for input time n / ratio.
// The taps behind see only the output side, at the new rate, numbered from 0; a render of N input
// frames comes out as round (N x ratio) frames, whatever the blocks.
class RateConverter : public RenderTap
{
public:
    // Throws RenderError when libsoxr refuses the rates.
    RateConverter (double inputRate, double outputRate, std::vector<RenderTap*> next);
    ~RateConverter() override;

    // Reads the blocks' output side.
    void process (const AlignedBlock& block) override;
    // Flushes the filter's tail, then finishes the taps behind.
    void finish() override;

    // round (frames x outputRate / inputRate), in whole frames.
    static juce::int64 outputLength (juce::int64 inputFrames, double inputRate, double outputRate);

    // How the conversion is done, for the summary: "soxr very high quality, linear phase".
    static juce::String describe();

private:
    // Hands the taps the first `n` frames of `converted`.
    void emit (size_t n);

    struct Deleter { void operator() (soxr* s) const; };
    std::unique_ptr<soxr, Deleter> resampler;
    double inputRate, outputRate;
    std::vector<RenderTap*> next;
    juce::int64 framesIn = 0, framesOut = 0;
    std::vector<float> converted[2];
};
