#include "measure/ClipReference.h"

#include "common/SimdLevel.h"

#include <cmath>
#include <cstring>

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

namespace
{
    // Eight samples at a time where the processor allows; a sample is what the plain form gives.
    using Floats8 = float __attribute__ ((vector_size (32)));
    using Ints8 = int __attribute__ ((vector_size (32)));
    const Floats8 one = Floats8 {} + 1.0f;

    // Non-finite values become silence; with `limit`, the rest are held to full scale.
    [[gnu::always_inline]] inline void finiteCopyBody (const float* in, float* out, int n, bool limit)
    {
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            // Lane by lane: juce::jlimit (-1.0f, 1.0f, x) if asked, then silence where x is not
            // finite (its exponent all ones).
            Floats8 x;
            Ints8 bits;
            std::memcpy (&x, in + i, sizeof (x));
            std::memcpy (&bits, &x, sizeof (bits));
            const Ints8 finite = (bits & 0x7fffffff) < 0x7f800000;
            if (limit)
                x = x < -one ? -one : (one < x ? one : x);
            std::memcpy (&bits, &x, sizeof (bits));
            bits &= finite;
            std::memcpy (out + i, &bits, sizeof (bits));
        }
        for (; i < n; ++i)
            out[i] = std::isfinite (in[i]) ? (limit ? juce::jlimit (-1.0f, 1.0f, in[i]) : in[i]) : 0.0f;
    }

    // As the plug-in's core computes it: the product rounded to float, then clamped. Non-finite
    // values count as silence there, and here too. Returns how many values the clamp changed.
    [[gnu::always_inline]] inline juce::int64 clipCountingBody (float* data, int n, float gain)
    {
        Ints8 counts {};
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            // As below, lane by lane: a true comparison is -1 in its lane.
            Floats8 x;
            Ints8 bits;
            std::memcpy (&x, data + i, sizeof (x));
            x = x * gain;
            std::memcpy (&bits, &x, sizeof (bits));
            const Ints8 finite = (bits & 0x7fffffff) < 0x7f800000;
            counts -= finite & ((one < x) | (x < -one));
            x = x < -one ? -one : (one < x ? one : x);
            std::memcpy (&bits, &x, sizeof (bits));
            bits &= finite;
            std::memcpy (data + i, &bits, sizeof (bits));
        }
        juce::int64 clipped = 0;
        for (int lane = 0; lane < 8; ++lane)
            clipped += counts[lane];
        for (; i < n; ++i)
        {
            const float x = data[i] * gain;
            if (! std::isfinite (x))
            {
                data[i] = 0.0f;
                continue;
            }
            clipped += std::abs (x) > 1.0f;
            data[i] = juce::jlimit (-1.0f, 1.0f, x);
        }
        return clipped;
    }
    // Each kernel twice: for the x86-64 baseline, and for AVX2 where the processor has it and
    // SORVANDILUMETRIX_NO_AVX2 does not keep it off.
    void finiteCopyPlain (const float* in, float* out, int n, bool limit) { finiteCopyBody (in, out, n, limit); }
    __attribute__ ((target ("avx2"))) void finiteCopyAvx2 (const float* in, float* out, int n, bool limit) { finiteCopyBody (in, out, n, limit); }
    juce::int64 clipCountingPlain (float* data, int n, float gain) { return clipCountingBody (data, n, gain); }
    __attribute__ ((target ("avx2"))) juce::int64 clipCountingAvx2 (float* data, int n, float gain) { return clipCountingBody (data, n, gain); }

    void finiteCopy (const float* in, float* out, int n, bool limit)
    {
        (widestSimd() >= SimdLevel::avx2 ? finiteCopyAvx2 : finiteCopyPlain) (in, out, n, limit);
    }

    juce::int64 clipCounting (float* data, int n, float gain)
    {
        return (widestSimd() >= SimdLevel::avx2 ? clipCountingAvx2 : clipCountingPlain) (data, n, gain);
    }
}

void ClipReference::process (const float* const input[2], float* const out[2], int n)
{
    jassert (n <= maximumBlock);
    for (int ch = 0; ch < 2; ++ch)
        finiteCopy (input[ch], out[ch], n, false);

    if (oversampling == nullptr)
    {
        for (int ch = 0; ch < 2; ++ch)
            clipped += clipCounting (out[ch], n, inputGain);
        return;
    }

    juce::dsp::AudioBlock<float> block (out, 2, (size_t) n);
    auto up = oversampling->processSamplesUp (block);
    for (int ch = 0; ch < 2; ++ch)
        clipped += clipCounting (up.getChannelPointer ((size_t) ch), (int) up.getNumSamples(), inputGain);
    oversampling->processSamplesDown (block);
    for (int ch = 0; ch < 2; ++ch)
        finiteCopy (out[ch], out[ch], n, true);
}
