/*
 * Delays two channels in place by a fixed whole number of samples, keeping the last `delay` inputs
 * of each channel in `lines` and building the next line in `scratch` before it is copied back.
 * process moves samples with copies, processScaled does the same while applying the settled
 * clipper's gains, and beginPlaced and endPlaced bracket a clipper that writes its output already
 * shifted. prepare must run first, since it sizes both buffers.
 */
#include "LatencyDelay.h"

#include <cstdint>
#include <cstring>
#include <functional>

#include <immintrin.h>

namespace
{
    // scaleDownwards on eight samples per instruction.
    [[gnu::target ("avx2")]] void scaleDownwardsAvx2 (const float* src, float* dst, int n, float inGain, float gain) noexcept
    {
        const __m256 g = _mm256_set1_ps (inGain), smoothed = _mm256_set1_ps (gain);
        int i = n;
        // Peels samples off the top one by one until dst + i is 32-byte aligned, so the vector
        // stores below can be aligned while the loads take src as it falls.
        while (i > 0 && (reinterpret_cast<std::uintptr_t> (dst + i) & 31) != 0)
        {
            --i;
            dst[i] = gain * (src[i] * inGain);
        }
        if (std::equal_to<float>() (gain, 1.0f))
        {
            for (; i >= 16; i -= 16)
            {
                const __m256 hi = _mm256_loadu_ps (src + i - 8), lo = _mm256_loadu_ps (src + i - 16);
                _mm256_store_ps (dst + i - 8, _mm256_mul_ps (hi, g));
                _mm256_store_ps (dst + i - 16, _mm256_mul_ps (lo, g));
            }
        }
        // After the unit-gain loop i is below 16, so this loop runs only when gain is not exactly
        // 1.
        for (; i >= 16; i -= 16)
        {
            const __m256 hi = _mm256_loadu_ps (src + i - 8), lo = _mm256_loadu_ps (src + i - 16);
            // Multiplies in the scalar order, inGain first and gain second, so vector and scalar
            // samples get the same bits.
            _mm256_store_ps (dst + i - 8, _mm256_mul_ps (smoothed, _mm256_mul_ps (hi, g)));
            _mm256_store_ps (dst + i - 16, _mm256_mul_ps (smoothed, _mm256_mul_ps (lo, g)));
        }
        // Finishes the fewer than 16 lowest samples.
        while (--i >= 0)
            dst[i] = gain * (src[i] * inGain);
    }

    // dst[i] = gain x (src[i] x inGain), from the last sample down, so dst may overlap src from above.
    void scaleDownwards (const float* src, float* dst, int n, float inGain, float gain) noexcept
    {
        // Picks the build at run time. The SSE2 path below does the same in 16-byte steps.
        if (clipper::hasAvx2())
        {
            scaleDownwardsAvx2 (src, dst, n, inGain, gain);
            return;
        }

        const __m128 g = _mm_set1_ps (inGain), smoothed = _mm_set1_ps (gain);
        int i = n;
        while (i > 0 && (reinterpret_cast<std::uintptr_t> (dst + i) & 15) != 0) // stores aligned, loads as they fall
        {
            --i;
            dst[i] = gain * (src[i] * inGain);
        }
        if (std::equal_to<float>() (gain, 1.0f)) // 1 x y is y for every y the settled path sees: one multiplication less
        {
            for (; i >= 8; i -= 8)
            {
                const __m128 hi = _mm_loadu_ps (src + i - 4), lo = _mm_loadu_ps (src + i - 8);
                _mm_store_ps (dst + i - 4, _mm_mul_ps (hi, g));
                _mm_store_ps (dst + i - 8, _mm_mul_ps (lo, g));
            }
        }
        for (; i >= 8; i -= 8)
        {
            const __m128 hi = _mm_loadu_ps (src + i - 4), lo = _mm_loadu_ps (src + i - 8);
            _mm_store_ps (dst + i - 4, _mm_mul_ps (smoothed, _mm_mul_ps (hi, g)));
            _mm_store_ps (dst + i - 8, _mm_mul_ps (smoothed, _mm_mul_ps (lo, g)));
        }
        while (--i >= 0)
            dst[i] = gain * (src[i] * inGain);
    }
}

void LatencyDelay::prepare (int delaySamples)
{
    // A negative delay counts as none. Both buffers keep at least one sample, even at zero delay.
    delay = juce::jmax (0, delaySamples);
    lines.setSize (2, juce::jmax (1, delay));
    scratch.setSize (2, juce::jmax (1, delay));
    clear();
}

void LatencyDelay::clear() noexcept
{
    // Zeroed directly: AudioBuffer::clear() skips a buffer whose "is clear" flag is still set.
    for (int ch = 0; ch < lines.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (lines.getWritePointer (ch), lines.getNumSamples());
}

void LatencyDelay::process (float* left, float* right, int n) noexcept
{
    // With no delay the block is already its own output.
    if (delay == 0 || n <= 0)
        return;

    processChannel (left, n, lines.getWritePointer (0), scratch.getWritePointer (0));
    processChannel (right, n, lines.getWritePointer (1), scratch.getWritePointer (1));
}

void LatencyDelay::processChannel (float* data, int n, float* line, float* spare) noexcept
{
    const auto bytes = [] (int count) { return (size_t) count * sizeof (float); };

    // Example with delay 3 and n 5: data abcde and line xyz give the output xyzab, and the new
    // line is cde.
    if (n >= delay)
    {
        std::memcpy (spare, data + (n - delay), bytes (delay));      // the newest input becomes the line
        // memmove, because the source and destination of the shift overlap.
        std::memmove (data + delay, data, bytes (n - delay));
        std::memcpy (data, line, bytes (delay));
        std::memcpy (line, spare, bytes (delay));
    }
    else
    {
        // Example with delay 3 and n 2: data ab and line xyz give the output xy, and the new line
        // is zab.
        std::memcpy (spare, line + n, bytes (delay - n));
        std::memcpy (spare + (delay - n), data, bytes (n));
        std::memcpy (data, line, bytes (n));
        std::memcpy (line, spare, bytes (delay));
    }
}

void LatencyDelay::processScaled (float* left, float* right, int n, float inGain, float gainL, float gainR) noexcept
{
    // There is no zero-delay return here: with delay 0 the first call below scales nothing, the
    // second scales the block in place, and the copies move no bytes.
    if (n <= 0)
        return;

    processChannelScaled (left, n, lines.getWritePointer (0), scratch.getWritePointer (0), inGain, gainL);
    processChannelScaled (right, n, lines.getWritePointer (1), scratch.getWritePointer (1), inGain, gainR);
}

// processChannel with the scaling folded into its one pass over the block.
void LatencyDelay::processChannelScaled (float* data, int n, float* line, float* spare, float inGain, float gain) noexcept
{
    const auto bytes = [] (int count) { return (size_t) count * sizeof (float); };

    if (n >= delay)
    {
        scaleDownwards (data + (n - delay), spare, delay, inGain, gain); // the newest output becomes the line
        // The source and destination overlap here. Going downwards reads each source sample before
        // its place is overwritten.
        scaleDownwards (data, data + delay, n - delay, inGain, gain);
        std::memcpy (data, line, bytes (delay));
        std::memcpy (line, spare, bytes (delay));
    }
    else
    {
        std::memcpy (spare, line + n, bytes (delay - n));
        scaleDownwards (data, spare + (delay - n), n, inGain, gain);
        std::memcpy (data, line, bytes (n));
        std::memcpy (line, spare, bytes (delay));
    }
}

OutputPlacement LatencyDelay::beginPlaced (int n) noexcept
{
    // An empty placement means the clipper writes in place. endPlaced then applies a too-long
    // delay by itself.
    if (delay == 0 || delay > clipper::maxOutputDelay || n <= 0)
        return {};

    // Until the block is longer than the delay, the line's later samples stay in the new line.
    if (n < delay)
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (scratch.getWritePointer (ch), lines.getReadPointer (ch) + n, (size_t) (delay - n) * sizeof (float));

    return { delay, scratch.getWritePointer (0), scratch.getWritePointer (1) };
}

void LatencyDelay::endPlaced (float* left, float* right, int n) noexcept
{
    // The clipper wrote in place, so the whole delay is applied as process does.
    if (delay > clipper::maxOutputDelay)
    {
        process (left, right, n);
        return;
    }
    if (delay == 0 || n <= 0)
        return;

    float* data[2] { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        // Reads the old line before the next line replaces it. When n is below delay, the rest of
        // the old line was already moved into scratch by beginPlaced.
        std::memcpy (data[ch], lines.getReadPointer (ch), (size_t) juce::jmin (n, delay) * sizeof (float));
        std::memcpy (lines.getWritePointer (ch), scratch.getReadPointer (ch), (size_t) delay * sizeof (float));
    }
}
