/*
 * Measures a render's input and output peaks and sums of squares, and estimates how much the
 * plug-in took off by comparing a reference, run on the same input, with the plug-in's output.
 * process records the input statistics, queues the output and runs the reference in chunks;
 * runReference drops the reference's latency and pairs each reference sample with its queued
 * output sample; measure gathers the pairs into windows of about 1 ms per channel, and close turns
 * each window into a reduction in dB. finish flushes the reference with silence and closes partial
 * windows. trackColumns, called before the blocks, spreads reductions over columns.
 */
#include "measure/SignalStatistics.h"

#include <cmath>
#include <cstring>

namespace
{
    // The largest magnitude of `count` values and `start`, four at a time; a NaN is passed over,
    // as juce::jmax passes it over, so the order in which lanes meet does not matter.
    float largestMagnitude (const float* x, int count, float start)
    {
        using Floats4 = float __attribute__ ((vector_size (16)));
        using Ints4 = int __attribute__ ((vector_size (16)));
        // Every lane starts at `start`, so a count of zero returns `start` unchanged.
        Floats4 running = Floats4 {} + start;
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            Ints4 bits;
            std::memcpy (&bits, x + i, sizeof (bits));
            // Clearing the sign bit gives each magnitude without a branch.
            bits &= 0x7fffffff;
            Floats4 magnitude;
            std::memcpy (&magnitude, &bits, sizeof (magnitude));
            // A NaN magnitude compares false, so it never replaces the running value.
            running = running < magnitude ? magnitude : running;
        }
        float peak = start;
        for (int lane = 0; lane < 4; ++lane)
            peak = juce::jmax (peak, running[lane]);
        // The last count % 4 values, e.g. two of ten.
        for (; i < count; ++i)
            peak = juce::jmax (peak, std::abs (x[i]));
        return peak;
    }
}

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
    // Assigning resets any earlier columns to zero.
    stats.reductionByColumn.assign ((size_t) juce::jmax (1, columns), 0.0f);
    // At least 1, so the column index in close never divides by zero.
    expectedFrames = juce::jmax ((juce::int64) 1, frames);
}

void SignalStatistics::WrittenOutput::process (const AlignedBlock& block)
{
    stats.outputFrames += block.frames;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* y = block.output[ch];
        stats.outputPeak = largestMagnitude (y, block.frames, stats.outputPeak);
        double sum = stats.outputSumSquares;
        for (int k = 0; k < block.frames; ++k)
            sum += (double) y[k] * (double) y[k];
        stats.outputSumSquares = sum;
    }
}

void SignalStatistics::process (const AlignedBlock& block)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = block.input[ch];
        stats.inputPeak = largestMagnitude (x, block.frames, stats.inputPeak);
        double sum = stats.inputSumSquares;
        for (int k = 0; k < block.frames; ++k)
            sum += (double) x[k] * (double) x[k];
        stats.inputSumSquares = sum;
        // The output waits here because the reference lags the input by its latency.
        pendingOutput[ch].insert (pendingOutput[ch].end(), block.output[ch], block.output[ch] + block.frames);
    }
    stats.frames += block.frames;

    // Chunks no longer than the reference buffers, e.g. 1000 frames at 256: 256, 256, 256, 232.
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
        measure (ch, out[ch] + skip, pendingOutput[ch].data() + pendingHead, available);
    pendingHead += (size_t) available;

    // Compacting only past 4096 and more than half consumed keeps the erase from running every
    // block.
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
    // Runs until every queued output sample has a reference partner.
    while (pendingHead < pendingOutput[0].size())
        runReference (input, (int) juce::jmin ((size_t) maximumBlock, pendingOutput[0].size() - pendingHead));

    // Read after the flush, so it counts the reference's tail too.
    stats.clippedSamples = reference.clippedSamples();
    // A last window shorter than a millisecond still counts.
    for (auto& w : windows)
        if (w.count > 0)
            close (w);
}

void SignalStatistics::measure (int channel, const float* clipped, const float* output, int count)
{
    // A window at a time: its largest magnitudes on either side.
    auto& w = windows[channel];
    for (int done = 0; done < count;)
    {
        if (w.count == 0)
            w.start = paired[channel];
        // Only enough to fill the current window; the rest starts the next.
        const int n = juce::jmin (count - done, window - w.count);
        w.clipped = largestMagnitude (clipped + done, n, w.clipped);
        w.output = largestMagnitude (output + done, n, w.output);
        w.count += n;
        paired[channel] += n;
        done += n;
        if (w.count == window)
            close (w);
    }
}

void SignalStatistics::close (Window& w)
{
    // Quiet windows are dropped, but still reset below.
    if (w.clipped > signalFloor)
    {
        // Never negative, the output floored at 1e-9: reference 0.5, output 0.25 gives 6.02 dB.
        const double db = juce::jmax (0.0, 20.0 * std::log10 ((double) w.clipped / juce::jmax ((double) w.output, 1.0e-9)));
        stats.maxReductionDb = juce::jmax (stats.maxReductionDb, db);
        stats.sumReductionDb += db;
        ++stats.reductionWindows;

        if (! stats.reductionByColumn.empty())
        {
            const auto columns = (juce::int64) stats.reductionByColumn.size();
            // With 100 columns and 1,000,000 expected frames, a window starting at 123,456 lands
            // in column 12; frames past the expected length go to the last column.
            auto& column = stats.reductionByColumn[(size_t) juce::jmin (columns - 1, w.start * columns / expectedFrames)];
            column = juce::jmax (column, (float) db);
        }
    }
    w = {};
}
