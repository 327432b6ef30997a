#include "ClipperCore.h"

#include <cmath>
#include <cstring>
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
namespace
{
    struct Lanes
    {
        __m128 x1, y1, scPrev, gain;
    };

    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    // One sample pair: lane 0 left, lane 1 right (lanes 2 and 3 carry don't-care values).
    inline __m128 step (__m128 in, Lanes& st, __m128 inGain, __m128 hpfCoeff, __m128 attack, __m128 release,
                        __m128 thr, __m128 rangeScale, __m128 stereoAmt) noexcept
    {
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 maxFinite = _mm_set1_ps (std::numeric_limits<float>::max());
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 minusOne = _mm_set1_ps (-1.0f);

        __m128 x = _mm_mul_ps (in, inGain);
        x = _mm_and_ps (x, _mm_cmple_ps (_mm_and_ps (x, absMask), maxFinite)); // non-finite -> 0

        // Hard clip: maxps(x, -1) then minps(.., 1) returns x unchanged inside, the limit outside.
        const __m128 clipped = _mm_min_ps (_mm_max_ps (x, minusOne), one);
        const __m128 res = _mm_sub_ps (x, clipped);

        const __m128 hp = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (st.y1, res), st.x1), hpfCoeff);
        st.x1 = res;
        st.y1 = hp;

        const __m128 avg = _mm_and_ps (_mm_mul_ps (_mm_add_ps (st.scPrev, hp), _mm_set1_ps (0.5f)), absMask);
        const __m128 mag = _mm_and_ps (hp, absMask);
        const __m128 peak = select (_mm_cmpgt_ps (avg, mag), avg, mag);
        const __m128 level = _mm_mul_ps (peak, rangeScale);
        st.scPrev = hp;

        const __m128 ratio = _mm_div_ps (thr, _mm_add_ps (level, _mm_set1_ps (levelGuard)));
        const __m128 floor = _mm_set1_ps (gainFloor);
        const __m128 limited = select (_mm_cmpgt_ps (ratio, floor), ratio, floor);
        const __m128 g = select (_mm_cmpge_ps (thr, level), one, limited);

        const __m128 swapped = _mm_shuffle_ps (g, g, _MM_SHUFFLE (2, 3, 0, 1));
        const __m128 low = select (_mm_cmplt_ps (g, swapped), g, swapped);
        const __m128 target = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (g, low), stereoAmt), low);

        const __m128 diff = _mm_sub_ps (st.gain, target);
        const __m128 coeff = select (_mm_cmpgt_ps (st.gain, target), attack, release);
        st.gain = _mm_add_ps (_mm_mul_ps (diff, coeff), target);

        return _mm_mul_ps (st.gain, clipped);
    }
}

void processSimd (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c) noexcept
{
    if (n <= 0)
        return;

    Lanes st { _mm_setr_ps (s.hpfL.x1, s.hpfR.x1, 0.0f, 0.0f),
               _mm_setr_ps (s.hpfL.y1, s.hpfR.y1, 0.0f, 0.0f),
               _mm_setr_ps (s.scPrevL, s.scPrevR, 0.0f, 0.0f),
               _mm_setr_ps (s.gainL, s.gainR, 1.0f, 1.0f) };

    const __m128 inGain = _mm_set1_ps (c.inGain);
    const __m128 hpfCoeff = _mm_set1_ps (k.hpfCoeff);
    const __m128 attack = _mm_set1_ps (k.attackCoeff);
    const __m128 release = _mm_set1_ps (k.releaseCoeff);
    const __m128 thr = _mm_set1_ps (c.thrLin);
    const __m128 rangeScale = _mm_set1_ps (c.rangeScale);
    const __m128 stereoAmt = _mm_set1_ps (c.stereoAmt);

    const auto run = [&] (__m128 pair) { return step (pair, st, inGain, hpfCoeff, attack, release, thr, rangeScale, stereoAmt); };

    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 l4 = _mm_loadu_ps (left + i);
        const __m128 r4 = _mm_loadu_ps (right + i);
        const __m128 lo = _mm_unpacklo_ps (l4, r4); // L0 R0 L1 R1
        const __m128 hi = _mm_unpackhi_ps (l4, r4); // L2 R2 L3 R3

        const __m128 o0 = run (lo);
        const __m128 o1 = run (_mm_movehl_ps (lo, lo));
        const __m128 o2 = run (hi);
        const __m128 o3 = run (_mm_movehl_ps (hi, hi));

        const __m128 outLo = _mm_movelh_ps (o0, o1); // L0 R0 L1 R1
        const __m128 outHi = _mm_movelh_ps (o2, o3); // L2 R2 L3 R3
        _mm_storeu_ps (left + i, _mm_shuffle_ps (outLo, outHi, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (right + i, _mm_shuffle_ps (outLo, outHi, _MM_SHUFFLE (3, 1, 3, 1)));
    }

    for (; i < n; ++i)
    {
        const __m128 o = run (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f));
        alignas (16) float out[4];
        _mm_store_ps (out, o);
        left[i] = out[0];
        right[i] = out[1];
    }

    alignas (16) float v[4];
    _mm_store_ps (v, st.x1);     s.hpfL.x1 = v[0]; s.hpfR.x1 = v[1];
    _mm_store_ps (v, st.y1);     s.hpfL.y1 = v[0]; s.hpfR.y1 = v[1];
    _mm_store_ps (v, st.scPrev); s.scPrevL = v[0]; s.scPrevR = v[1];
    _mm_store_ps (v, st.gain);   s.gainL = v[0];   s.gainR = v[1];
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

// True when every sample of the block stays within -1..1 after the gain (NaN and infinity fail).
static bool staysUnclipped (const float* data, int n, float inGain) noexcept
{
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 g = _mm_set1_ps (inGain);
    const __m128 one = _mm_set1_ps (1.0f);
    __m128 ok = _mm_castsi128_ps (_mm_set1_epi32 (-1));

    int i = 0;
    for (; i + 4 <= n; i += 4)
        ok = _mm_and_ps (ok, _mm_cmple_ps (_mm_and_ps (_mm_mul_ps (_mm_loadu_ps (data + i), g), absMask), one));

    if (_mm_movemask_ps (ok) != 0xf)
        return false;

    for (; i < n; ++i)
        if (! (std::fabs (data[i] * inGain) <= 1.0f))
            return false;

    return true;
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

void process (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c) noexcept
{
    if (n <= 0)
        return;

    // Settled sidechain and no clipping anywhere in the block: every step of the core reduces to
    // gain x (input x inGain) with the state unchanged, so skip straight to that.
    if (isSettled (s, k) && staysUnclipped (left, n, c.inGain) && staysUnclipped (right, n, c.inGain))
    {
        applyGain (left, n, c.inGain, s.gainL);
        applyGain (right, n, c.inGain, s.gainR);
        // The full path would leave the memories at +0 whatever the signs of the zeros were.
        s.hpfL = {}; s.hpfR = {};
        s.scPrevL = 0.0f; s.scPrevR = 0.0f;
        return;
    }

    processSimd (left, right, n, s, k, c);
    recoverFromOverflow (s);
}

} // namespace clipper
