#pragma once

#include <juce_dsp/juce_dsp.h>

// The plug-in's output as it would be if its sidechain never acted: the input times the input
// gain, hard-clipped at full scale, at the rate where the plug-in clips. At x4 that is through an
// oversampler of the plug-in's kind (JUCE's two-stage polyphase IIR half-band filters, highest
// quality, integer latency, which the plug-in matches bit for bit), down-sampled and limited to
// full scale as the plug-in limits its own. Measuring the output against this tells what the
// sidechain took away, and nothing of what the oversampler's filters did between the samples.
class ClipReference
{
public:
    ClipReference (float inputGain, bool oversampled, int maximumBlockSize);

    // The reference lags the input by this many samples (the oversampler's latency; 0 at the host
    // rate), as the plug-in's own output lags before the render takes its latency out.
    int latency() const { return latencySamples; }

    // Writes the reference of `n` input frames of both channels into `out`, and counts the samples
    // that the clip changes at its own rate (four per input sample at x4). n <= maximumBlockSize.
    void process (const float* const input[2], float* const out[2], int n);

    juce::int64 clippedSamples() const { return clipped; }
    int rateFactor() const { return oversampling != nullptr ? 4 : 1; }

private:
    float inputGain;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    int maximumBlock;
    int latencySamples = 0;
    juce::int64 clipped = 0;
};
