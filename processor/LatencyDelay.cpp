#include "LatencyDelay.h"

#include <cstring>

void LatencyDelay::prepare (int delaySamples)
{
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
    if (delay == 0 || n <= 0)
        return;

    processChannel (left, n, lines.getWritePointer (0), scratch.getWritePointer (0));
    processChannel (right, n, lines.getWritePointer (1), scratch.getWritePointer (1));
}

void LatencyDelay::processChannel (float* data, int n, float* line, float* spare) noexcept
{
    const auto bytes = [] (int count) { return (size_t) count * sizeof (float); };

    if (n >= delay)
    {
        std::memcpy (spare, data + (n - delay), bytes (delay));      // the newest input becomes the line
        std::memmove (data + delay, data, bytes (n - delay));
        std::memcpy (data, line, bytes (delay));
        std::memcpy (line, spare, bytes (delay));
    }
    else
    {
        std::memcpy (spare, line + n, bytes (delay - n));
        std::memcpy (spare + (delay - n), data, bytes (n));
        std::memcpy (data, line, bytes (n));
        std::memcpy (line, spare, bytes (delay));
    }
}
