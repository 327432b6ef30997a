#include "measure/SignalStatistics.h"

#include <cmath>

double SignalStats::inputRms() const
{
    return frames > 0 ? std::sqrt (inputSumSquares / (2.0 * (double) frames)) : 0.0;
}

double SignalStats::outputRms() const
{
    return frames > 0 ? std::sqrt (outputSumSquares / (2.0 * (double) frames)) : 0.0;
}

SignalStatistics::SignalStatistics (double sampleRate, float gain)
    : inputGain (gain), window (juce::jmax (1, juce::roundToInt (sampleRate * 0.001)))
{
}

void SignalStatistics::process (const AlignedBlock& block)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& w = windows[ch];
        for (int k = 0; k < block.frames; ++k)
        {
            const float x = block.input[ch][k];
            const float y = block.output[ch][k];
            const float amplified = x * inputGain;
            const float clipped = juce::jlimit (-1.0f, 1.0f, amplified);

            stats.inputPeak = juce::jmax (stats.inputPeak, std::abs (x));
            stats.outputPeak = juce::jmax (stats.outputPeak, std::abs (y));
            stats.inputSumSquares += (double) x * (double) x;
            stats.outputSumSquares += (double) y * (double) y;
            if (std::abs (amplified) > 1.0f)
                ++stats.clippedSamples;

            w.clipped = juce::jmax (w.clipped, std::abs (clipped));
            w.output = juce::jmax (w.output, std::abs (y));
            if (++w.count == window)
                close (w);
        }
    }
    stats.frames += block.frames;
}

void SignalStatistics::finish()
{
    for (auto& w : windows)
        if (w.count > 0)
            close (w);
}

void SignalStatistics::close (Window& w)
{
    if (w.clipped > signalFloor)
    {
        const double db = juce::jmax (0.0, 20.0 * std::log10 ((double) w.clipped / juce::jmax ((double) w.output, 1.0e-9)));
        stats.maxReductionDb = juce::jmax (stats.maxReductionDb, db);
        stats.sumReductionDb += db;
        ++stats.reductionWindows;
    }
    w = {};
}
