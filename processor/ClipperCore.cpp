#include "ClipperCore.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <cassert>
#include <functional>
#include <limits>

#include <emmintrin.h>

namespace clipper
{

ClipperCoeffs computeCoeffs (float rate, float scHpfHz) noexcept
{
    float fc = scHpfHz;
    if (! (fc > 100.0f))
        fc = 100.0f;

    const float rc = 1.0f / (6.2831855f * fc);
    const float dt = rate > 1.0f ? 1.0f / rate : 1.0f;

    ClipperCoeffs c;
    c.hpfCoeff = rc / (dt + rc);
    const float k = -1.0f / (rate * 0.0001f); // 0.1 ms time constant in both directions
    c.attackCoeff = std::exp (k);
    c.releaseCoeff = std::exp (k);
    c.forRate = rate;
    c.forScHpfHz = scHpfHz;
    return c;
}

static bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof a) == 0; }

void updateCoeffs (ClipperCoeffs& c, float rate, float scHpfHz) noexcept
{
    if (! (sameBits (c.forRate, rate) && sameBits (c.forScHpfHz, scHpfHz)))
        c = computeCoeffs (rate, scHpfHz);
}

static float decibelsToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

ClipperControls computeControls (float inputGainDb, float thresholdDb, float rangePercent, float stereoPercent) noexcept
{
    const auto limit = [] (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };

    ClipperControls c;
    c.thrLin = decibelsToGain (thresholdDb);
    c.inGain = decibelsToGain (inputGainDb);
    const float r = limit (rangePercent, 0.0f, 200.0f) * 0.01f;
    c.rangeScale = r > 0.0f ? 1.0f / r : 1000000.0f;
    c.stereoAmt = limit (stereoPercent, 0.0f, 100.0f) * 0.01f;
    return c;
}

const ClipperControls& updateControls (ClipperControlMemo& memo, float inputGainDb, float thresholdDb,
                                       float rangePercent, float stereoPercent) noexcept
{
    const float inputs[4] { inputGainDb, thresholdDb, rangePercent, stereoPercent };
    if (! memo.valid || std::memcmp (memo.inputs, inputs, sizeof inputs) != 0)
    {
        memo.controls = computeControls (inputGainDb, thresholdDb, rangePercent, stereoPercent);
        std::memcpy (memo.inputs, inputs, sizeof inputs);
        memo.valid = true;
    }
    return memo.controls;
}

//==============================================================================
static inline bool isFinite (float x) noexcept { return std::fabs (x) <= std::numeric_limits<float>::max(); }

void processPlain (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c) noexcept
{
    const auto sidechainGain = [&] (float x, float& clipped, OnePoleMemory& hpf, float& scPrev)
    {
        clipped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
        const float res = x - clipped;

        const float hp = ((hpf.y1 + res) - hpf.x1) * k.hpfCoeff;
        hpf.x1 = res;
        hpf.y1 = hp;

        const float avg = std::fabs ((scPrev + hp) * 0.5f);
        const float mag = std::fabs (hp);
        const float peak = avg > mag ? avg : mag;
        const float level = peak * c.rangeScale;
        scPrev = hp;

        if (c.thrLin >= level)
            return 1.0f;
        const float ratio = c.thrLin / (level + levelGuard);
        return ratio > gainFloor ? ratio : gainFloor;
    };

    const auto smooth = [&] (float gain, float target)
    {
        return gain > target ? (gain - target) * k.attackCoeff + target
                             : (gain - target) * k.releaseCoeff + target;
    };

    for (int i = 0; i < n; ++i)
    {
        float xL = left[i] * c.inGain;
        float xR = right[i] * c.inGain;
        // A non-finite sample (or one that overflowed in the gain) would poison the filter memories.
        if (! isFinite (xL)) xL = 0.0f;
        if (! isFinite (xR)) xR = 0.0f;

        float clippedL, clippedR;
        const float gL = sidechainGain (xL, clippedL, s.hpfL, s.scPrevL);
        const float gR = sidechainGain (xR, clippedR, s.hpfR, s.scPrevR);

        const float low = gL < gR ? gL : gR;
        const float targetL = (gL - low) * c.stereoAmt + low;
        const float targetR = (gR - low) * c.stereoAmt + low;

        s.gainL = smooth (s.gainL, targetL);
        s.gainR = smooth (s.gainR, targetR);

        left[i] = s.gainL * clippedL;
        right[i] = s.gainR * clippedR;
    }
}

//==============================================================================
// The SIMD form keeps left and right side by side: lanes 0 and 1 of a register for one sample, all
// four lanes for two samples where the work is per sample. Only two chains are serial, the high-pass
// memory and the smoothed gain; everything between them (level, division, link) is independent per
// sample. Written as one loop per sample, the long path from one chain to the other filled the
// out-of-order window and the core ran at a third of the speed of its chains. So the samples go in
// chunks through three stages, each chunk one stage further on every round:
//   stage 1  clip and high-pass        (chunk j)      serial in the high-pass memory
//   stage 2  level, gain, stereo link  (chunk j - 1)  independent per sample
//   stage 3  smoothing and output      (chunk j - 2)  serial in the gain
// and one loop runs a sample of every stage at a time, so the chains overlap and the work of stage 2
// fills the time they wait.
namespace
{
    constexpr int chunk = 16; // samples per stage: short, as the first two and last two rounds run one chain alone

    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    inline __m128 loadPair (const float* p) noexcept { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))); }
    inline void storePair (float* p, __m128 v) noexcept { _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v)); }

    struct Scratch
    {
        // Interleaved L R per sample. res and hp keep the previous sample's value in slots 0 and 1.
        alignas (16) float clipped[2 * chunk + 4];
        alignas (16) float res[2 * chunk + 4];
        alignas (16) float hp[2 * chunk + 4];
        alignas (16) float target[2 * chunk + 4];
        int count = 0;
    };

    struct Constants
    {
        __m128 inGain, absMask, maxFinite, one, minusOne, half;
        __m128 hpfCoeff, attack, release;
        __m128 guard, floor, thr, rangeScale, stereoAmt;
    };

    // Stage 1 for two samples from i (no state): input gain, non-finite to 0, clip, residual.
    // Returns the residuals, L0 R0 L1 R1.
    inline __m128 clipPair (__m128 in, int i, const Constants& k, Scratch& sc) noexcept
    {
        __m128 x = _mm_mul_ps (in, k.inGain);
        x = _mm_and_ps (x, _mm_cmple_ps (_mm_and_ps (x, k.absMask), k.maxFinite)); // non-finite -> 0
        // maxps(x, -1) then minps(.., 1) returns x unchanged inside, the limit outside.
        const __m128 clipped = _mm_min_ps (_mm_max_ps (x, k.minusOne), k.one);
        _mm_store_ps (sc.clipped + 2 * i, clipped);
        const __m128 res = _mm_sub_ps (x, clipped);
        _mm_storeu_ps (sc.res + 2 + 2 * i, res);
        return res;
    }

    inline __m128 inputPair (const float* left, const float* right, int i) noexcept
    {
        return _mm_unpacklo_ps (loadPair (left + i), loadPair (right + i)); // L0 R0 L1 R1
    }

    // Stage 1, serial: hp = ((y1 + res) - x1) x c, where x1 is the previous residual.
    inline void highPassStep (int i, __m128& y, const Constants& k, Scratch& sc) noexcept
    {
        y = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (y, loadPair (sc.res + 2 + 2 * i)), loadPair (sc.res + 2 * i)), k.hpfCoeff);
        storePair (sc.hp + 2 + 2 * i, y);
    }

    // Stage 1, serial, for two samples from i with their residuals in registers: the residuals just
    // stored would come back through memory from the upper half of a store, and a load that cannot be
    // forwarded waits for the store to retire, which puts retirement on the chain.
    inline void highPassPair (int i, __m128 res, __m128& prevRes, __m128& y, const Constants& k, Scratch& sc) noexcept
    {
        const __m128 resHi = _mm_movehl_ps (res, res);
        const __m128 y0 = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (y, res), prevRes), k.hpfCoeff);
        y = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (y0, resHi), res), k.hpfCoeff);
        _mm_storeu_ps (sc.hp + 2 + 2 * i, _mm_movelh_ps (y0, y));
        prevRes = resHi;
    }

    // Stage 2 for two samples from i: level, computed gain, stereo link.
    inline void targetsPair (int i, const Constants& k, Scratch& sc) noexcept
    {
        const __m128 hp = _mm_loadu_ps (sc.hp + 2 + 2 * i);
        const __m128 prev = _mm_loadu_ps (sc.hp + 2 * i); // scPrev: the previous sample's hp

        const __m128 avg = _mm_and_ps (_mm_mul_ps (_mm_add_ps (prev, hp), k.half), k.absMask);
        const __m128 mag = _mm_and_ps (hp, k.absMask);
        // maxps and minps return their first operand when it is greater (smaller), else the second: the
        // comparisons of the plain form exactly, a NaN included.
        const __m128 peak = _mm_max_ps (avg, mag);
        const __m128 level = _mm_mul_ps (peak, k.rangeScale);

        const __m128 ratio = _mm_div_ps (k.thr, _mm_add_ps (level, k.guard));
        const __m128 limited = _mm_max_ps (ratio, k.floor);
        const __m128 g = select (_mm_cmpge_ps (k.thr, level), k.one, limited);

        const __m128 swapped = _mm_shuffle_ps (g, g, _MM_SHUFFLE (2, 3, 0, 1)); // L <-> R within each sample
        const __m128 low = _mm_min_ps (g, swapped);
        _mm_store_ps (sc.target + 2 * i, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (g, low), k.stereoAmt), low));
    }

    // Stage 3, serial: the smoothed gain, then the output. With equal coefficients (as the plug-in
    // always has them) the choice between them is left out of the chain: it would pick the same bits.
    template <bool sameCoeffs>
    inline void smoothStep (float* left, float* right, int i, __m128& gain, const Constants& k, const Scratch& sc) noexcept
    {
        const __m128 target = loadPair (sc.target + 2 * i);
        const __m128 coeff = sameCoeffs ? k.release : select (_mm_cmpgt_ps (gain, target), k.attack, k.release);
        gain = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (gain, target), coeff), target);
        const __m128 out = _mm_mul_ps (gain, loadPair (sc.clipped + 2 * i));
        _mm_store_ss (left + i, out);
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // Stage 3 for two samples from i: smoothStep twice, with the two outputs multiplied and stored together.
    template <bool sameCoeffs>
    inline void smoothPair (float* left, float* right, int i, __m128& gain, const Constants& k, const Scratch& sc) noexcept
    {
        const __m128 targets = _mm_load_ps (sc.target + 2 * i);
        const auto step = [&] (__m128 target)
        {
            const __m128 coeff = sameCoeffs ? k.release : select (_mm_cmpgt_ps (gain, target), k.attack, k.release);
            gain = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (gain, target), coeff), target);
        };
        step (targets);
        const __m128 first = gain;
        step (_mm_movehl_ps (targets, targets));
        const __m128 out = _mm_mul_ps (_mm_movelh_ps (first, gain), _mm_load_ps (sc.clipped + 2 * i));
        const __m128 byChannel = _mm_shuffle_ps (out, out, _MM_SHUFFLE (3, 1, 2, 0)); // L0 L1 R0 R1
        _mm_storel_pi (reinterpret_cast<__m64*> (left + i), byChannel);
        _mm_storeh_pi (reinterpret_cast<__m64*> (right + i), byChannel);
    }

    // Each stage on its own, for the chunks at the start and end of a block and a short last chunk.
    void stage1 (const float* left, const float* right, int n, __m128& y, const Constants& k, Scratch& sc) noexcept
    {
        int i = 0;
        for (; i + 2 <= n; i += 2)
            clipPair (inputPair (left, right, i), i, k, sc);
        if (i < n)
            clipPair (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f), i, k, sc);
        __m128 hp = y; // a local: the stores could alias a reference and keep it in memory
        for (i = 0; i < n; ++i)
            highPassStep (i, hp, k, sc);
        y = hp;
        if (n % 2 != 0) // stage 2 works in sample pairs: give the odd one out a defined partner
            sc.hp[2 + 2 * n] = sc.hp[3 + 2 * n] = 0.0f;
    }

    void stage2 (int n, const Constants& k, Scratch& sc) noexcept
    {
        for (int i = 0; i < n; i += 2)
            targetsPair (i, k, sc);
    }

    template <bool sameCoeffs>
    void stage3 (float* left, float* right, int n, __m128& gain, const Constants& k, const Scratch& sc) noexcept
    {
        __m128 g = gain;
        for (int i = 0; i < n; ++i)
            smoothStep<sameCoeffs> (left, right, i, g, k, sc);
        gain = g;
    }

    // All three stages over full chunks, a pair of samples of each per round.
    template <bool sameCoeffs>
    void allStages (const float* inL, const float* inR, Scratch& s1, __m128& y, Scratch& s2,
                    float* outL, float* outR, const Scratch& s3, __m128& gain, const Constants& k) noexcept
    {
        __m128 hp = y, g = gain, prevRes = loadPair (s1.res);
        for (int i = 0; i < chunk; i += 2)
        {
            highPassPair (i, clipPair (inputPair (inL, inR, i), i, k, s1), prevRes, hp, k, s1);
            targetsPair (i, k, s2);
            smoothPair<sameCoeffs> (outL, outR, i, g, k, s3);
        }
        y = hp;
        gain = g;
    }

    inline float lane (__m128 v, int index) noexcept
    {
        alignas (16) float f[4];
        _mm_store_ps (f, v);
        return f[index];
    }

    // Stage 3 for a chunk whose output does not lie wholly inside the block: through a local buffer,
    // then each sample to its place.
    template <bool sameCoeffs>
    void stage3Placed (float* left, float* right, int n, int start, int count, __m128& gain, const Constants& k,
                       const Scratch& sc, const OutputPlacement& placement) noexcept
    {
        float outL[chunk], outR[chunk];
        stage3<sameCoeffs> (outL, outR, count, gain, k, sc);
        for (int j = 0; j < count; ++j)
        {
            const int to = start + j + placement.delay;
            (to < n ? left[to] : placement.tailL[to - n]) = outL[j];
            (to < n ? right[to] : placement.tailR[to - n]) = outR[j];
        }
    }

    // Output of sample i goes to i + delay: that sample's input was read two rounds earlier, since
    // the delay is at most one chunk.
    template <bool sameCoeffs>
    void runStages (float* left, float* right, int n, ClipperState& s, const Constants& k, const OutputPlacement& placement) noexcept
    {
        static_assert (maxOutputDelay <= chunk);
        const int delay = placement.delay;
        Scratch scratch[3];
        __m128 y = _mm_setr_ps (s.hpfL.y1, s.hpfR.y1, 0.0f, 0.0f);
        __m128 gain = _mm_setr_ps (s.gainL, s.gainR, 1.0f, 1.0f);
        float x1[2] { s.hpfL.x1, s.hpfR.x1 }, scPrev[2] { s.scPrevL, s.scPrevR };

        const int chunks = (n + chunk - 1) / chunk;
        // Round r: stage 1 on chunk r, stage 2 on chunk r - 1, stage 3 on chunk r - 2.
        for (int r = 0; r < chunks + 2; ++r)
        {
            Scratch& s1 = scratch[r % 3];
            Scratch& s2 = scratch[(r + 2) % 3];
            const Scratch& s3 = scratch[(r + 1) % 3];
            const bool has1 = r < chunks, has2 = r >= 1 && r - 1 < chunks, has3 = r >= 2;
            const int start1 = r * chunk, start3 = (r - 2) * chunk;

            if (has1)
            {
                s1.count = std::min (chunk, n - start1);
                std::memcpy (s1.res, x1, sizeof x1);
                std::memcpy (s1.hp, scPrev, sizeof scPrev);
            }

            if (has1 && has2 && has3 && s1.count == chunk)
            {
                // A full first-stage chunk two chunks on leaves room for the delayed output in the block.
                allStages<sameCoeffs> (left + start1, right + start1, s1, y, s2, left + start3 + delay, right + start3 + delay, s3, gain, k);
            }
            else
            {
                if (has1) stage1 (left + start1, right + start1, s1.count, y, k, s1);
                if (has2) stage2 (s2.count, k, s2);
                if (has3)
                {
                    if (start3 + s3.count + delay <= n)
                        stage3<sameCoeffs> (left + start3 + delay, right + start3 + delay, s3.count, gain, k, s3);
                    else
                        stage3Placed<sameCoeffs> (left, right, n, start3, s3.count, gain, k, s3, placement);
                }
            }

            if (has1)
            {
                std::memcpy (x1, s1.res + 2 * s1.count, sizeof x1);
                std::memcpy (scPrev, s1.hp + 2 * s1.count, sizeof scPrev);
            }
        }

        s.hpfL.x1 = x1[0];        s.hpfR.x1 = x1[1];
        s.hpfL.y1 = lane (y, 0);  s.hpfR.y1 = lane (y, 1);
        s.scPrevL = scPrev[0];    s.scPrevR = scPrev[1];
        s.gainL = lane (gain, 0); s.gainR = lane (gain, 1);
    }
}

void processSimd (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c) noexcept
{
    processSimd (left, right, n, s, k, c, OutputPlacement {});
}

void processSimd (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c,
                  const OutputPlacement& placement) noexcept
{
    assert (placement.delay >= 0 && placement.delay <= maxOutputDelay);
    if (n <= 0)
        return;

    const Constants constants { _mm_set1_ps (c.inGain), _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)),
                                _mm_set1_ps (std::numeric_limits<float>::max()), _mm_set1_ps (1.0f), _mm_set1_ps (-1.0f),
                                _mm_set1_ps (0.5f), _mm_set1_ps (k.hpfCoeff), _mm_set1_ps (k.attackCoeff),
                                _mm_set1_ps (k.releaseCoeff), _mm_set1_ps (levelGuard), _mm_set1_ps (gainFloor),
                                _mm_set1_ps (c.thrLin), _mm_set1_ps (c.rangeScale), _mm_set1_ps (c.stereoAmt) };

    if (std::memcmp (&k.attackCoeff, &k.releaseCoeff, sizeof (float)) == 0)
        runStages<true> (left, right, n, s, constants, placement);
    else
        runStages<false> (left, right, n, s, constants, placement);
}

//==============================================================================
// Exact comparisons are the point here: the fast path must reproduce the full path bit for bit.
static bool exactlyEqual (float a, float b) noexcept { return std::equal_to<float>() (a, b); }
static bool isZero (float v) noexcept { return exactlyEqual (v, 0.0f); }

static bool isGainFixedPoint (float gain, const ClipperCoeffs& k) noexcept
{
    // With every computed gain at 1 the target is 1 and a gain at or below 1 takes the release step.
    return gain <= 1.0f && exactlyEqual ((gain - 1.0f) * k.releaseCoeff + 1.0f, gain);
}

bool isSettled (const ClipperState& s, const ClipperCoeffs& k) noexcept
{
    return isZero (s.scPrevL) && isZero (s.scPrevR)
        && isZero (s.hpfL.x1) && isZero (s.hpfL.y1) && isZero (s.hpfR.x1) && isZero (s.hpfR.y1)
        && isGainFixedPoint (s.gainL, k) && isGainFixedPoint (s.gainR, k);
}

// The largest x with |x| x g <= 1 after rounding, or -1 when g is outside the range where that bound
// is a normal number. Rounding is monotonic, so |x| <= limit exactly when |x x g| <= 1: the block
// check then compares the samples alone, without multiplying them.
static float unclippedLimit (float g) noexcept
{
    if (! (g >= 1e-30f && g <= 1e30f))
        return -1.0f;
    // Neighbours of a positive normal float, by its bits: no library call per block.
    const auto step = [] (float v, int by) { int32_t b; std::memcpy (&b, &v, sizeof b); b += by; std::memcpy (&v, &b, sizeof v); return v; };
    float t = 1.0f / g;
    while (! (t * g <= 1.0f))
        t = step (t, -1);
    while (step (t, 1) * g <= 1.0f)
        t = step (t, 1);
    return t;
}

// True when every sample of both channels stays within -limit..limit (NaN and infinity fail).
static bool staysWithin (const float* left, const float* right, int n, float limit) noexcept
{
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 l = _mm_set1_ps (limit);
    const auto over = [&] (const float* p) { return _mm_cmpnle_ps (_mm_and_ps (_mm_loadu_ps (p), absMask), l); };
    // "not <= limit" is true for NaN too; four accumulators keep the loop from waiting on itself.
    __m128 over0 = _mm_setzero_ps(), over1 = over0, over2 = over0, over3 = over0;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        over0 = _mm_or_ps (over0, over (left + i));
        over1 = _mm_or_ps (over1, over (right + i));
        over2 = _mm_or_ps (over2, over (left + i + 4));
        over3 = _mm_or_ps (over3, over (right + i + 4));
    }
    if (_mm_movemask_ps (_mm_or_ps (_mm_or_ps (over0, over1), _mm_or_ps (over2, over3))) != 0)
        return false;

    for (; i < n; ++i)
        if (! (std::fabs (left[i]) <= limit && std::fabs (right[i]) <= limit))
            return false;
    return true;
}

// The largest upper half of the magnitudes' bits (exponent and top of the mantissa) over both
// channels: two integer operations per four samples, against three for the comparison above.
static int largestUpperHalf (const float* left, const float* right, int n) noexcept
{
    const __m128i mask = _mm_set1_epi32 (0x7fff0000); // the lower halves become 0 and never win
    const auto half = [&] (const float* p) { return _mm_and_si128 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)), mask); };
    __m128i m0 = _mm_setzero_si128(), m1 = m0, m2 = m0, m3 = m0;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        m0 = _mm_max_epi16 (m0, half (left + i));
        m1 = _mm_max_epi16 (m1, half (right + i));
        m2 = _mm_max_epi16 (m2, half (left + i + 4));
        m3 = _mm_max_epi16 (m3, half (right + i + 4));
    }
    __m128i m = _mm_max_epi16 (_mm_max_epi16 (m0, m1), _mm_max_epi16 (m2, m3));
    m = _mm_max_epi16 (m, _mm_shuffle_epi32 (m, _MM_SHUFFLE (1, 0, 3, 2)));
    m = _mm_max_epi16 (m, _mm_shuffle_epi32 (m, _MM_SHUFFLE (2, 3, 0, 1)));
    int largest = _mm_extract_epi16 (m, 1);

    const auto upper = [] (float v) { int32_t b; std::memcpy (&b, &v, sizeof b); return (b & 0x7fffffff) >> 16; };
    for (; i < n; ++i)
        largest = std::max (largest, std::max (upper (left[i]), upper (right[i])));
    return largest;
}

// True when every sample of both channels stays within -1..1 after the gain (NaN and infinity fail).
static bool staysUnclipped (const float* left, const float* right, int n, float inGain) noexcept
{
    const float limit = unclippedLimit (inGain);
    if (limit >= 0.0f)
    {
        // Magnitudes compare as their bits do, so the upper halves alone settle it unless the largest
        // equals the limit's; NaN and infinity have the largest upper halves of all.
        int32_t limitBits;
        std::memcpy (&limitBits, &limit, sizeof limitBits);
        const int largest = largestUpperHalf (left, right, n);
        if (largest != (limitBits >> 16))
            return largest < (limitBits >> 16);
        return staysWithin (left, right, n, limit);
    }

    for (int i = 0; i < n; ++i)
        if (! (std::fabs (left[i] * inGain) <= 1.0f && std::fabs (right[i] * inGain) <= 1.0f))
            return false;
    return true;
}

bool runsSettled (const float* left, const float* right, int n, const ClipperState& s, const ClipperCoeffs& k,
                  const ClipperControls& c) noexcept
{
    return isSettled (s, k) && staysUnclipped (left, right, n, c.inGain);
}

void clearSettledMemories (ClipperState& s) noexcept
{
    s.hpfL = {}; s.hpfR = {};
    s.scPrevL = 0.0f; s.scPrevR = 0.0f;
}

static void applyGain (float* data, int n, float inGain, float gain) noexcept
{
    const __m128 g = _mm_set1_ps (inGain);
    const __m128 smoothed = _mm_set1_ps (gain);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (data + i, _mm_mul_ps (smoothed, _mm_mul_ps (_mm_loadu_ps (data + i), g)));
    for (; i < n; ++i)
        data[i] = gain * (data[i] * inGain);
}

void recoverFromOverflow (ClipperState& s) noexcept
{
    const auto recover = [] (OnePoleMemory& hpf, float& scPrev)
    {
        if (! (isFinite (hpf.x1) && isFinite (hpf.y1) && isFinite (scPrev)))
            hpf = {}, scPrev = 0.0f;
    };
    recover (s.hpfL, s.scPrevL);
    recover (s.hpfR, s.scPrevR);
}

void processFull (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c,
                  const OutputPlacement& placement) noexcept
{
    processSimd (left, right, n, s, k, c, placement);
    recoverFromOverflow (s);
}

void process (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c) noexcept
{
    if (n <= 0)
        return;

    // Settled sidechain and no clipping anywhere in the block: every step of the core reduces to
    // gain x (input x inGain) with the state unchanged, so skip straight to that.
    if (runsSettled (left, right, n, s, k, c))
    {
        applyGain (left, n, c.inGain, s.gainL);
        applyGain (right, n, c.inGain, s.gainR);
        clearSettledMemories (s);
        return;
    }

    processFull (left, right, n, s, k, c, OutputPlacement {});
}

} // namespace clipper
