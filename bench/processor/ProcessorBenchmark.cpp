// processBlock of the real processor, stereo, 48 kHz, 512-frame blocks, beside the floors it is
// judged against, all measured in one run on the same buffers:
//   copy + clamp      FloatVectorOperations::clip from the input into the host's buffers: memory speed
//   recurrences       only the core's two serial recurrences per channel: the dependency chain
//   oversampler       JUCE's x4 oversampler: up, down and the final limit with no core in between
//   halfBand          the same with the plug-in's vectorised oversampler, which processBlock runs
//   block load        only copying the input into the host's buffers: what the host does before
//                     every processBlock, and what the timings below leave out
// A round is 32 consecutive blocks. processBlock and the oversampler work in place, as a plug-in
// does on the buffers a host hands it: their buffers are filled from the input with the timer
// paused (unless the processing leaves the signal as it was), then the 32 blocks are processed with
// the timer running. The floors read the input and
// write the same buffers. The summary prints ns per frame and the ratios that matter; nothing
// passes or fails.
#include "MorvaneAudioProcessor.h"

#include "InterleavedRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 32; // 128 KiB of input per signal, as much of the host's buffers: well inside the L2 cache

    enum class Signal { program, loudNoise };

    const char* signalName (Signal s) { return s == Signal::program ? "program-12dB" : "noise+10dB"; }

    // Page-aligned floats. The input and the host's buffers lie at the same offsets within a page, so
    // that no copy from one to the other stalls on a store that only seems to overlap a later load
    // (the processor compares the low 12 bits of the addresses first): the floors are then the best
    // the memory can do, whatever the heap hands out.
    class PageAlignedFloats
    {
    public:
        explicit PageAlignedFloats (size_t count)
            : data (static_cast<float*> (std::aligned_alloc (pageSize, (count * sizeof (float) + pageSize - 1) / pageSize * pageSize)))
        {
            std::fill (data, data + count, 0.0f);
        }
        ~PageAlignedFloats() { std::free (data); }
        PageAlignedFloats (const PageAlignedFloats&) = delete;
        PageAlignedFloats& operator= (const PageAlignedFloats&) = delete;

        float* get (size_t offset) const { return data + offset; }

    private:
        static constexpr size_t pageSize = 4096;
        float* data;
    };

    // (a) a -12 dBFS peak mix of three sines and noise that never clips;
    // (b) uniform noise at +10 dBFS RMS, which clips in about four samples out of five.
    const juce::AudioBuffer<float>& input (Signal s)
    {
        static const auto make = [] (Signal which)
        {
            constexpr int length = blockSize * numBlocks;
            static PageAlignedFloats storage[2] { PageAlignedFloats (2 * length), PageAlignedFloats (2 * length) };
            float* channels[2] { storage[(int) which].get (0), storage[(int) which].get (length) };
            juce::AudioBuffer<float> b (channels, 2, length);
            std::mt19937 rng (which == Signal::program ? 1u : 2u);
            std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < b.getNumSamples(); ++i)
                {
                    const double t = i / sampleRate;
                    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
                    b.setSample (ch, i, which == Signal::program
                                          ? (float) (std::sin (twoPi * 110.0 * t + ch) + 0.6 * std::sin (twoPi * 440.0 * t)
                                                     + 0.3 * std::sin (twoPi * 1375.0 * t)) + 0.3f * uniform (rng)
                                          : std::sqrt (3.0f) * std::pow (10.0f, 10.0f / 20.0f) * uniform (rng));
                }
            }
            if (which == Signal::program)
                b.applyGain (std::pow (10.0f, -12.0f / 20.0f) / b.getMagnitude (0, b.getNumSamples()));
            return b;
        };
        static const juce::AudioBuffer<float> program = make (Signal::program), noise = make (Signal::loudNoise);
        return s == Signal::program ? program : noise;
    }

    // The host's buffers for one round of blocks: a stereo buffer for each block with its channels one
    // after the other, as a host built on JUCE keeps them.
    struct HostBuffers
    {
        PageAlignedFloats storage { (size_t) (2 * blockSize * numBlocks) };
        std::vector<juce::AudioBuffer<float>> blocks;

        HostBuffers()
        {
            for (int k = 0; k < numBlocks; ++k)
            {
                float* channels[2] { storage.get ((size_t) (2 * k * blockSize)), storage.get ((size_t) ((2 * k + 1) * blockSize)) };
                blocks.emplace_back (channels, 2, blockSize);
            }
        }

        juce::AudioBuffer<float>& block (int k) { return blocks[(size_t) k]; }
        float* channel (int ch, int k) { return blocks[(size_t) k].getWritePointer (ch); }

        float peak()
        {
            float m = 0.0f;
            for (auto& b : blocks)
                m = std::max (m, b.getMagnitude (0, blockSize));
            return m;
        }

        // What the host does before each processBlock: the input goes into its buffers.
        void fill (Signal s)
        {
            for (int k = 0; k < numBlocks; ++k)
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::copy (channel (ch, k), input (s).getReadPointer (ch, k * blockSize), blockSize);
        }
    };

    // Runs `perBlock` on every block of a round, with the host's fill before it outside the timing.
    template <typename PerBlock>
    void timeRounds (benchmark::State& state, HostBuffers& host, Signal s, bool refill, PerBlock&& perBlock)
    {
        for (auto _ : state)
        {
            if (refill)
            {
                state.PauseTiming();
                host.fill (s);
                state.ResumeTiming();
            }
            for (int k = 0; k < numBlocks; ++k)
                perBlock (k);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed ((int64_t) state.iterations() * blockSize * numBlocks);
        state.counters["ns/frame"] = benchmark::Counter ((double) blockSize * numBlocks,
                                                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    //==============================================================================
    void copyClampFloor (benchmark::State& state, Signal s)
    {
        const auto& in = input (s);
        HostBuffers host;
        timeRounds (state, host, s, false, [&] (int k)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::clip (host.channel (ch, k), in.getReadPointer (ch, k * blockSize), -1.0f, 1.0f, blockSize);
        });
    }

    // y = ((y + r) - x) x c and g = (g - t) x c + t for both channels, with the loads and the store
    // that the core cannot avoid either, and nothing else.
    void recurrenceFloor (benchmark::State& state, Signal s)
    {
        const auto& in = input (s);
        HostBuffers host;
        const auto coeffs = clipper::computeCoeffs ((float) sampleRate, 2000.0f);
        const float c = coeffs.hpfCoeff, a = coeffs.attackCoeff;
        float yL = 0.0f, yR = 0.0f, gL = 1.0f, gR = 1.0f, xL = 0.0f, xR = 0.0f;
        timeRounds (state, host, s, false, [&] (int k)
        {
            const float* inL = in.getReadPointer (0, k * blockSize);
            const float* inR = in.getReadPointer (1, k * blockSize);
            float* outL = host.channel (0, k);
            float* outR = host.channel (1, k);
            for (int i = 0; i < blockSize; ++i)
            {
                const float rL = inL[i], rR = inR[i];
                yL = ((yL + rL) - xL) * c;
                yR = ((yR + rR) - xR) * c;
                xL = rL;
                xR = rR;
                gL = (gL - rL) * a + rL;
                gR = (gR - rR) * a + rR;
                outL[i] = gL;
                outR[i] = gR;
            }
            benchmark::DoNotOptimize (yL);
            benchmark::DoNotOptimize (yR);
        });
    }

    // The host's fill on its own, timed: what the figures of processBlock leave out.
    void blockLoadAlone (benchmark::State& state, Signal s)
    {
        const auto& in = input (s);
        HostBuffers host;
        timeRounds (state, host, s, false, [&] (int k)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::copy (host.channel (ch, k), in.getReadPointer (ch, k * blockSize), blockSize);
        });
    }

    void oversamplerAlone (benchmark::State& state, Signal s)
    {
        juce::dsp::Oversampling<float> os (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        os.initProcessing (blockSize);
        HostBuffers host;
        timeRounds (state, host, s, true, [&] (int k)
        {
            auto& buffer = host.block (k);
            juce::dsp::AudioBlock<float> block (buffer);
            auto up = os.processSamplesUp (block);
            benchmark::DoNotOptimize (up.getChannelPointer (0));
            os.processSamplesDown (block);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::clip (buffer.getWritePointer (ch), buffer.getReadPointer (ch), -1.0f, 1.0f, blockSize);
        });
    }

    void halfBandAlone (benchmark::State& state, Signal s)
    {
        HalfBandOversampler os;
        os.prepare (blockSize);
        HostBuffers host;
        timeRounds (state, host, s, true, [&] (int k)
        {
            float* left = host.channel (0, k);
            float* right = host.channel (1, k);
            os.processUp (left, right, blockSize);
            benchmark::DoNotOptimize (os.upLeft());
            os.processDown (left, right, blockSize);
            for (float* ch : { left, right })
                juce::FloatVectorOperations::clip (ch, ch, -1.0f, 1.0f, blockSize);
        });
    }

    void processBlock (benchmark::State& state, Signal s, bool os4)
    {
        MorvaneAudioProcessor p;
        p.prepareToPlay (sampleRate, blockSize);
        auto* os4Param = p.apvts.getParameter ("os4");
        os4Param->setValueNotifyingHost (os4 ? 1.0f : 0.0f);

        HostBuffers host;
        juce::MidiBuffer midi;
        host.fill (s);
        for (int k = 0; k < numBlocks; ++k) // one round to settle the sidechain and the scope
            p.processBlock (host.block (k), midi);

        // At the host rate the unclipped program comes out as it went in, only delayed (unity gain, a
        // settled sidechain), so the buffers keep holding that program and need no refill: nothing
        // but processBlock is timed. Everything else changes the signal and is refilled every round.
        const bool passesUnchanged = s == Signal::program && ! os4;
        timeRounds (state, host, s, ! passesUnchanged, [&] (int k)
        {
            p.processBlock (host.block (k), midi);
        });

        if (passesUnchanged && host.peak() > input (s).getMagnitude (0, blockSize * numBlocks))
            state.SkipWithError ("the program did not pass unchanged");
    }

    //==============================================================================
    // Keeps the fastest and the median repetition of every benchmark for the summary. On a shared
    // machine the other tenants only ever add time, so the fastest repetition is the best estimate of
    // the code's own cost; the median shows how much the disturbance varies.
    class SummaryReporter final : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Aggregate && (run.aggregate_name == "min" || run.aggregate_name == "median"))
                    nsPerFrame[run.aggregate_name][run.run_name.function_name] = run.GetAdjustedCPUTime() / (blockSize * numBlocks); // ns; CPU time, so a busy machine preempting the run does not count
        }

        void printSummary() const
        {
            const auto get = [this] (const std::string& statistic, const std::string& name)
            {
                const auto figures = nsPerFrame.find (statistic);
                if (figures == nsPerFrame.end())
                    return std::nan ("");
                const auto it = figures->second.find (name);
                return it == figures->second.end() ? std::nan ("") : it->second;
            };
            const auto line = [&] (const char* label, const std::string& subject, const std::string& floor, double target)
            {
                const double a = get ("min", subject), b = get ("min", floor);
                std::printf ("%-52s %8.3f ns/frame  vs %8.3f ns/frame  ratio %5.2f  (target <= %.2f%s; medians: ratio %.2f)\n", label,
                             a, b, a / b, target, a / b <= target ? "" : ", MISSED", get ("median", subject) / get ("median", floor));
            };

            std::printf ("\nSummary (fastest repetition, CPU time; stereo 48 kHz, 512-frame blocks)\n");
            line ("(a) processBlock, program -12 dBFS / copy+clamp", "processBlock/program-12dB/host", "copyClamp/program-12dB", 2.0);
            line ("(b) processBlock, noise +10 dBFS / recurrences", "processBlock/noise+10dB/host", "recurrences/noise+10dB", 1.5);
            line ("(c) processBlock x4, noise +10 dBFS / JUCE's oversampler", "processBlock/noise+10dB/x4", "oversampler/noise+10dB", 0.5);
            std::printf ("context: the host's fill, left out of processBlock above: %.3f ns/frame (program), %.3f (noise)\n",
                         get ("min", "blockLoad/program-12dB"), get ("min", "blockLoad/noise+10dB"));
            std::printf ("context: (b) against copy+clamp %.2f, (c) against the vectorised oversampler plus the x4 recurrences %.2f\n",
                         get ("min", "processBlock/noise+10dB/host") / get ("min", "copyClamp/noise+10dB"),
                         get ("min", "processBlock/noise+10dB/x4")
                             / (get ("min", "halfBand/noise+10dB") + 4.0 * get ("min", "recurrences/noise+10dB")));
            std::printf ("context: the vectorised oversampler alone %.3f ns/frame, JUCE's %.3f: ratio %.2f\n",
                         get ("min", "halfBand/noise+10dB"), get ("min", "oversampler/noise+10dB"),
                         get ("min", "halfBand/noise+10dB") / get ("min", "oversampler/noise+10dB"));
            std::printf ("context: the clipper and the oversampler run their %s builds on this processor%s\n",
                         clipper::hasAvx2() ? "AVX2" : "SSE2",
                         X4Oversampler::juceSelected() ? "; processBlock runs JUCE's oversampler (SORVANDILUMETRIX_JUCE_OVERSAMPLER)" : "");
        }

    private:
        std::map<std::string, std::map<std::string, double>> nsPerFrame;
    };
}

int main (int argc, char** argv)
{
    const bool quick = benchsupport::parseArguments (argc, argv); // first: --help exits from inside it
    const juce::ScopedJuceInitialiser_GUI juceRuntime; // the parameter state runs a timer

    const auto add = [quick] (const std::string& name, auto&&... benchArgs)
    {
        benchmark::RegisterBenchmark (name.c_str(), benchArgs...)
            ->Repetitions (quick ? 2 : 9)
            ->ComputeStatistics ("min", benchsupport::fastest)
            ->DisplayAggregatesOnly (true)
            ->MinTime (quick ? 0.001 : 0.1);
    };
    for (Signal s : { Signal::program, Signal::loudNoise })
    {
        const std::string name = signalName (s);
        add ("copyClamp/" + name, copyClampFloor, s);
        add ("recurrences/" + name, recurrenceFloor, s);
        add ("oversampler/" + name, oversamplerAlone, s);
        add ("halfBand/" + name, halfBandAlone, s);
        add ("blockLoad/" + name, blockLoadAlone, s);
        add ("processBlock/" + name + "/host", processBlock, s, false);
        add ("processBlock/" + name + "/x4", processBlock, s, true);
    }

    SummaryReporter reporter;
    benchsupport::runInterleaved (reporter);
    return 0;
}
