#pragma once

#include "HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

// The processor's x4 oversampler: the vectorised HalfBandOversampler, or JUCE's own
// juce::dsp::Oversampling with the same settings when SORVANDILUMETRIX_JUCE_OVERSAMPLER is set (and
// not "0"), to compare against or to rule the fast one out. Both give the same bits; the calls are
// those of juce::dsp::Oversampling for two channels.
class X4Oversampler
{
public:
    X4Oversampler();

    static bool juceSelected();

    // Picks the engine for everything from the next initProcessing on (the environment's choice by
    // default), so that one program can run both side by side.
    void useJuceOversampler (bool shouldUse) noexcept;

    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;
    float getLatencyInSamples() const noexcept;

    // The block's first two channels, up-sampled: 4n samples each, which the caller may change in place.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<float>& block) noexcept;
    // Down-samples those 4n samples into the block's first two channels.
    void processSamplesDown (juce::dsp::AudioBlock<float>& block) noexcept;

private:
    HalfBandOversampler vectorised;
    juce::dsp::Oversampling<float> plain;
    bool plainWanted, usePlain;
    float* upChannels[2] {};
};
