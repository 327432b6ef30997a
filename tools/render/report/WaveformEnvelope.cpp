/*
 * Gathers per-column peak envelopes for the plot. Each Side keeps the min and max of both channels
 * of its half of the blocks. A frame is mapped to a column by its position within that side's
 * expected length.
 */
#include "report/WaveformEnvelope.h"

// expectedFrames is held at 1 or more, so the column division never divides by zero.
WaveformEnvelope::Side::Side (int columns, juce::int64 frames, bool input)
    : min ((size_t) columns, 0.0f), max ((size_t) columns, 0.0f), filled ((size_t) columns, false),
      expectedFrames (juce::jmax ((juce::int64) 1, frames)), readsInput (input)
{
}

void WaveformEnvelope::Side::process (const AlignedBlock& block)
{
    const auto columns = (juce::int64) min.size();
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* samples = readsInput ? block.input[ch] : block.output[ch];
        for (int k = 0; k < block.frames; ++k)
        {
            // With 1000 columns over 48000 frames, frame 24000 lands in column 500. Frames past
            // the expected length clamp into the last column.
            const auto col = (size_t) juce::jmin (columns - 1, ((block.start + k) * columns) / expectedFrames);
            const float x = samples[k];
            // The first sample seeds its column, so the initial 0.0f values never widen a column
            // to reach zero.
            if (! filled[col])
            {
                filled[col] = true;
                min[col] = max[col] = x;
            }
            min[col] = juce::jmin (min[col], x);
            max[col] = juce::jmax (max[col], x);
        }
    }
}

WaveformEnvelope::WaveformEnvelope (int c, juce::int64 inputFrames, juce::int64 outputFrames)
    : columns (c), input (c, inputFrames, true), output (c, outputFrames, false)
{
}
