#include "ClipperCore.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>

#include <immintrin.h>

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

static int upperHalf (float v) noexcept
{
    int32_t b;
    std::memcpy (&b, &v, sizeof b);
    return (b & 0x7fffffff) >> 16;
}

// The end of largestUpperHalf: the largest of the eight halves of `m` and of the samples from i on.
static inline int largestOfRest (__m128i m, const float* left, const float* right, int i, int n) noexcept
{
    m = _mm_max_epi16 (m, _mm_shuffle_epi32 (m, _MM_SHUFFLE (1, 0, 3, 2)));
    m = _mm_max_epi16 (m, _mm_shuffle_epi32 (m, _MM_SHUFFLE (2, 3, 0, 1)));
    int largest = _mm_extract_epi16 (m, 1);

    for (; i < n; ++i)
        largest = std::max (largest, std::max (upperHalf (left[i]), upperHalf (right[i])));
    return largest;
}

[[gnu::target ("avx2")]] static inline __m256i upperHalves (const float* p, __m256i mask) noexcept
{
    return _mm256_and_si256 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p)), mask);
}

// largestUpperHalf on eight samples per instruction.
[[gnu::target ("avx2")]] static int largestUpperHalfAvx2 (const float* left, const float* right, int n) noexcept
{
    const __m256i mask = _mm256_set1_epi32 (0x7fff0000);
    __m256i m0 = _mm256_setzero_si256(), m1 = m0, m2 = m0, m3 = m0;
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        m0 = _mm256_max_epi16 (m0, upperHalves (left + i, mask));
        m1 = _mm256_max_epi16 (m1, upperHalves (right + i, mask));
        m2 = _mm256_max_epi16 (m2, upperHalves (left + i + 8, mask));
        m3 = _mm256_max_epi16 (m3, upperHalves (right + i + 8, mask));
    }
    const __m256i m8 = _mm256_max_epi16 (_mm256_max_epi16 (m0, m1), _mm256_max_epi16 (m2, m3));
    return largestOfRest (_mm_max_epi16 (_mm256_castsi256_si128 (m8), _mm256_extracti128_si256 (m8, 1)), left, right, i, n);
}

// The largest upper half of the magnitudes' bits (exponent and top of the mantissa) over both
// channels: two integer operations per four samples, against three for the comparison above.
static int largestUpperHalf (const float* left, const float* right, int n) noexcept
{
    if (hasAvx2())
        return largestUpperHalfAvx2 (left, right, n);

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
    return largestOfRest (_mm_max_epi16 (_mm_max_epi16 (m0, m1), _mm_max_epi16 (m2, m3)), left, right, i, n);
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
