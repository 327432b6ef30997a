// The scope history: the last five seconds of output, one mid value per 16 host samples.
#include "MorvaneAudioProcessor.h"

#include <cmath>

namespace
{
    // The ring at 768 kHz, the highest rate a real interface runs at: under a megabyte. Above it (a
    // host that prepares at 1 GHz or 1e30 Hz) the ring keeps this size, so preparing never asks for
    // gigabytes and the size's conversion to int cannot overflow; the scope then shows less than five
    // seconds, which nobody can hear at such rates anyway.
    constexpr int largestScopeSize = 240000;
}

void MorvaneAudioProcessor::prepareScope()
{
    scopeDecimation = 16;
    scopeDecimCounter = 0;

    const juce::ScopedLock lock (scopeLock);
    scopeWritePos = 0;
    const float fiveSeconds = std::round (5.0f * hostRate * 0.0625f);
    scopeSize = fiveSeconds < (float) largestScopeSize ? juce::jmax (1, (int) fiveSeconds) : largestScopeSize;
    scopeBuffer.setSize (1, scopeSize, false, false, true);
    // Zeroed through the write pointer: AudioBuffer::clear() skips a buffer it believes silent.
    juce::FloatVectorOperations::clear (scopeBuffer.getWritePointer (0), scopeSize);
}

void MorvaneAudioProcessor::writeScopeFromOutput (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() <= 0 || n <= 0)
        return;

    // The audio thread never waits: a block that finds the editor copying is left out.
    const juce::ScopedTryLock lock (scopeLock);
    if (! lock.isLocked() || scopeSize <= 0)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (buffer.getNumChannels() >= 2 ? 1 : 0);
    float* ring = scopeBuffer.getWritePointer (0);

    // Straight to the samples that are stored, one in every scopeDecimation of the stream, in runs that
    // end where the ring wraps; the counter carries the samples since the last stored one into the next block.
    const int step = scopeDecimation;
    int i = juce::jmax (0, step - 1 - scopeDecimCounter);
    if (i >= n)
    {
        scopeDecimCounter += n;
        return;
    }

    int pos = scopeWritePos;
    while (i < n)
    {
        const int count = juce::jmin (scopeSize - pos, (n - 1 - i) / step + 1);
        float* out = ring + pos;
        for (int j = 0; j < count; ++j, i += step)
            out[j] = (left[i] + right[i]) * 0.5f;
        pos += count;
        if (pos == scopeSize)
            pos = 0;
    }
    scopeWritePos = pos;
    scopeDecimCounter = n - 1 - (i - step); // i - step: the last sample stored
}
