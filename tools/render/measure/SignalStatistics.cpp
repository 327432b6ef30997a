#include "measure/SignalStatistics.h"

#include <cmath>

SignalStatistics::SignalStatistics (double sampleRate, float inputGain, bool oversampled, int maximumBlockSize)
    : reference (inputGain, oversampled, maximumBlockSize),
      maximumBlock (juce::jmax (1, maximumBlockSize)),
      window (juce::jmax (1, juce::roundToInt (sampleRate * 0.001)))
{
    for (auto& b : referenceBuffer)
        b.resize ((size_t) maximumBlock);
    stats.clipRateFactor = reference.rateFactor();
}

void SignalStatistics::trackColumns (int columns, juce::int64 frames)
{
    stats.reductionByColumn.assign ((size_t) juce::jmax (1, columns), 0.0f);
    expectedFrames = juce::jmax ((juce::int64) 1, frames);
}

void SignalStatistics::WrittenOutput::process (const AlignedBlock& block)
{
    stats.outputFrames += block.frames;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < block.frames; ++k)
        {
            const float y = block.output[ch][k];
            stats.outputPeak = juce::jmax (stats.outputPeak, std::abs (y));
            stats.outputSumSquares += (double) y * (double) y;
        }
    }
}

void SignalStatistics::process (const AlignedBlock& block)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < block.frames; ++k)
        {
            const float x = block.input[ch][k];
            stats.inputPeak = juce::jmax (stats.inputPeak, std::abs (x));
            stats.inputSumSquares += (double) x * (double) x;
        }
        pendingOutput[ch].insert (pendingOutput[ch].end(), block.output[ch], block.output[ch] + block.frames);
    }
    stats.frames += block.frames;

    for (int done = 0; done < block.frames; done += maximumBlock)
    {
        const int n = juce::jmin (maximumBlock, block.frames - done);
        const float* const input[2] { block.input[0] + done, block.input[1] + done };
        runReference (input, n);
    }
}

void SignalStatistics::runReference (const float* const input[2], int n)
{
    float* const out[2] { referenceBuffer[0].data(), referenceBuffer[1].data() };
    reference.process (input, out, n);

    // Reference sample m stands for input sample m - latency: the first `latency` are the
    // oversampler filling up, before the input began.
    const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, (juce::int64) reference.latency() - referenceProduced);
    referenceProduced += n;
    const auto available = (int) juce::jmin ((juce::int64) (n - skip), (juce::int64) (pendingOutput[0].size() - pendingHead));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < available; ++i)
            measure (ch, out[ch][skip + i], pendingOutput[ch][pendingHead + (size_t) i]);
    pendingHead += (size_t) available;

    if (pendingHead > 4096 && pendingHead * 2 > pendingOutput[0].size())
    {
        for (auto& p : pendingOutput)
            p.erase (p.begin(), p.begin() + (std::ptrdiff_t) pendingHead);
        pendingHead = 0;
    }
}

void SignalStatistics::finish()
{
    // The last `latency` output samples pair with reference samples that need silence pushed in
    // after the input, as the render pushed silence through the plug-in.
    const std::vector<float> silence ((size_t) maximumBlock, 0.0f);
    const float* const input[2] { silence.data(), silence.data() };
    while (pendingHead < pendingOutput[0].size())
        runReference (input, (int) juce::jmin ((size_t) maximumBlock, pendingOutput[0].size() - pendingHead));

    stats.clippedSamples = reference.clippedSamples();
    for (auto& w : windows)
        if (w.count > 0)
            close (w);
}

void SignalStatistics::measure (int channel, float clipped, float output)
{
    auto& w = windows[channel];
    if (w.count == 0)
        w.start = paired[channel];
    ++paired[channel];
    w.clipped = juce::jmax (w.clipped, std::abs (clipped));
    w.output = juce::jmax (w.output, std::abs (output));
    if (++w.count == window)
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

        if (! stats.reductionByColumn.empty())
        {
            const auto columns = (juce::int64) stats.reductionByColumn.size();
            auto& column = stats.reductionByColumn[(size_t) juce::jmin (columns - 1, w.start * columns / expectedFrames)];
            column = juce::jmax (column, (float) db);
        }
    }
    w = {};
}
