// The audio life cycle: prepare, reset, release, and the road of one block through the core,
// the x4 oversampler and the latency delay to the scope.
#include "MorvaneAudioProcessor.h"

#include <cmath>
#include <limits>

#include <emmintrin.h>

namespace
{
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    // A lane mask of the finite values: a NaN fails the comparison as well as an infinity.
    inline __m128 finiteMask (__m128 x) noexcept
    {
        return _mm_cmple_ps (_mm_and_ps (x, absMask), _mm_set1_ps (std::numeric_limits<float>::max()));
    }

    inline bool isFinite (float x) noexcept { return std::fabs (x) <= std::numeric_limits<float>::max(); }

    bool allFinite (const float* data, int n) noexcept
    {
        __m128 ok0 = _mm_castsi128_ps (_mm_set1_epi32 (-1)), ok1 = ok0;
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            ok0 = _mm_and_ps (ok0, finiteMask (_mm_loadu_ps (data + i)));
            ok1 = _mm_and_ps (ok1, finiteMask (_mm_loadu_ps (data + i + 4)));
        }
        bool ok = _mm_movemask_ps (_mm_and_ps (ok0, ok1)) == 0xf;
        for (; i < n; ++i)
            ok = ok && isFinite (data[i]);
        return ok;
    }

    // Replaces NaN and infinity by 0, then, when `limit`, clamps to -1..1; true if anything was replaced.
    // For finite values the clamp gives the bits of FloatVectorOperations::clip in either order of min and max.
    template <bool limit>
    bool zeroNonFinite (float* data, int n) noexcept
    {
        const __m128 one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
        __m128 ok = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const __m128 x = _mm_loadu_ps (data + i);
            const __m128 finite = finiteMask (x);
            ok = _mm_and_ps (ok, finite);
            const __m128 v = _mm_and_ps (x, finite);
            _mm_storeu_ps (data + i, limit ? _mm_min_ps (_mm_max_ps (v, minusOne), one) : v);
        }
        bool replaced = _mm_movemask_ps (ok) != 0xf;
        for (; i < n; ++i)
        {
            float v = data[i];
            if (! isFinite (v))
            {
                v = 0.0f;
                replaced = true;
            }
            data[i] = limit ? juce::jlimit (-1.0f, 1.0f, v) : v;
        }
        return replaced;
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
    readRaw (os4Raw);   // looks the parameters up here rather than on the audio thread
    clipper::hasAvx2(); // and asks the processor for its instruction sets once, here too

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
    announceValuesToLv2Host();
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
    // delay, the block is read and written once. Otherwise the full core, which writes its output
    // straight to the delayed places.
    if (clipper::runsSettled (left, right, n, core, coeffs, controls))
    {
        hostRateDelay.processScaled (left, right, n, controls.inGain, core.gainL, core.gainR);
        clipper::clearSettledMemories (core);
        return;
    }

    const auto placement = hostRateDelay.beginPlaced (n);
    clipper::processFull (left, right, n, core, coeffs, controls, placement);
    hostRateDelay.endPlaced (left, right, n);
}

void MorvaneAudioProcessor::processOversampled (juce::AudioBuffer<float>& buffer, int start, int n, const ClipperControls& controls)
{
    float* channels[2] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };

    // The oversampler's filters must never see a NaN or infinity: it would ring on for ever.
    for (auto* ch : channels)
        zeroNonFinite<false> (ch, n);

    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    auto up = oversampling.processSamplesUp (block);
    const int upCount = (int) up.getNumSamples();

    // Finite input near the float limit can still overflow the up-sampling filters. The core takes
    // such samples as silence, but the filters would stay non-finite and mute every block after.
    bool sawNonFinite = ! allFinite (up.getChannelPointer (0), upCount) || ! allFinite (up.getChannelPointer (1), upCount);

    clipper::process (up.getChannelPointer (0), up.getChannelPointer (1), upCount, core, coeffs, controls);
    oversampling.processSamplesDown (block);

    for (auto* ch : channels)
        sawNonFinite = zeroNonFinite<true> (ch, n) || sawNonFinite;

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
