/*
 * Provides the yardsticks the DSP tests measure the plug-in against. The reference clipper,
 * refProcess, carries its memories across calls in a RefState, with filter and smoothing
 * coefficients from refCoeffs and per-block settings from refControls. toRef copies the
 * processor's ClipperState into that form, so the reference can continue from wherever the
 * processor stopped, and sameBits compares the two bit for bit afterwards. StreamGenerator yields
 * a seeded, repeatable stream of varied stretches. TestProcessor wraps a prepared processor, sets
 * parameters the way a host does and can split a buffer into blocks.
 */
#pragma once

// Shared helpers of the DSP tests: a prepared processor with parameter setters, stereo buffers,
// test signals, and the clipper written out one sample at a time as the yardstick for every
// optimised path.
#include "MorvaneAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace dsptest
{
    //==============================================================================
    // The clipper, one sample pair at a time, every operation in the documented order. Kept apart from
    // the plug-in's code on purpose: it is what the plug-in's fast and SIMD forms must reproduce.
    struct RefState
    {
        // Last high-passed residue of each channel, which the next sample averages with.
        float scPrev[2] { 0.0f, 0.0f };
        // Input and output memories of the one-pole high-pass, one per channel.
        float x1[2] { 0.0f, 0.0f };
        float y1[2] { 0.0f, 0.0f };
        // Smoothed gains start at unity, so a fresh state passes the first samples unattenuated.
        float gain[2] { 1.0f, 1.0f };
    };

    struct RefCoeffs
    {
        float attack = 0.0f, release = 0.0f, hpf = 0.0f;
    };

    struct RefControls
    {
        float inGain = 1.0f, thrLin = 0.125f, rangeScale = 1.0f, stereoAmt = 1.0f;
    };

    // A cutoff below 100 Hz, or NaN, becomes 100 Hz. At 48000 Hz and 100 Hz, rc ≈ 0.0015915 and dt
    // ≈ 2.083e-5, so hpf ≈ 0.9871. Attack and release both get exp(-1 / (rate * 0.0001)), about
    // 0.812 at 48000 Hz. A rate of 1 or below takes dt = 1.
    inline RefCoeffs refCoeffs (float rate, float scHpfHz)
    {
        float fc = scHpfHz;
        if (! (fc > 100.0f))
            fc = 100.0f;
        const float rc = 1.0f / (6.2831855f * fc);
        const float dt = rate > 1.0f ? 1.0f / rate : 1.0f;
        const float k = -1.0f / (rate * 0.0001f);
        return { std::exp (k), std::exp (k), rc / (dt + rc) };
    }

    // Anything at or below -100 dB gives exactly 0, and -20 dB gives 0.1.
    inline float refDecibelsToGain (float dB) { return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f; }

    // Range is clamped to 0–200 % and inverted, so 50 % gives r = 0.5 and rangeScale = 2. A range
    // of 0 gives a fixed 1000000. Stereo is clamped to 0–100 % and scaled to 0–1.
    inline RefControls refControls (float inputGainDb, float thresholdDb, float rangePercent, float stereoPercent)
    {
        const float r = std::min (std::max (rangePercent, 0.0f), 200.0f) * 0.01f;
        return { refDecibelsToGain (inputGainDb),
                 refDecibelsToGain (thresholdDb),
                 r > 0.0f ? 1.0f / r : 1000000.0f,
                 std::min (std::max (stereoPercent, 0.0f), 100.0f) * 0.01f };
    }

    // Both channels' gains are worked out before either output is written, because each channel's
    // target depends on the lower of the two.
    inline void refProcess (float* left, float* right, int n, RefState& s, const RefCoeffs& k, const RefControls& c)
    {
        float* data[2] { left, right };
        for (int i = 0; i < n; ++i)
        {
            float clipped[2], g[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                float x = data[ch][i] * c.inGain;
                if (! std::isfinite (x))
                    x = 0.0f; // a sample that is or becomes non-finite counts as silence

                clipped[ch] = x;
                if (x < -1.0f)
                    clipped[ch] = -1.0f;
                else if (x > 1.0f)
                    clipped[ch] = 1.0f;

                // Only what the hard clip removed feeds the sidechain high-pass. A sample inside
                // [-1, 1] gives a residue of 0.
                const float res = x - clipped[ch];
                const float hp = ((s.y1[ch] + res) - s.x1[ch]) * k.hpf;
                s.x1[ch] = res;
                s.y1[ch] = hp;

                // The peak is the larger of |hp| and the magnitude of the mean of this and the
                // previous residue.
                const float avg = std::fabs ((s.scPrev[ch] + hp) * 0.5f);
                const float peak = avg > std::fabs (hp) ? avg : std::fabs (hp);
                const float level = peak * c.rangeScale;
                s.scPrev[ch] = hp;

                // No reduction while the scaled level stays at or under the threshold.
                if (c.thrLin >= level)
                {
                    g[ch] = 1.0f;
                }
                else
                {
                    // For example, thrLin 0.125 and level 0.5 give a ratio of 0.25. The constant
                    // then sets the lowest gain allowed.
                    const float ratio = c.thrLin / (level + 1e-12f);
                    g[ch] = ratio > 3.1622778e-5f ? ratio : 3.1622778e-5f;
                }
            }

            const float low = g[0] < g[1] ? g[0] : g[1];
            for (int ch = 0; ch < 2; ++ch)
            {
                // A stereo amount of 0 links both channels to the lower gain, and 1 leaves each
                // channel its own. With g = {1, 0.5} and an amount of 0.5, the targets are 0.75
                // and 0.5.
                const float target = (g[ch] - low) * c.stereoAmt + low;
                // A falling gain moves by the attack coefficient and a rising one by release, as a
                // one-pole step toward the target.
                if (s.gain[ch] > target)
                    s.gain[ch] = (s.gain[ch] - target) * k.attack + target;
                else
                    s.gain[ch] = (s.gain[ch] - target) * k.release + target;
                // The smoothed gain scales the clipped sample, not the pre-clip input.
                data[ch][i] = s.gain[ch] * clipped[ch];
            }
        }
    }

    // Index 0 is left and 1 is right, matching refProcess's channel order.
    inline RefState toRef (const ClipperState& s)
    {
        RefState r;
        r.scPrev[0] = s.scPrevL; r.scPrev[1] = s.scPrevR;
        r.x1[0] = s.hpfL.x1;     r.x1[1] = s.hpfR.x1;
        r.y1[0] = s.hpfL.y1;     r.y1[1] = s.hpfR.y1;
        r.gain[0] = s.gainL;     r.gain[1] = s.gainR;
        return r;
    }

    // memcpy reads the float's bit pattern without breaking aliasing rules.
    inline uint32_t bitsOf (float v)
    {
        uint32_t b;
        std::memcpy (&b, &v, sizeof b);
        return b;
    }

    // Bit patterns, so that -0 vs +0 and NaN payloads count as differences.
    inline bool sameBits (const ClipperState& s, const RefState& r)
    {
        // Both arrays list the fields in the same order, so element i compares like with like.
        const float mine[] { s.scPrevL, s.scPrevR, s.hpfL.x1, s.hpfR.x1, s.hpfL.y1, s.hpfR.y1, s.gainL, s.gainR };
        const float ref[] { r.scPrev[0], r.scPrev[1], r.x1[0], r.x1[1], r.y1[0], r.y1[1], r.gain[0], r.gain[1] };
        for (size_t i = 0; i < std::size (mine); ++i)
            if (bitsOf (mine[i]) != bitsOf (ref[i]))
                return false;
        return true;
    }

    //==============================================================================
    using Buffer = juce::AudioBuffer<float>;

    // The length comes from left, so right must be at least as long.
    inline Buffer stereo (const std::vector<float>& left, const std::vector<float>& right)
    {
        Buffer b (2, (int) left.size());
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            b.setSample (0, i, left[(size_t) i]);
            b.setSample (1, i, right[(size_t) i]);
        }
        return b;
    }

    inline Buffer constant (int n, float left, float right)
    {
        return stereo (std::vector<float> ((size_t) n, left), std::vector<float> ((size_t) n, right));
    }

    inline std::vector<float> channel (const Buffer& b, int ch)
    {
        const float* p = b.getReadPointer (ch);
        return { p, p + b.getNumSamples() };
    }

    // Copy of samples [start, start + n) of both channels.
    inline Buffer slice (const Buffer& b, int start, int n)
    {
        Buffer out (b.getNumChannels(), n);
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            out.copyFrom (ch, 0, b, ch, start, n);
        return out;
    }

    //==============================================================================
    // A stream of audio in stretches that exercise every branch of the core: quiet and loud noise,
    // clipped sines, DC below and above full scale, silence, isolated spikes and tiny values.
    class StreamGenerator
    {
    public:
        // The same seed always yields the same stream, which keeps test failures reproducible.
        explicit StreamGenerator (uint32_t seed) : rng (seed) {}

        void fill (float* left, float* right, int n)
        {
            for (int i = 0; i < n; ++i)
            {
                // remaining starts at 0, so the first sample always opens a new stretch.
                if (remaining-- <= 0)
                    startStretch();
                left[i] = next (0);
                right[i] = next (1);
            }
        }

        std::mt19937& random() { return rng; }

        float uniform (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (rng); }
        int uniformInt (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }

    private:
        enum class Kind { noise, sine, dc, silence, spikes, tiny, count };

        void startStretch()
        {
            kind = (Kind) uniformInt (0, (int) Kind::count - 1);
            remaining = uniformInt (1, 3000);
            // Levels are log-uniform between 0.001 and 10. In about a quarter of stretches the
            // right channel is silent, and half the time its DC equals the left's.
            level[0] = std::pow (10.0f, uniform (-3.0f, 1.0f));
            level[1] = uniformInt (0, 3) == 0 ? 0.0f : std::pow (10.0f, uniform (-3.0f, 1.0f));
            phase = 0.0f;
            increment = uniform (0.001f, 0.5f);
            dc[0] = uniform (-4.0f, 4.0f);
            dc[1] = uniformInt (0, 1) == 0 ? dc[0] : uniform (-4.0f, 4.0f);
        }

        float next (int ch)
        {
            switch (kind)
            {
                case Kind::noise:   return level[ch] * uniform (-1.0f, 1.0f);
                // Phase advances only on channel 0, because fill calls next(0) before next(1) for
                // each sample. The right channel reuses that phase at 1.37 times the rate.
                case Kind::sine:    if (ch == 0) phase += increment;
                                    return level[ch] * std::sin (phase * (ch == 0 ? 1.0f : 1.37f));
                case Kind::dc:      return dc[ch];
                case Kind::silence: return 0.0f;
                case Kind::spikes:  return uniformInt (0, 40) == 0 ? uniform (-8.0f, 8.0f) : 0.0f;
                // Scaled by 1e-38, values fall below the smallest normal float, so these samples
                // are mostly subnormal.
                case Kind::tiny:    return uniform (-1.0f, 1.0f) * 1e-38f;
                case Kind::count:   break;
            }
            return 0.0f;
        }

        std::mt19937 rng;
        Kind kind = Kind::silence;
        int remaining = 0;
        float level[2] {}, dc[2] {};
        float phase = 0.0f, increment = 0.1f;
    };

    //==============================================================================
    // A processor prepared for a stream, with the parameters set as the host sets them.
    struct TestProcessor
    {
        MorvaneAudioProcessor p;
        juce::MidiBuffer midi;

        // Preparing in the constructor lets tests process straight away.
        TestProcessor (double rate = 48000.0, int blockSize = 512) { p.prepareToPlay (rate, blockSize); }

        void set (const char* id, float value)
        {
            auto* param = p.apvts.getParameter (id);
            // The plain value is converted to the 0–1 range and set through the host-facing call,
            // as automation would set it.
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }

        float raw (const char* id) const { return p.apvts.getRawParameterValue (id)->load(); }

        void setOs4 (bool on) { set ("os4", on ? 1.0f : 0.0f); }

        void process (Buffer& b) { p.processBlock (b, midi); }
        void bypass (Buffer& b) { p.processBlockBypassed (b, midi); }

        // Processes a whole buffer in blocks of `blockSize`.
        void processInBlocks (Buffer& b, int blockSize)
        {
            for (int start = 0; start < b.getNumSamples(); start += blockSize)
            {
                // The last block may be shorter. For example, 1000 samples in blocks of 256 give
                // 256, 256, 256 and 232.
                const int n = std::min (blockSize, b.getNumSamples() - start);
                // The view points into b, so processing writes in place. Only channels 0 and 1 are
                // passed on.
                float* channels[2] { b.getWritePointer (0, start), b.getWritePointer (1, start) };
                Buffer view (channels, 2, n);
                process (view);
            }
        }

        int latency() const { return p.getLatencySamples(); }

        // Reads the processor's current plain parameter values, so the reference runs with the
        // same settings.
        RefControls controls() const
        {
            return refControls (raw ("inputGain"), raw ("threshold"), raw ("range"), raw ("stereo"));
        }
    };
}
