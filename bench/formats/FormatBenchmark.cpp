// The cost per frame of the same build as a host meets it: the VST3 through JUCE's VST3 hosting
// (processBlock of the hosted instance) and the LV2 through lilv (run of the instance, with an empty
// event sequence each block), stereo, 48 kHz, 512-frame blocks, rounds of 32 blocks, x4 off and on.
// The VST3's buffers are refilled from the input with the timer paused (it works in place); the LV2
// reads its input ports and writes its output ports, so its own copy in and out is in its figure.
// The summary prints ns per frame of both and their ratio; nothing passes or fails.
#include "Lv2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 32;
    constexpr int frames = blockSize * numBlocks;

    std::vector<std::vector<float>> programInput()
    {
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 0.25f); // about -12 dBFS RMS, peaks clipped
        std::vector<std::vector<float>> in (2, std::vector<float> (frames));
        for (auto& channel : in)
            for (auto& v : channel)
                v = noise (random);
        return in;
    }

    // Seconds per frame (the summary shows nanoseconds).
    void record (benchmark::State& state)
    {
        state.counters["ns_per_frame"] = benchmark::Counter ((double) frames * (double) state.iterations(),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void vst3 (benchmark::State& state, bool x4)
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, SORV_BUNDLE_PATH);
        juce::String error;
        auto plugin = types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        if (plugin == nullptr)
        {
            state.SkipWithError ("no VST3 instance");
            return;
        }
        plugin->getParameters()[5]->setValueNotifyingHost (x4 ? 1.0f : 0.0f);
        plugin->prepareToPlay (sampleRate, blockSize);

        const auto in = programInput();
        juce::AudioBuffer<float> buffer (2, frames);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            state.PauseTiming();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, in[(size_t) ch].data(), frames);
            state.ResumeTiming();

            for (int b = 0; b < numBlocks; ++b)
            {
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
                plugin->processBlock (block, midi);
            }
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        record (state);
        plugin->releaseResources();
    }

    void lv2 (benchmark::State& state, bool x4)
    {
        lv2host::World world;
        if (world.plugin() == nullptr)
        {
            state.SkipWithError ("no LV2 plug-in");
            return;
        }
        lv2host::Instance plugin (world, sampleRate, blockSize);
        const auto in = programInput();
        std::vector<std::vector<float>> out (2, std::vector<float> (frames));
        plugin.set ("os4", x4 ? 1.0f : 0.0f);

        for (auto _ : state)
        {
            for (int b = 0; b < numBlocks; ++b)
            {
                const float* inputs[] { in[0].data() + b * blockSize, in[1].data() + b * blockSize };
                float* outputs[] { out[0].data() + b * blockSize, out[1].data() + b * blockSize };
                plugin.run (inputs, outputs, blockSize);
            }
            benchmark::DoNotOptimize (out[0].data());
        }
        record (state);
    }

    // Prints ns per frame of each format and the LV2's cost relative to the VST3's.
    class Summary final : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            // With repetitions, the mean comes after the runs it summarises and stands for them.
            for (const auto& run : runs)
                if ((run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") && run.counters.count ("ns_per_frame") != 0)
                    nsPerFrame[run.run_name.str()] = run.counters.at ("ns_per_frame").value * 1e9;
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            std::printf ("\nper frame (ns)      VST3       LV2    LV2/VST3\n");
            for (const auto* mode : { "host rate", "x4" })
            {
                const auto suffix = std::string (mode) == "x4" ? "/x4" : "/hostRate";
                const auto v = nsPerFrame[std::string ("vst3") + suffix];
                const auto l = nsPerFrame[std::string ("lv2") + suffix];
                std::printf ("%-12s %10.3f %9.3f %10.3f\n", mode, v, l, v > 0 ? l / v : 0.0);
            }
        }

    private:
        std::map<std::string, double> nsPerFrame;
    };
}

BENCHMARK_CAPTURE (vst3, hostRate, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (lv2, hostRate, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (vst3, x4, true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (lv2, x4, true)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks (&summary);
    benchmark::Shutdown();
    return 0;
}
