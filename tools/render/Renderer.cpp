/*
 * Streams audio through a hosted plug-in and measures it. renderThroughPlugin prepares the plug-in
 * on the message thread, reads the file block by block, and runs each block through processBlock.
 * It pairs each output sample with the input sample one reported latency earlier, kept per channel
 * in a DryQueue. From these pairs it accumulates peaks, sums of squares, clip counts,
 * per-millisecond reduction windows and envelope columns, and hands the aligned output to the
 * taps. onMessageThread routes plug-in lifecycle calls to the message thread. WaveformEnvelope and
 * RenderStats turn the gathered values into reduction in dB and RMS.
 */
#include "Renderer.h"

#include "AtomicOutput.h"
#include "CommandLine.h"
#include "LoudnessMeter.h"
#include "OutputFile.h"

#include <cmath>

namespace
{
    // The input samples still waiting for the output samples that the latency holds back.
    class DryQueue
    {
    public:
        // Appends a block's samples. The render loop pops exactly one value per aligned output
        // sample, n in total per channel, matching what it pushed.
        void push (const float* samples, int n) { data.insert (data.end(), samples, samples + n); }

        float pop()
        {
            const float v = data[head++];
            // Compacts once more than 65536 values have been consumed and they make up over half
            // the vector, so the erase cost is spread over many pops.
            if (head > 65536 && head * 2 > data.size())
            {
                data.erase (data.begin(), data.begin() + (std::ptrdiff_t) head);
                head = 0;
            }
            return v;
        }

    private:
        std::vector<float> data;
        size_t head = 0;
    };

    // Reduction of output against the clipped input, measured on peaks over short windows so that
    // it reads the same at the host rate (where output = clipped x gain) and at x4 (filtered).
    class ReductionMeter
    {
    public:
        // A window is 1 ms of samples, at least one. At 48 kHz it is 48 samples.
        explicit ReductionMeter (double sampleRate) : window (juce::jmax (1, juce::roundToInt (sampleRate * 0.001))) {}

        // Keeps the running peaks of one channel's window and closes the window once it has seen
        // `window` samples.
        void add (int channel, float clipped, float output, RenderStats& stats)
        {
            auto& w = windows[channel];
            w.clipped = juce::jmax (w.clipped, std::abs (clipped));
            w.output = juce::jmax (w.output, std::abs (output));
            if (++w.count == window)
                close (w, stats);
        }

        // Closes any partial window left at the end of the file.
        void finish (RenderStats& stats)
        {
            for (auto& w : windows)
                if (w.count > 0)
                    close (w, stats);
        }

        // Below -60 dBFS there is nothing the clipper acts on; such windows are not counted.
        static constexpr float signalFloor = 0.001f;

    private:
        struct Window
        {
            float clipped = 0.0f, output = 0.0f;
            int count = 0;
        };

        static void close (Window& w, RenderStats& stats)
        {
            if (w.clipped > signalFloor)
            {
                // Reduction is the ratio of peaks in dB, floored at 0, with the output floored at
                // 1e-9 to avoid division by zero. For example, a clipped peak of 1.0 and an output
                // peak of 0.5 give about 6.02 dB.
                const double db = juce::jmax (0.0, 20.0 * std::log10 ((double) w.clipped / juce::jmax ((double) w.output, 1.0e-9)));
                stats.maxReductionDb = juce::jmax (stats.maxReductionDb, db);
                stats.sumReductionDb += db;
                ++stats.reductionWindows;
            }
            // Resets the peaks and count for the next window.
            w = {};
        }

        int window;
        Window windows[2];
    };
}

void onMessageThread (const std::function<void()>& call)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // With no MessageManager, or when already on the message thread, the call runs directly.
    // Otherwise it is posted to the message thread, and JUCE blocks this thread until it has run.
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        call();
        return;
    }
    messageManager->callFunctionOnMessageThread ([] (void* c) -> void*
                                                 {
                                                     (*static_cast<const std::function<void()>*> (c))();
                                                     return nullptr;
                                                 },
                                                 const_cast<std::function<void()>*> (&call));
}

//==============================================================================
WaveformEnvelope::WaveformEnvelope (int c)
    : columns (c),
      inputMin ((size_t) c, 0.0f), inputMax ((size_t) c, 0.0f),
      outputMin ((size_t) c, 0.0f), outputMax ((size_t) c, 0.0f),
      filled ((size_t) c, false)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        clippedPeak[ch].assign ((size_t) c, 0.0f);
        outputPeak[ch].assign ((size_t) c, 0.0f);
    }
}

float WaveformEnvelope::reductionDb (int column) const
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto c = clippedPeak[ch][(size_t) column];
        const auto y = outputPeak[ch][(size_t) column];
        // Channels whose clipped peak is at or below 0.001 contribute nothing, so a silent column
        // reads 0 dB.
        if (c > 0.001f)
            worst = juce::jmax (worst, 20.0f * std::log10 (c / juce::jmax (y, 1.0e-9f)));
    }
    return worst;
}

double RenderStats::inputRms() const
{
    // The sum covers both channels, so it is divided by twice the frame count. A mono file is read
    // into both channels.
    return length > 0 ? std::sqrt (inputSumSquares / (2.0 * (double) length)) : 0.0;
}

double RenderStats::outputRms() const
{
    return length > 0 ? std::sqrt (outputSumSquares / (2.0 * (double) length)) : 0.0;
}

//==============================================================================
RenderStats renderThroughPlugin (juce::AudioFormatReader& reader,
                                 juce::AudioPluginInstance& plugin,
                                 int blockSize,
                                 float inputGain,
                                 const RenderTaps& taps)
{
    auto* const envelope = taps.envelope;
    RenderStats stats;
    stats.sampleRate = reader.sampleRate;
    stats.length = reader.lengthInSamples;

    // prepareToPlay and getLatencySamples run on the message thread, where the hosting takes the
    // reported latency.
    int reportedLatency = 0;
    onMessageThread ([&]
    {
        plugin.setNonRealtime (true);
        plugin.prepareToPlay (reader.sampleRate, blockSize);
        reportedLatency = plugin.getLatencySamples();
    });

    // Deactivated however the render ends: a later render must find the plug-in inactive, so that
    // activating it clears what this one left in its state.
    struct Deactivate
    {
        juce::AudioPluginInstance& p;
        // releaseResources also runs from the destructor during exception unwinding, so an error
        // or interruption still leaves the plug-in inactive.
        ~Deactivate() { onMessageThread ([this] { p.releaseResources(); }); }
    } deactivate { plugin };

    if (plugin.getTotalNumInputChannels() != 2 || plugin.getTotalNumOutputChannels() != 2)
        throw RenderError ("the plug-in did not accept stereo in and out (got "
                           + juce::String (plugin.getTotalNumInputChannels()) + " in, "
                           + juce::String (plugin.getTotalNumOutputChannels()) + " out)");

    // A negative reported latency is treated as none.
    stats.latency = juce::jmax (0, reportedLatency);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const juce::int64 n = stats.length;
    // The extra `latency` samples of silence flush the plug-in's delayed output, so the aligned
    // output has exactly n frames.
    const juce::int64 total = n + stats.latency;

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    DryQueue dry[2];
    ReductionMeter reduction (reader.sampleRate);

    for (juce::int64 pos = 0; pos < total; pos += blockSize)
    {
        throwIfInterrupted();
        if (taps.progress)
            taps.progress ((double) pos / (double) total);

        const int count = (int) juce::jmin ((juce::int64) blockSize, total - pos);
        // Shrinks the buffer for the short last block without reallocating.
        buffer.setSize (2, count, false, false, true);
        // Cleared so that the part past the end of the file is fed as silence.
        buffer.clear();

        // Input for this block, then silence once the file has ended (to flush the latency).
        if (pos < n)
        {
            const int fromFile = (int) juce::jmin ((juce::int64) count, n - pos);
            // A mono reader fills both channels of a stereo buffer.
            if (! reader.read (&buffer, 0, fromFile, pos, true, true))
                throw RenderError ("cannot read the input at sample " + juce::String (pos) + ": the file is damaged or truncated");
            for (int ch = 0; ch < 2; ++ch)
                dry[ch].push (buffer.getReadPointer (ch), fromFile);
            if (taps.inputMeter != nullptr)
                taps.inputMeter->add (buffer.getReadPointer (0), buffer.getReadPointer (1), fromFile);
        }

        plugin.processBlock (buffer, midi);
        midi.clear();

        // Output sample pos + k belongs to input sample pos + k - latency.
        const int first = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, (juce::int64) stats.latency - pos);
        if (first >= count)
            continue;

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* out = buffer.getReadPointer (ch);
            for (int k = first; k < count; ++k)
            {
                const juce::int64 index = pos + k - stats.latency;
                const float x = dry[ch].pop();
                const float y = out[k];
                // The input gain is applied only to this copy, which serves as the clipped
                // reference for clip counts and reduction.
                const float amplified = x * inputGain;
                const float clipped = juce::jlimit (-1.0f, 1.0f, amplified);

                stats.inputPeak = juce::jmax (stats.inputPeak, std::abs (x));
                stats.outputPeak = juce::jmax (stats.outputPeak, std::abs (y));
                stats.inputSumSquares += (double) x * (double) x;
                stats.outputSumSquares += (double) y * (double) y;
                // Counts each channel's value separately, so a stereo frame can add 2.
                if (std::abs (amplified) > 1.0f)
                    ++stats.clippedSamples;
                reduction.add (ch, clipped, y, stats);

                if (envelope != nullptr)
                {
                    // Maps index 0..n-1 onto columns 0..columns-1. For example, with 1000 columns
                    // and n = 1,000,000, index 999,999 lands in column 999.
                    const auto col = (size_t) ((index * envelope->columns) / n);
                    auto& e = *envelope;
                    // The first sample of a column seeds its min and max, so the zero-initialised
                    // values don't pull the envelope toward 0.
                    if (! e.filled[col])
                    {
                        e.filled[col] = true;
                        e.inputMin[col] = e.inputMax[col] = x;
                        e.outputMin[col] = e.outputMax[col] = y;
                    }
                    e.inputMin[col] = juce::jmin (e.inputMin[col], x);
                    e.inputMax[col] = juce::jmax (e.inputMax[col], x);
                    e.outputMin[col] = juce::jmin (e.outputMin[col], y);
                    e.outputMax[col] = juce::jmax (e.outputMax[col], y);
                    e.clippedPeak[ch][col] = juce::jmax (e.clippedPeak[ch][col], std::abs (clipped));
                    e.outputPeak[ch][col] = juce::jmax (e.outputPeak[ch][col], std::abs (y));
                }
            }
        }

        if (taps.outputMeter != nullptr)
            taps.outputMeter->add (buffer.getReadPointer (0, first), buffer.getReadPointer (1, first), count - first);
        if (taps.output != nullptr)
            taps.output->write (buffer, first, count - first);
    }

    // Closes the partial reduction windows before reporting 1.0.
    reduction.finish (stats);
    if (taps.progress)
        taps.progress (1.0);
    stats.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    return stats;
}
