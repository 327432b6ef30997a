#include "report/WaveformEnvelope.h"

WaveformEnvelope::WaveformEnvelope (int c, juce::int64 frames)
    : columns (c),
      inputMin ((size_t) c, 0.0f), inputMax ((size_t) c, 0.0f),
      outputMin ((size_t) c, 0.0f), outputMax ((size_t) c, 0.0f),
      filled ((size_t) c, false),
      expectedFrames (juce::jmax ((juce::int64) 1, frames))
{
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
        }
    }
}
