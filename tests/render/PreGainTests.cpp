// Quiet and loud sources: where a loudness target needs more gain than the plug-in's Input Gain
// range holds, or less, a gain before the plug-in (the pre-gain) makes up the difference, and
// only there. First the rule on loudness curves of known shape (every "render" a lookup), then
// the command on a source at -38 LUFS, alone and as an album, and on one at +2 LUFS.
#include "RenderTestSupport.h"
#include "TruePeakReference.h"
#include "search/PreGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace render_test;

namespace
{
    // The plug-in as a curve of the drive (the source's loudness plus every gain before the clip):
    // linear while the clip does little, then bending over towards -4 LUFS.
    double clipped (double drive)
    {
        return drive < -12.0 ? drive : -4.0 - 8.0 * std::exp ((-12.0 - drive) / 8.0);
    }

    // Dense material: past -10 LUFS of drive the sidechain turns the signal down harder than the
    // gain adds, and the loudness falls again (a crest inside the range).
    double crested (double drive)
    {
        const double over = std::max (0.0, drive + 10.0);
        return drive - 0.05 * over * over;
    }
}

struct PreGainCase
{
    const char* name;
    double (*plugin) (double drive);
    double sourceLufs, target;
    bool preGain;           // a pre-gain is needed (and found), up or down
    const char* refusal;    // empty: the target is reached
};

class PreGainRule : public ::testing::TestWithParam<PreGainCase> {};

TEST_P (PreGainRule, RaisesOnlyWhereTheRangeFallsShort)
{
    const auto& c = GetParam();
    TargetSearch search;
    search.targetLufs = c.target;
    int renders = 0, inputMeasurements = 0;
    std::vector<double> preGainsTried;
    const auto render = [&] (double preGainDb, int step, std::optional<double>* inputLufs)
    {
        ++renders;
        if (inputLufs != nullptr)
        {
            ++inputMeasurements;
            *inputLufs = c.sourceLufs;
        }
        if (preGainsTried.empty() || ! juce::exactlyEqual (preGainsTried.back(), preGainDb))
            preGainsTried.push_back (preGainDb);
        return std::optional<double> (c.plugin (c.sourceLufs + preGainDb + search.gainAt (step)));
    };

    if (*c.refusal != 0)
    {
        try
        {
            pre_gain::search (search, render);
            FAIL() << "no refusal";
        }
        catch (const TargetOutOfReach& e)
        {
            EXPECT_NE (std::string (e.what()).find (c.refusal), std::string::npos) << e.what();
        }
        EXPECT_EQ (preGainsTried.size() > 1, c.preGain) << "pre-gains tried: " << preGainsTried.size();
        EXPECT_EQ (inputMeasurements, 1);
        return;
    }

    const auto result = pre_gain::search (search, render);
    std::cout << c.name << ": pre-gain " << result.preGainDb << " dB, input gain " << result.found.gainDb << " dB, "
              << result.found.loudnessLufs << " LUFS, " << renders << " renders" << std::endl;
    EXPECT_EQ (! juce::exactlyEqual (result.preGainDb, 0.0), c.preGain);
    EXPECT_EQ (result.preGainDb, preGainsTried.back());
    EXPECT_NEAR (result.found.loudnessLufs, c.target, search.toleranceLu);
    EXPECT_NEAR (c.plugin (c.sourceLufs + result.preGainDb + result.found.gainDb), result.found.loudnessLufs, 1.0e-9);
    EXPECT_GE (result.found.step, 0);
    EXPECT_LE (result.found.step, search.steps);
    // The target lands inside the range, not pinned to its top.
    EXPECT_LT (result.found.step, search.steps);
    EXPECT_GT (result.found.step, 0);
    EXPECT_EQ (result.found.renders, renders);
    EXPECT_EQ (inputMeasurements, 1);
    EXPECT_LE (renders, 20);
}

INSTANTIATE_TEST_SUITE_P (
    Curves, PreGainRule,
    ::testing::Values (PreGainCase { "WithinTheRange", clipped, -30.0, -14.0, false, "" },
                       // The top of the range reads -17.6 LUFS.
                       PreGainCase { "ShortOfTheRange", clipped, -41.6, -14.0, true, "" },
                       PreGainCase { "FarBelowTheRange", clipped, -60.0, -14.0, true, "" },
                       PreGainCase { "FarBelowALoudTarget", clipped, -60.0, -6.0, true, "" },
                       // The clip holds the loudness down at the top of the range: more gain would only clip harder.
                       PreGainCase { "PastWhatTheClipAllows", clipped, -20.0, -3.0, false, "give -44.0 LUFS to -5.1 LUFS" },
                       // The loudest lies inside the range.
                       PreGainCase { "AboveTheCrest", crested, -20.0, -4.5, false, "give -44.0 LUFS to -5.0 LUFS" },
                       // Short of the range at first, then short of what the clip allows: the
                       // refusal names the pre-gain it tried.
                       PreGainCase { "QuietAndPastWhatTheClipAllows", clipped, -45.0, -4.5, true, "before the plug-in)" },
                       // The bottom of the range reads -23.85 LUFS: a float file over full scale.
                       PreGainCase { "OverTheRange", clipped, 0.15, -24.0, true, "" },
                       PreGainCase { "FarOverTheRange", clipped, 0.15, -30.0, true, "" },
                       PreGainCase { "FarOverAQuietTarget", clipped, 10.0, -40.0, true, "" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
namespace
{
    // The test programme with a hand clap on every off-beat (noise dying away in 3 ms, its peaks
    // some 23 dB over the loudness, as an unmastered mix's), scaled to an integrated loudness of
    // `lufs`. At -38 LUFS the clipper takes the claps' tops from +14 dB of Input Gain on, and +24 dB
    // give -15 LUFS.
    juce::AudioBuffer<float> programmeAt (double lufs, double seconds, double rate)
    {
        auto b = programme (0.5f, seconds, rate);
        juce::Random random (11);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float clap = 3.0f * (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-std::fmod (i / rate + 0.25, 0.5) / 0.003);
            for (int ch = 0; ch < 2; ++ch)
                b.addSample (ch, i, clap);
        }
        Audio measured;
        measured.samples = b;
        measured.rate = rate;
        b.applyGain ((float) std::pow (10.0, (lufs - integratedLufs ({ measured })) / 20.0));
        return b;
    }

    double truePeakDbtp (const Audio& a)
    {
        const std::vector<float> left (a.samples.getReadPointer (0), a.samples.getReadPointer (0) + a.samples.getNumSamples());
        const std::vector<float> right (a.samples.getReadPointer (1), a.samples.getReadPointer (1) + a.samples.getNumSamples());
        return 20.0 * std::log10 (true_peak_reference::interpolated (left, right));
    }
}

// A source at -38 LUFS that was refused at -14 LUFS: its +24 dB of Input Gain reach -15 LUFS.
struct QuietCase
{
    const char* name;
    const char* ceiling; // empty: none
};

class RenderQuietSource : public ::testing::TestWithParam<QuietCase> {};

TEST_P (RenderQuietSource, ReachesTheTargetWithAPreGain)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    writeAudio (dir["quiet.wav"], programmeAt (-38.0, 6.0, 48000.0), 48000.0, 32);
    std::vector<std::string> args { dir.path ("quiet.wav"), dir.path ("out.wav"), "--target-lufs", "-14", "--json", dir.path ("report.json") };
    if (*c.ceiling != 0)
        args.insert (args.end(), { "--max-true-peak", c.ceiling });
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = readJson (dir["report.json"]);
    const auto& file = report["files"][0];
    const double preGain = file["pre_gain_db"], inputGain = file["input_gain_db"];
    const auto written = readAudio (dir["out.wav"]);
    const double lufs = integratedLufs ({ written });
    std::cout << c.name << ": input " << *reportValue (report, 0, "input_stats", "integrated_lufs") << " LUFS, pre-gain " << preGain
              << " dB, input gain " << inputGain << " dB, output " << lufs << " LUFS, " << (int) file["renders"] << " renders" << std::endl;
    EXPECT_NEAR (*reportValue (report, 0, "input_stats", "integrated_lufs"), -38.0, 0.05);
    EXPECT_NEAR (lufs, -14.0, 0.1);
    EXPECT_NEAR (*reportValue (report, 0, "output_stats", "integrated_lufs"), lufs, 0.01);
    EXPECT_GT (preGain, 0.0);
    // The plug-in's own Input Gain stays within its range (+-24 dB).
    EXPECT_GE (inputGain, -24.0);
    EXPECT_LE (inputGain, 24.0);
    EXPECT_NE (run.out.find ("  pre-gain   +" + juce::String (preGain, 1).toStdString() + " dB before the plug-in"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("LUFS: pre-gain +"), std::string::npos) << run.out;
    if (*c.ceiling != 0)
    {
        EXPECT_LE (truePeakDbtp (written), std::stod (c.ceiling) + 0.1); // the meter against the ideal waveform, as in CeilingTests
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, RenderQuietSource,
                          ::testing::Values (QuietCase { "Alone", "" }, QuietCase { "UnderACeiling", "-1" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The demo as a float file at +2 LUFS, over what -24 dB of Input Gain brings down to a quiet
// target (its peaks stay under the ceiling there), by more than the output gain's fine adjustment
// takes: a pre-gain below zero, reported as such.
struct LoudCase
{
    const char* name;
    std::vector<std::string> options;
    double target;
};

class RenderLoudSource : public ::testing::TestWithParam<LoudCase> {};

TEST_P (RenderLoudSource, ReachesTheTargetWithAPreGainDown)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    ASSERT_EQ (runProgram ({ SORV_DEMO_SIGNAL, dir.path ("demo.wav"), "4", "1" }).exitCode, 0);
    auto demo = readAudio (dir["demo.wav"]);
    demo.samples.applyGain ((float) std::pow (10.0, (2.0 - integratedLufs ({ demo })) / 20.0));
    writeAudio (dir["loud.wav"], demo.samples, demo.rate, 32);
    std::vector<std::string> args { dir.path ("loud.wav"), dir.path ("out.wav"), "--json", dir.path ("report.json") };
    args.insert (args.end(), c.options.begin(), c.options.end());
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = readJson (dir["report.json"]);
    const double preGain = report["files"][0]["pre_gain_db"];
    const double lufs = integratedLufs ({ readAudio (dir["out.wav"]) });
    std::cout << c.name << ": pre-gain " << preGain << " dB, input gain " << (double) report["files"][0]["input_gain_db"] << " dB, output "
              << lufs << " LUFS, " << (int) report["files"][0]["renders"] << " renders" << std::endl;
    EXPECT_LT (preGain, 0.0);
    EXPECT_NEAR (lufs, c.target, 0.1);
    EXPECT_NE (run.out.find ("  pre-gain   -" + juce::String (-preGain, 1).toStdString() + " dB before the plug-in"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P (Targets, RenderLoudSource,
                          ::testing::Values (LoudCase { "AtscA85", { "--preset", "atsc-a85" }, -24.0 },
                                             LoudCase { "Quiet", { "--target-lufs", "-30" }, -30.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A file within reach needs none: the report says 0.
TEST (RenderQuietSource, NoPreGainWhereTheRangeReaches)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programmeAt (-26.0, 4.0, 48000.0), 48000.0, 32);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--target-lufs", "-14", "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((double) readJson (dir["report.json"])["files"][0]["pre_gain_db"], 0.0);
    EXPECT_EQ (run.out.find ("pre-gain"), std::string::npos) << run.out;
}

// An album of quiet tracks: one pre-gain for all of them, so they keep their balance.
TEST (RenderQuietAlbum, SharesOnePreGain)
{
    ScratchFolder dir;
    writeAudio (dir["a.wav"], programmeAt (-38.0, 4.0, 48000.0), 48000.0, 32);
    writeAudio (dir["b.wav"], programmeAt (-44.0, 4.0, 44100.0), 44100.0, 32);
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--album", "--target-lufs", "-14", "--max-true-peak", "-1",
                                  "--json", dir.path ("report.json"), dir.path ("a.wav"), dir.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = readJson (dir["report.json"]);
    const double preGain = report["album"]["pre_gain_db"];
    EXPECT_GT (preGain, 0.0);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ ((double) report["files"][i]["pre_gain_db"], preGain);
        EXPECT_EQ ((double) report["files"][i]["input_gain_db"], (double) report["album"]["input_gain_db"]);
    }
    const std::vector<Audio> written { readAudio (dir["out/a.wav"]), readAudio (dir["out/b.wav"]) };
    EXPECT_NEAR (integratedLufs (written), -14.0, 0.1);
    EXPECT_NE (run.out.find ("album: every file at pre-gain +"), std::string::npos) << run.out;
    // The quieter track stays quieter.
    EXPECT_GT (*reportValue (report, 0, "output_stats", "integrated_lufs") - *reportValue (report, 1, "output_stats", "integrated_lufs"), 3.0);
}
