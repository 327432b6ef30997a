#include "report/WaveformEnvelope.h"

#include <cmath>

WaveformEnvelope::WaveformEnvelope (int c, juce::int64 frames, float gain)
    : columns (c),
      inputMin ((size_t) c, 0.0f), inputMax ((size_t) c, 0.0f),
      outputMin ((size_t) c, 0.0f), outputMax ((size_t) c, 0.0f),
      filled ((size_t) c, false),
      expectedFrames (juce::jmax ((juce::int64) 1, frames)),
      inputGain (gain)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        clippedPeak[ch].assign ((size_t) c, 0.0f);
        outputPeak[ch].assign ((size_t) c, 0.0f);
    }
}

void WaveformEnvelope::process (const AlignedBlock& block)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < block.frames; ++k)
        {
            const juce::int64 index = block.start + k;
            const auto col = (size_t) juce::jmin ((juce::int64) columns - 1, (index * columns) / expectedFrames);
            const float x = block.input[ch][k];
            const float y = block.output[ch][k];
            const float clipped = juce::jlimit (-1.0f, 1.0f, x * inputGain);
            if (! filled[col])
            {
                filled[col] = true;
                inputMin[col] = inputMax[col] = x;
                outputMin[col] = outputMax[col] = y;
            }
            inputMin[col] = juce::jmin (inputMin[col], x);
            inputMax[col] = juce::jmax (inputMax[col], x);
            outputMin[col] = juce::jmin (outputMin[col], y);
            outputMax[col] = juce::jmax (outputMax[col], y);
            clippedPeak[ch][col] = juce::jmax (clippedPeak[ch][col], std::abs (clipped));
            outputPeak[ch][col] = juce::jmax (outputPeak[ch][col], std::abs (y));
        }
    }
}

float WaveformEnvelope::reductionDb (int column) const
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto c = clippedPeak[ch][(size_t) column];
        const auto y = outputPeak[ch][(size_t) column];
        if (c > 0.001f)
            worst = juce::jmax (worst, 20.0f * std::log10 (c / juce::jmax (y, 1.0e-9f)));
    }
    return worst;
}
