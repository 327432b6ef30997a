// The audio life cycle: prepare, reset, release, and the road of one block through the core,
// the x4 oversampler and the latency delay to the scope.
#include "MorvaneAudioProcessor.h"

#include <cmath>
#include <limits>

namespace
{
    // Written as a comparison the compiler can vectorise: a NaN fails it as well as an infinity.
    bool allFinite (const float* data, int n) noexcept
    {
        int bad = 0;
        for (int i = 0; i < n; ++i)
            bad |= ! (std::fabs (data[i]) <= std::numeric_limits<float>::max());
        return bad == 0;
    }
}

float MorvaneAudioProcessor::readRaw (RawValue which) noexcept
{
    if (rawValues[0] == nullptr) // only before the first prepareToPlay
    {
        const char* const ids[numRawValues] { "inputGain", "threshold", "range", "stereo", "scHpf", "os4" };
        for (int i = 0; i < numRawValues; ++i)
            rawValues[(size_t) i] = apvts.getRawParameterValue (ids[i]);
    }
    return rawValues[(size_t) which]->load (std::memory_order_relaxed);
}

void MorvaneAudioProcessor::updateCoeffs (float rate)
{
    clipper::updateCoeffs (coeffs, rate, readRaw (scHpfRaw));
}

// Output channels without a matching input would otherwise carry whatever the host left in them.
void MorvaneAudioProcessor::clearExtraOutputChannels (juce::AudioBuffer<float>& buffer, int n) const
{
    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear (ch, 0, n);
}

void MorvaneAudioProcessor::clearCoreState() noexcept
{
    core = ClipperState {};
}

//==============================================================================
void MorvaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (std::isfinite (sampleRate) && sampleRate > 0.0)
    {
        hostRate = (float) sampleRate;
        osRate = 4.0f * hostRate;
    }
    else
    {
        hostRate = 44100.0f;
        osRate = 176400.0f;
    }

    clearCoreState();
    readRaw (os4Raw); // looks the parameters up here rather than on the audio thread

    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    oversampling.reset();
    oversampling.initProcessing ((size_t) preparedBlockSize);
    oversamplerReady = true;

    osLatency = (int) std::round (oversampling.getLatencyInSamples());
    lastOs4 = false;
    setLatencySamples (osLatency);

    hostRateDelay.prepare (osLatency);
    lastBypassed = false;

    prepareScope();
    updateCoeffs (hostRate);
}

void MorvaneAudioProcessor::releaseResources()
{
    oversampling.reset();
    hostRateDelay.clear(); // a host may resume without a new prepareToPlay: no stale samples then
    lastOs4 = false;
}

void MorvaneAudioProcessor::reset()
{
    clearCoreState();
    oversampling.reset();
    hostRateDelay.clear();
}

//==============================================================================
void MorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    clearExtraOutputChannels (buffer, n);

    if (buffer.getNumChannels() < 2)
    {
        writeScopeFromOutput (buffer);
        return;
    }

    // Before any prepareToPlay there is no oversampler to run: such a block runs at the host rate.
    const bool os4 = readRaw (os4Raw) >= 0.5f && oversamplerReady;
    updateCoeffs (os4 ? osRate : hostRate);

    if (os4 != lastOs4)
    {
        lastOs4 = os4;
        oversampling.reset();
        hostRateDelay.clear();
    }
    else if (lastBypassed)
    {
        hostRateDelay.clear();
    }
    lastBypassed = false;

    const float thresholdDb = readRaw (thresholdRaw);
    const float inputGainDb = readRaw (inputGainRaw);
    const float rangePercent = readRaw (rangeRaw);
    const float stereoPercent = readRaw (stereoRaw);
    const auto& controls = clipper::updateControls (controlMemo, inputGainDb, thresholdDb, rangePercent, stereoPercent);

    if (os4)
    {
        // A host may send more than it announced: run such a block in prepared-size pieces.
        for (int start = 0; start < n; start += preparedBlockSize)
            processOversampled (buffer, start, juce::jmin (preparedBlockSize, n - start), controls);
    }
    else
    {
        processAtHostRate (buffer, n, controls);
    }

    writeScopeFromOutput (buffer);
}

void MorvaneAudioProcessor::processAtHostRate (juce::AudioBuffer<float>& buffer, int n, const ClipperControls& controls)
{
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    // Settled and unclipped, the core is gain x (input x inGain): applied on the way through the
    // delay, the block is read and written once. Otherwise the full core, then the plain delay.
    if (clipper::runsSettled (left, right, n, core, coeffs, controls))
    {
        hostRateDelay.processScaled (left, right, n, controls.inGain, core.gainL, core.gainR);
        clipper::clearSettledMemories (core);
        return;
    }

    clipper::processFull (left, right, n, core, coeffs, controls);
    hostRateDelay.process (left, right, n);
}

void MorvaneAudioProcessor::processOversampled (juce::AudioBuffer<float>& buffer, int start, int n, const ClipperControls& controls)
{
    float* channels[2] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };

    // The oversampler's filters must never see a NaN or infinity: it would ring on for ever.
    for (auto* ch : channels)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (ch[i]))
                ch[i] = 0.0f;

    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    auto up = oversampling.processSamplesUp (block);
    const int upCount = (int) up.getNumSamples();

    // Finite input near the float limit can still overflow the up-sampling filters. The core takes
    // such samples as silence, but the filters would stay non-finite and mute every block after.
    bool sawNonFinite = ! allFinite (up.getChannelPointer (0), upCount) || ! allFinite (up.getChannelPointer (1), upCount);

    clipper::process (up.getChannelPointer (0), up.getChannelPointer (1), upCount, core, coeffs, controls);
    oversampling.processSamplesDown (block);

    for (auto* ch : channels)
    {
        for (int i = 0; i < n; ++i)
        {
            if (! std::isfinite (ch[i]))
            {
                ch[i] = 0.0f;
                sawNonFinite = true;
            }
        }
        juce::FloatVectorOperations::clip (ch, ch, -1.0f, 1.0f, n);
    }

    if (sawNonFinite)
        oversampling.reset();
}

void MorvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    clearExtraOutputChannels (buffer, n);

    if (! lastBypassed)
    {
        lastBypassed = true;
        hostRateDelay.clear();
    }

    // Bypass passes the input through, delayed like processed audio so the host's compensation holds.
    if (buffer.getNumChannels() >= 2)
        hostRateDelay.process (buffer.getWritePointer (0), buffer.getWritePointer (1), n);

    writeScopeFromOutput (buffer);
}
