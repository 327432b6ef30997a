/*
 * Turns float blocks into left-justified integer codes, with optional TPDF dither drawn from one
 * SplitMix64 generator per channel. The constructor picks the plain, AVX2 or AVX-512 path once,
 * from the widest vector level the processor reports, and quantise dispatches to it. The vector
 * paths handle whole groups of four or eight samples and pass the rest to the plain loop. They
 * compute the generator states of their draws ahead from the counter, and after the loop they
 * advance the shared state by two draws per sample handled. The plain tail therefore continues the
 * same noise sequence, and every path yields the same codes.
 */
#include "audio/Dither.h"

#include "common/SimdLevel.h"

#include <cmath>

#include <immintrin.h>

namespace
{
    constexpr juce::uint64 golden = 0x9e3779b97f4a7c15ull;
    constexpr juce::uint64 mix1 = 0xbf58476d1ce4e5b9ull, mix2 = 0x94d049bb133111ebull;

    // SplitMix64: a fast, well-mixed 64-bit generator with a state that is just a counter.
    juce::uint64 splitMix (juce::uint64& state)
    {
        // The state only ever grows by the constant; the two xor-shift-multiply rounds mix that
        // counter into the output.
        juce::uint64 z = (state += golden);
        z = (z ^ (z >> 30)) * mix1;
        z = (z ^ (z >> 27)) * mix2;
        return z ^ (z >> 31);
    }
}

double Quantiser::Generator::next()
{
    // The top 53 bits scaled by 2^-53 give a double in [0, 1) with every bit exact, so 1 is never
    // reached.
    return (double) (splitMix (state) >> 11) * 0x1.0p-53;
}

namespace
{
    Quantiser::Build widestBuild()
    {
        // SSE2 has no path of its own and falls through to the plain loop.
        switch (widestSimd())
        {
            case SimdLevel::avx512: return Quantiser::Build::avx512;
            case SimdLevel::avx2:   return Quantiser::Build::avx2;
            case SimdLevel::sse2:   break;
        }
        return Quantiser::Build::plain;
    }
}

// With 16 bits: scale 32768, shift 16, codes -32768 to 32767. With 24 bits: scale 8388608, shift
// 8. The second generator's seed is the first one xored with a fixed value, so the two channels
// draw different noise.
Quantiser::Quantiser (int bits, bool withDither, Silence silence, juce::uint64 seed, Build b)
    : scale (std::ldexp (1.0, bits - 1)), shift (32 - bits),
      lowest (-std::ldexp (1.0, bits - 1)), highest (std::ldexp (1.0, bits - 1) - 1.0),
      dither (withDither), ditherSilence (silence == Silence::dithered),
      build (b == Build::automatic ? widestBuild() : b),
      generators { { seed }, { seed ^ 0xd1b54a32d192ed03ull } }
{
    jassert (bits == 16 || bits == 24);
}

void Quantiser::quantise (int channel, const float* in, int* out, int numSamples)
{
    // Only the channel's lowest bit picks the generator: an even channel uses the first, an odd
    // one the second.
    auto& g = generators[channel & 1];
    switch (build)
    {
        case Build::avx512: quantiseAvx512 (g, in, out, numSamples); return;
        case Build::avx2:   quantiseAvx2 (g, in, out, numSamples); return;
        case Build::automatic:
        case Build::plain:  break;
    }
    quantisePlain (g, in, out, numSamples);
}

void Quantiser::quantisePlain (Generator& g, const float* in, int* out, int numSamples) const
{
    for (int i = 0; i < numSamples; ++i)
    {
        double v = (double) in[i] * scale;
        const bool silent = std::fpclassify (v) == FP_ZERO; // +0 or -0; NaN is not silence, it is dithered as 0
        if (std::isnan (v))
            v = 0.0;
        if (dither)
        {
            const double first = g.next();
            // Both draws happen before the silence test, so a silent sample still consumes two
            // values. The difference of two uniforms in [0, 1) lies in (-1, 1) and is triangular
            // around 0.
            const double noise = first - g.next();
            if (! silent || ditherSilence)
                v += noise;
        }
        // Halves round upward through floor (v + 0.5), and the clamp holds overloads at the
        // extreme codes. With 16 bits, 0.5 gives v 16384, code 16384, and 16384 * 65536 is stored;
        // 1.5 clamps to 32767.
        const double code = juce::jlimit (lowest, highest, std::floor (v + 0.5));
        out[i] = (int) code * (1 << shift);
    }
}

namespace
{
    // The generator and the rounding for four samples at a time. The generator's state is a
    // counter, so the states of the next eight draws are known in advance and mixed side by side;
    // every step is exact integer or floating-point arithmetic in the plain form's order, so the
    // codes are the same bit for bit.
    __attribute__ ((target ("avx2"))) inline __m256i multiply64 (__m256i a, __m256i bLow, __m256i bHigh)
    {
        const __m256i low = _mm256_mul_epu32 (a, bLow);
        // Only the low 64 bits of the product are kept. The product of the high halves shifts
        // entirely past them, so the low product plus the two cross products shifted up by 32 is
        // enough.
        const __m256i cross = _mm256_add_epi64 (_mm256_mul_epu32 (_mm256_srli_epi64 (a, 32), bLow), _mm256_mul_epu32 (a, bHigh));
        return _mm256_add_epi64 (low, _mm256_slli_epi64 (cross, 32));
    }

    __attribute__ ((target ("avx2"))) inline __m256d uniform (__m256i z)
    {
        const __m256i m1Low = _mm256_set1_epi64x ((long long) (mix1 & 0xffffffffu)), m1High = _mm256_set1_epi64x ((long long) (mix1 >> 32));
        const __m256i m2Low = _mm256_set1_epi64x ((long long) (mix2 & 0xffffffffu)), m2High = _mm256_set1_epi64x ((long long) (mix2 >> 32));
        z = multiply64 (_mm256_xor_si256 (z, _mm256_srli_epi64 (z, 30)), m1Low, m1High);
        z = multiply64 (_mm256_xor_si256 (z, _mm256_srli_epi64 (z, 27)), m2Low, m2High);
        z = _mm256_srli_epi64 (_mm256_xor_si256 (z, _mm256_srli_epi64 (z, 31)), 11);

        // 53 bits to a double exactly: the high and low 32 bits placed in the mantissas of 2^84
        // and 2^52, which are then taken away.
        const __m256d twoTo84And52 = _mm256_set1_pd (0x1.0p84 + 0x1.0p52);
        const __m256i high = _mm256_or_si256 (_mm256_srli_epi64 (z, 32), _mm256_castpd_si256 (_mm256_set1_pd (0x1.0p84)));
        // Mask 0xaa replaces the high half of each 64-bit lane with the upper bits of 2^52, so low
        // reads as 2^52 plus the low 32 bits. High reads as 2^84 plus the high bits times 2^32.
        // Taking both offsets away and adding gives the 53-bit value exactly.
        const __m256i low = _mm256_blend_epi32 (z, _mm256_castpd_si256 (_mm256_set1_pd (0x1.0p52)), 0xaa);
        const __m256d value = _mm256_add_pd (_mm256_sub_pd (_mm256_castsi256_pd (high), twoTo84And52), _mm256_castsi256_pd (low));
        return _mm256_mul_pd (value, _mm256_set1_pd (0x1.0p-53));
    }
}

__attribute__ ((target ("avx2")))
void Quantiser::quantiseAvx2 (Generator& g, const float* in, int* out, int numSamples) const
{
    const __m256d scaleV = _mm256_set1_pd (scale), half = _mm256_set1_pd (0.5);
    const __m256d lowestV = _mm256_set1_pd (lowest), highestV = _mm256_set1_pd (highest);
    const __m256d zero = _mm256_setzero_pd();
    const __m128i shiftV = _mm_cvtsi32_si128 (shift);
    // Sample k of the four draws the states state + (2k + 1) golden, then state + (2k + 2) golden.
    auto stateAfter = [&g] (juce::uint64 draws) { return (long long) (g.state + draws * golden); };
    __m256i firstStates = _mm256_set_epi64x (stateAfter (7), stateAfter (5), stateAfter (3), stateAfter (1));
    __m256i secondStates = _mm256_set_epi64x (stateAfter (8), stateAfter (6), stateAfter (4), stateAfter (2));
    // Four samples use eight draws, so each lane's states step by eight times the constant per
    // group.
    const __m256i advance = _mm256_set1_epi64x ((long long) (8 * golden));

    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        __m256d v = _mm256_mul_pd (_mm256_cvtps_pd (_mm_loadu_ps (in + i)), scaleV);
        // All ones where a sample takes noise: every sample when silence is dithered, otherwise
        // any nonzero or NaN value, as in the plain form.
        const __m256d dithered = ditherSilence ? _mm256_castsi256_pd (_mm256_set1_epi64x (-1))
                                               : _mm256_cmp_pd (v, zero, _CMP_NEQ_UQ); // NaN included
        // Comparing v with itself as ordered is false only for NaN, so the AND clears NaN to +0.
        v = _mm256_and_pd (v, _mm256_cmp_pd (v, v, _CMP_ORD_Q)); // NaN becomes 0
        if (dither)
        {
            // A zero left silent gets +0 added: its code is 0 as in the plain form.
            const __m256d noise = _mm256_sub_pd (uniform (firstStates), uniform (secondStates));
            v = _mm256_add_pd (v, _mm256_and_pd (noise, dithered));
            firstStates = _mm256_add_epi64 (firstStates, advance);
            secondStates = _mm256_add_epi64 (secondStates, advance);
        }
        const __m256d code = _mm256_min_pd (highestV, _mm256_max_pd (lowestV, _mm256_floor_pd (_mm256_add_pd (v, half))));
        // The code is already whole, so truncating it to 32 bits is exact. The shift by `shift`
        // gives the same bits as the plain form's multiplication.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_sll_epi32 (_mm256_cvttpd_epi32 (code), shiftV));
    }
    // The plain tail continues after the draws the vector loop used, two per sample. Without
    // dither no draw is made, as in the plain loop.
    if (dither)
        g.state += (juce::uint64) i * 2 * golden;
    quantisePlain (g, in + i, out + i, numSamples - i);
}

namespace
{
    __attribute__ ((target ("avx512f,avx512dq"))) inline __m512d uniform512 (__m512i z)
    {
        z = _mm512_mullo_epi64 (_mm512_xor_si512 (z, _mm512_srli_epi64 (z, 30)), _mm512_set1_epi64 ((long long) mix1));
        z = _mm512_mullo_epi64 (_mm512_xor_si512 (z, _mm512_srli_epi64 (z, 27)), _mm512_set1_epi64 ((long long) mix2));
        z = _mm512_srli_epi64 (_mm512_xor_si512 (z, _mm512_srli_epi64 (z, 31)), 11);
        return _mm512_mul_pd (_mm512_cvtepu64_pd (z), _mm512_set1_pd (0x1.0p-53)); // 53 bits: exact
    }
}

// The same with eight samples at a time, where AVX-512 multiplies 64-bit integers and converts
// them to doubles in one step each.
__attribute__ ((target ("avx512f,avx512dq")))
void Quantiser::quantiseAvx512 (Generator& g, const float* in, int* out, int numSamples) const
{
    const __m512d scaleV = _mm512_set1_pd (scale), half = _mm512_set1_pd (0.5);
    const __m512d lowestV = _mm512_set1_pd (lowest), highestV = _mm512_set1_pd (highest);
    const __m512d zero = _mm512_setzero_pd();
    auto stateAfter = [&g] (juce::uint64 draws) { return (long long) (g.state + draws * golden); };
    __m512i firstStates = _mm512_set_epi64 (stateAfter (15), stateAfter (13), stateAfter (11), stateAfter (9),
                                            stateAfter (7), stateAfter (5), stateAfter (3), stateAfter (1));
    // Each lane's second draw follows its first by one step, so sample k draws at state + (2k + 1)
    // and state + (2k + 2) times the constant.
    __m512i secondStates = _mm512_add_epi64 (firstStates, _mm512_set1_epi64 ((long long) golden));
    // Eight samples take sixteen draws per group.
    const __m512i advance = _mm512_set1_epi64 ((long long) (16 * golden));

    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
    {
        __m512d v = _mm512_mul_pd (_mm512_cvtps_pd (_mm256_loadu_ps (in + i)), scaleV);
        // Where the mask bit is clear, the masked add below leaves v untouched, so a silent zero
        // still rounds to code 0.
        const __mmask8 dithered = ditherSilence ? (__mmask8) 0xff : _mm512_cmp_pd_mask (v, zero, _CMP_NEQ_UQ); // NaN included
        v = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (v, v, _CMP_ORD_Q), v); // NaN becomes 0
        if (dither)
        {
            v = _mm512_mask_add_pd (v, dithered, v, _mm512_sub_pd (uniform512 (firstStates), uniform512 (secondStates)));
            firstStates = _mm512_add_epi64 (firstStates, advance);
            secondStates = _mm512_add_epi64 (secondStates, advance);
        }
        // Rounding toward minus infinity after adding 0.5 is the plain form's floor (v + 0.5).
        const __m512d rounded = _mm512_roundscale_pd (_mm512_add_pd (v, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d code = _mm512_min_pd (highestV, _mm512_max_pd (lowestV, rounded));
        const __m256i codes = _mm512_cvttpd_epi32 (code);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i), _mm256_sll_epi32 (codes, _mm_cvtsi32_si128 (shift)));
    }
    if (dither)
        g.state += (juce::uint64) i * 2 * golden;
    quantisePlain (g, in + i, out + i, numSamples - i);
}

Quantiser quantiserFor (const OutputFormat& format)
{
    // The seed and the build stay at their defaults, so every output uses the fixed seed and the
    // widest path available.
    return Quantiser (format.bits, format.dither, format.ditherSilence ? Quantiser::Silence::dithered : Quantiser::Silence::staysSilent);
}
