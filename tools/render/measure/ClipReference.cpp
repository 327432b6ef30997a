#include "measure/ClipReference.h"

#include <cmath>

ClipReference::ClipReference (float gain, bool oversampled, int maximumBlockSize)
    : inputGain (gain), maximumBlock (juce::jmax (1, maximumBlockSize))
{
    if (oversampled)
    {
        oversampling = std::make_unique<juce::dsp::Oversampling<float>> (
            2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        oversampling->initProcessing ((size_t) maximumBlock);
        latencySamples = (int) std::round (oversampling->getLatencyInSamples());
    }
}

// As the plug-in's core computes it: the product rounded to float, then clamped. Non-finite
// values count as silence there, and here too.
void ClipReference::clip (float* data, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float x = data[i] * inputGain;
        if (! std::isfinite (x))
        {
            data[i] = 0.0f;
            continue;
        }
        clipped += std::abs (x) > 1.0f;
        data[i] = juce::jlimit (-1.0f, 1.0f, x);
    }
}

void ClipReference::process (const float* const input[2], float* const out[2], int n)
{
    jassert (n <= maximumBlock);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            out[ch][i] = std::isfinite (input[ch][i]) ? input[ch][i] : 0.0f;

    if (oversampling == nullptr)
    {
        for (int ch = 0; ch < 2; ++ch)
            clip (out[ch], n);
        return;
    }

    juce::dsp::AudioBlock<float> block (out, 2, (size_t) n);
    auto up = oversampling->processSamplesUp (block);
    for (int ch = 0; ch < 2; ++ch)
        clip (up.getChannelPointer ((size_t) ch), (int) up.getNumSamples());
    oversampling->processSamplesDown (block);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            out[ch][i] = std::isfinite (out[ch][i]) ? juce::jlimit (-1.0f, 1.0f, out[ch][i]) : 0.0f;
}
