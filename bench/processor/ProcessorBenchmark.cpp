// processBlock of the real processor, stereo, 48 kHz, 512-frame blocks, beside the floors it is
// judged against, all measured in one run on the same input buffers:
//   copy + clamp      FloatVectorOperations::clip from the input into the block: memory speed
//   recurrences       only the core's two serial recurrences per channel: the dependency chain
//   oversampler       x4 up, down and the final limit with no core in between
//   block load        only bringing the input block into the working buffer, which the processBlock
//                     figures include
// Every variant starts by bringing a fresh input block into its working buffer, as processBlock works
// in place. The summary prints ns per frame and the ratios that matter; nothing passes or fails.
#include "MorvaneAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 64; // 256 KiB of input per signal: cache-resident, as a host's buffers are

    enum class Signal { program, loudNoise };

    const char* signalName (Signal s) { return s == Signal::program ? "program-12dB" : "noise+10dB"; }

    // (a) a -12 dBFS peak mix of three sines and noise that never clips;
    // (b) uniform noise at +10 dBFS RMS, which clips in about four samples out of five.
    const juce::AudioBuffer<float>& input (Signal s)
    {
        static const auto make = [] (Signal which)
        {
            juce::AudioBuffer<float> b (2, blockSize * numBlocks);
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

    // Brings input block k into `work`, the step every variant starts with.
    void loadBlock (juce::AudioBuffer<float>& work, Signal s, int k)
    {
        const auto& in = input (s);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (work.getWritePointer (ch), in.getReadPointer (ch, k * blockSize), blockSize);
    }

    void finish (benchmark::State& state)
    {
        state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
        state.counters["ns/frame"] = benchmark::Counter ((double) blockSize, benchmark::Counter::kIsIterationInvariantRate
                                                                              | benchmark::Counter::kInvert);
    }

    //==============================================================================
    void copyClampFloor (benchmark::State& state, Signal s)
    {
        const auto& in = input (s);
        juce::AudioBuffer<float> work (2, blockSize);
        int k = 0;
        for (auto _ : state)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::clip (work.getWritePointer (ch), in.getReadPointer (ch, k * blockSize), -1.0f, 1.0f, blockSize);
            benchmark::DoNotOptimize (work.getWritePointer (0));
            benchmark::ClobberMemory();
            k = (k + 1) % numBlocks;
        }
        finish (state);
    }

    // y = ((y + r) - x) x c and g = (g - t) x c + t for both channels, with the loads and the store
    // that the core cannot avoid either, and nothing else.
    void recurrenceFloor (benchmark::State& state, Signal s)
    {
        const auto& in = input (s);
        juce::AudioBuffer<float> work (2, blockSize);
        const auto coeffs = clipper::computeCoeffs ((float) sampleRate, 2000.0f);
        const float c = coeffs.hpfCoeff, a = coeffs.attackCoeff;
        float yL = 0.0f, yR = 0.0f, gL = 1.0f, gR = 1.0f, xL = 0.0f, xR = 0.0f;
        int k = 0;
        for (auto _ : state)
        {
            const float* inL = in.getReadPointer (0, k * blockSize);
            const float* inR = in.getReadPointer (1, k * blockSize);
            float* outL = work.getWritePointer (0);
            float* outR = work.getWritePointer (1);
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
            benchmark::ClobberMemory();
            k = (k + 1) % numBlocks;
        }
        finish (state);
    }

    // Only the step every variant starts with: what processBlock's figures carry besides processBlock.
    void blockLoadAlone (benchmark::State& state, Signal s)
    {
        juce::AudioBuffer<float> work (2, blockSize);
        int k = 0;
        for (auto _ : state)
        {
            loadBlock (work, s, k);
            benchmark::DoNotOptimize (work.getWritePointer (0));
            benchmark::ClobberMemory();
            k = (k + 1) % numBlocks;
        }
        finish (state);
    }

    void oversamplerAlone (benchmark::State& state, Signal s)
    {
        juce::dsp::Oversampling<float> os (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        os.initProcessing (blockSize);
        juce::AudioBuffer<float> work (2, blockSize);
        int k = 0;
        for (auto _ : state)
        {
            loadBlock (work, s, k);
            juce::dsp::AudioBlock<float> block (work);
            auto up = os.processSamplesUp (block);
            benchmark::DoNotOptimize (up.getChannelPointer (0));
            os.processSamplesDown (block);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::clip (work.getWritePointer (ch), work.getReadPointer (ch), -1.0f, 1.0f, blockSize);
            benchmark::ClobberMemory();
            k = (k + 1) % numBlocks;
        }
        finish (state);
    }

    void processBlock (benchmark::State& state, Signal s, bool os4)
    {
        MorvaneAudioProcessor p;
        p.prepareToPlay (sampleRate, blockSize);
        auto* os4Param = p.apvts.getParameter ("os4");
        os4Param->setValueNotifyingHost (os4 ? 1.0f : 0.0f);

        juce::AudioBuffer<float> work (2, blockSize);
        juce::MidiBuffer midi;
        for (int k = 0; k < numBlocks; ++k) // one pass to settle the sidechain and the scope
        {
            loadBlock (work, s, k);
            p.processBlock (work, midi);
        }

        int k = 0;
        for (auto _ : state)
        {
            loadBlock (work, s, k);
            p.processBlock (work, midi);
            benchmark::ClobberMemory();
            k = (k + 1) % numBlocks;
        }
        finish (state);
    }

    //==============================================================================
    // Keeps the median time of every benchmark for the summary.
    class SummaryReporter final : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                    nsPerFrame[run.run_name.function_name] = run.GetAdjustedCPUTime() / blockSize; // ns; CPU time, so a busy machine preempting the run does not count
        }

        void printSummary() const
        {
            const auto get = [this] (const std::string& name)
            {
                const auto it = nsPerFrame.find (name);
                return it == nsPerFrame.end() ? std::nan ("") : it->second;
            };
            const auto line = [&] (const char* label, const std::string& subject, const std::string& floor, double target)
            {
                const double a = get (subject), b = get (floor);
                std::printf ("%-52s %8.3f ns/frame  vs %8.3f ns/frame  ratio %5.2f  (target <= %.2f%s)\n", label, a, b, a / b,
                             target, a / b <= target ? "" : ", MISSED");
            };

            std::printf ("\nSummary (median CPU time of the repetitions, stereo 48 kHz, 512-frame blocks)\n");
            line ("(a) processBlock, program -12 dBFS / copy+clamp", "processBlock/program-12dB/host", "copyClamp/program-12dB", 2.0);
            line ("(b) processBlock, noise +10 dBFS / recurrences", "processBlock/noise+10dB/host", "recurrences/noise+10dB", 1.5);
            line ("(c) processBlock x4, noise +10 dBFS / oversampler", "processBlock/noise+10dB/x4", "oversampler/noise+10dB", 1.25);
            std::printf ("context: (a) less its block load %.3f ns/frame, ratio %.2f\n",
                         get ("processBlock/program-12dB/host") - get ("blockLoad/program-12dB"),
                         (get ("processBlock/program-12dB/host") - get ("blockLoad/program-12dB")) / get ("copyClamp/program-12dB"));
            std::printf ("context: (b) against copy+clamp %.2f, (c) against the x4 recurrences %.2f\n",
                         get ("processBlock/noise+10dB/host") / get ("copyClamp/noise+10dB"),
                         get ("processBlock/noise+10dB/x4") / (get ("oversampler/noise+10dB") + 4.0 * get ("recurrences/noise+10dB")));
        }

    private:
        std::map<std::string, double> nsPerFrame;
    };
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime; // the parameter state runs a timer

    const auto add = [] (const std::string& name, auto&&... args)
    {
        benchmark::RegisterBenchmark (name.c_str(), args...)->Repetitions (5)->DisplayAggregatesOnly (true)->MinTime (0.2);
    };
    for (Signal s : { Signal::program, Signal::loudNoise })
    {
        const std::string name = signalName (s);
        add ("copyClamp/" + name, copyClampFloor, s);
        add ("recurrences/" + name, recurrenceFloor, s);
        add ("oversampler/" + name, oversamplerAlone, s);
        add ("blockLoad/" + name, blockLoadAlone, s);
        add ("processBlock/" + name + "/host", processBlock, s, false);
        add ("processBlock/" + name + "/x4", processBlock, s, true);
    }

    benchmark::Initialize (&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
