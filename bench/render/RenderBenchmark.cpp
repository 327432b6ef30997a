// What measuring loudness (EBU R128 integrated, range, momentary, short-term) and true peak on
// input and output adds to a render, the meters on their own threads as the render command runs
// them. Each iteration renders one minute of stereo programme at
// 48 kHz through the built bundle into a 24-bit dithered WAV, exactly as the render command does,
// once without the meters and once with them, at the host rate and at x4. The summary prints the
// fastest repetition of each and the overhead in percent of the render without meters; nothing
// passes or fails.
#include "convert/OpenInput.h"
#include "audio/OutputFile.h"
#include "engine/Renderer.h"
#include "host/HostedPlugin.h"
#include "measure/LoudnessMeter.h"
#include "measure/MeterThread.h"
#include "measure/TruePeakMeter.h"

#include "InterleavedRun.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    double programmeSeconds = 60.0;
    juce::File programmeFile;
    std::unique_ptr<HostedPlugin> plugin;
    juce::File scratch;

    // Thumps, a bass tone and bright noise, peaking over full scale so the clipper has work to do.
    void writeProgramme (const juce::File& file, double seconds)
    {
        const int length = (int) (seconds * rate);
        juce::AudioBuffer<float> b (2, length);
        juce::Random random (3);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const double beat = std::fmod (t, 0.5);
            const double kick = 1.6 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * beat) * std::exp (-beat / 0.08);
            const double bass = 0.4 * std::sin (juce::MathConstants<double>::twoPi * 82.4 * t);
            const double hat = (random.nextDouble() * 2.0 - 1.0) * std::exp (-std::fmod (t, 0.125) / 0.02) * 0.4;
            b.setSample (0, i, (float) (kick + bass + hat));
            b.setSample (1, i, (float) (0.9 * kick + bass - hat));
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (b, 0, length);
    }

    void render (benchmark::State& state, bool measure, bool os4)
    {
        plugin->setParameter ("os4", os4 ? "on" : "off");
        auto input = openInput (programmeFile);
        for (auto _ : state)
        {
            OutputFile out (scratch, rate, OutputFormat {}, input->lengthInFrames()); // never committed: deleted at the end
            std::vector<RenderTap*> taps { &out };
            std::optional<LoudnessMeter> in, outMeter;
            std::optional<MeterThread> inTap, outTap;
            if (measure)
            {
                in.emplace (rate, LoudnessMeter::Scope::everything);
                outMeter.emplace (rate, LoudnessMeter::Scope::everything);
                taps.push_back (&inTap.emplace (*in, MeterThread::Side::input));
                taps.push_back (&outTap.emplace (*outMeter, MeterThread::Side::output));
            }
            benchmark::DoNotOptimize (renderThroughPlugin (*input, plugin->instance(), blockSize, taps));
            if (measure)
            {
                benchmark::DoNotOptimize (in->stats());
                benchmark::DoNotOptimize (outMeter->stats());
            }
        }
        state.counters["x_real_time"] = benchmark::Counter (programmeSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    }

    // The true-peak meter alone on clipped programme, as the clipper leaves it without
    // oversampling: its first pass costs per sample, its rebuild per crest that could be the
    // loudest (crests: glanced at; climbed: climbed on the longest filter).
    void truePeak (benchmark::State& state, double sampleRate)
    {
        const int length = (int) (10.0 * sampleRate);
        std::vector<float> left ((size_t) length), right ((size_t) length);
        juce::Random random (7);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate, beat = std::fmod (t, 0.5);
            const double kick = 1.6 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * beat) * std::exp (-beat / 0.08);
            const double hat = (random.nextDouble() * 2.0 - 1.0) * std::exp (-std::fmod (t, 0.125) / 0.02) * 0.4;
            left[(size_t) i] = juce::jlimit (-1.0f, 1.0f, (float) (2.0 * (kick + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 82.4 * t) + hat)));
            right[(size_t) i] = juce::jlimit (-1.0f, 1.0f, (float) (2.0 * (0.9 * kick - hat)));
        }
        juce::int64 crests = 0, climbed = 0;
        for (auto _ : state)
        {
            TruePeakMeter meter;
            for (int at = 0; at < length; at += blockSize)
                meter.add (left.data() + at, right.data() + at, juce::jmin (blockSize, length - at));
            benchmark::DoNotOptimize (meter.truePeak());
            crests = meter.crestsRebuilt();
            climbed = meter.crestsClimbed();
        }
        state.counters["ns_per_frame"] = benchmark::Counter ((double) length * (double) state.iterations(),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["crests_per_s"] = (double) crests / 10.0;
        state.counters["climbed_per_s"] = (double) climbed / 10.0;
    }

    // The fastest repetition of each: other tenants of a shared machine only ever add time.
    class SummaryReporter final : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                    seconds[run.run_name.function_name] = run.GetAdjustedRealTime() * 1.0e-3; // reported in ms
        }

        void printSummary() const
        {
            std::printf ("\nSummary (fastest repetition, wall time; %.0f s of stereo 48 kHz into a 24-bit WAV)\n", programmeSeconds);
            for (const auto* mode : { "host", "x4" })
            {
                const auto plain = seconds.find (std::string ("render/") + mode + "/without-meters");
                const auto metered = seconds.find (std::string ("render/") + mode + "/with-meters");
                if (plain == seconds.end() || metered == seconds.end())
                    continue;
                std::printf ("%-5s render %.3f s, with loudness and true peak of input and output %.3f s: measuring adds %.1f %%\n",
                             mode, plain->second, metered->second, 100.0 * (metered->second / plain->second - 1.0));
            }
        }

    private:
        std::map<std::string, double> seconds;
    };
}

int main (int argc, char** argv)
{
    const bool quick = benchsupport::parseArguments (argc, argv); // first: --help exits from inside it
    const juce::ScopedJuceInitialiser_GUI juceRuntime; // VST3 modules are created on the message thread

    programmeSeconds = quick ? 2.0 : 60.0;
    programmeFile = juce::File::createTempFile (".wav");
    writeProgramme (programmeFile, programmeSeconds);
    plugin = std::make_unique<HostedPlugin> (juce::File (SORV_RENDER_BUNDLE), rate, blockSize);
    scratch = juce::File::createTempFile (".wav");

    for (const double truePeakRate : { 44100.0, 96000.0, 192000.0 })
        benchmark::RegisterBenchmark (("truepeak/" + std::to_string ((int) truePeakRate)).c_str(), truePeak, truePeakRate)
            ->Unit (benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations (1)
            ->Repetitions (quick ? 2 : 5)
            ->ComputeStatistics ("min", benchsupport::fastest)
            ->DisplayAggregatesOnly (true);

    for (const bool os4 : { false, true })
        for (const bool measure : { false, true })
            benchmark::RegisterBenchmark ((std::string ("render/") + (os4 ? "x4" : "host") + (measure ? "/with-meters" : "/without-meters")).c_str(),
                                          render, measure, os4)
                ->Unit (benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations (1)
                ->Repetitions (quick ? 2 : 7)
                ->ComputeStatistics ("min", benchsupport::fastest)
                ->DisplayAggregatesOnly (true);

    SummaryReporter reporter;
    benchsupport::runInterleaved (reporter);
    plugin.reset();
    programmeFile.deleteFile();
    return 0;
}
