// --target-lufs: the command finds the input gain at which the output meets a loudness, on
// programme-like material that the clipper shapes, and says how it got there.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;
}

struct TargetCase
{
    const char* name;
    float level;
    double target;
};

class RenderTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P (RenderTarget, OutputLandsWithinATenthOfTheTarget)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    writeAudio (dir["in.wav"], programme (c.level, 8.0, rate), rate, 32);
    const auto target = juce::String (c.target, 0).toStdString(); // printed as it was asked: "-14"
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--float", "--set", "threshold=-24",
                                  "--target-lufs", target, "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = readJson (dir["report.json"]);
    const auto in = reportValue (report, 0, "input_stats", "integrated_lufs");
    const auto out = reportValue (report, 0, "output_stats", "integrated_lufs");
    ASSERT_TRUE (in.has_value() && out.has_value());
    EXPECT_NEAR (*out, c.target, 0.1);
    const double gain = report["files"][0]["input_gain_db"];
    const int renders = report["files"][0]["renders"];
    std::cout << c.name << ": input " << *in << " LUFS, gain " << gain << " dB, output " << *out << " LUFS ("
              << std::abs (*out - c.target) << " LU from the target), " << renders << " renders" << std::endl;
    EXPECT_GE (renders, 1);
    EXPECT_NE (run.out.find ("  target     " + target + " LUFS: input gain "), std::string::npos) << run.out;
    EXPECT_NE (run.out.find (", " + std::to_string (renders) + (renders == 1 ? " render\n" : " renders\n")), std::string::npos) << run.out;
    EXPECT_TRUE (report["settings"]["parameters"]["inputGain"].isVoid());

    // The gain it reports is the gain it used: the same setting given by hand renders the same samples.
    const auto byHand = runRender ({ dir.path ("in.wav"), dir.path ("by-hand.wav"), "--float", "--set", "threshold=-24",
                                     "--set", "inputGain=" + juce::String (gain, 1).toStdString() });
    ASSERT_EQ (byHand.exitCode, 0) << byHand.err;
    EXPECT_TRUE (sameBytes (dir["out.wav"], dir["by-hand.wav"]));
}

INSTANTIATE_TEST_SUITE_P (Files, RenderTarget,
                          ::testing::Values (TargetCase { "LoudFileDown", 1.6f, -14.0 },  // over full scale: turned down
                                             TargetCase { "QuietFileUp", 0.1f, -12.0 }),  // far below: driven into the clipper
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// On dense material the loudness peaks inside the gain range: the demo loop with a low threshold
// reads -4.3 LUFS at +8 dB, -3.8 at +12, -4.1 at +16 and -5.5 at +24. A target above both ends
// and above the scan's points around the crest is still found, at the lowest gain that lands;
// one above the crest is refused naming the crest, not the ends.
TEST (RenderTargetOnDenseMaterial, FindsWhatOnlyTheCrestReaches)
{
    ScratchFolder dir;
    ASSERT_EQ (runProgram ({ SORV_DEMO_SIGNAL, dir.path ("demo.wav"), "6", "1" }).exitCode, 0);

    const auto run = runRender ({ dir.path ("demo.wav"), dir.path ("out.wav"), "--float", "--set", "threshold=-24",
                                  "--target-lufs", "-4", "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = readJson (dir["report.json"]);
    EXPECT_NEAR (*reportValue (report, 0, "output_stats", "integrated_lufs"), -4.0, 0.1);
    const double gain = report["files"][0]["input_gain_db"];
    EXPECT_GT (gain, 8.0);
    EXPECT_LT (gain, 12.0) << "the crossing on the rising side, below the crest";
    std::cout << "under the crest: input gain " << gain << " dB, " << (int) report["files"][0]["renders"] << " renders" << std::endl;

    const auto refused = runRender ({ dir.path ("demo.wav"), dir.path ("out2.wav"), "--float", "--set", "threshold=-24", "--target-lufs", "-3.5" });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_NE (refused.err.find (" LUFS to -3.8 LUFS on this file"), std::string::npos) << refused.err;
    EXPECT_FALSE (dir["out2.wav"].exists());
}

// A preset's tolerance: a target the ceiling holds out of reach is delivered at the loudest master
// that holds the ceiling, where that lies within the tolerance, and said so; beyond it, or with a
// bare --target-lufs (no tolerance), refused. The demo under -1 dBTP reaches about -9.2 LUFS.
struct ToleranceCase
{
    const char* name;
    const char* tolerance; // empty: a bare --target-lufs
    bool delivered;
};

class RenderTargetOutOfReach : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P (RenderTargetOutOfReach, IsDeliveredOnlyWithinTheTolerance)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    ASSERT_EQ (runProgram ({ SORV_DEMO_SIGNAL, dir.path ("demo.wav"), "4", "1" }).exitCode, 0);
    std::vector<std::string> args { dir.path ("demo.wav"), dir.path ("out.wav"), "--json", dir.path ("report.json") };
    std::optional<ScopedEnvironment> config;
    if (*c.tolerance != 0)
    {
        dir["config/sorvandilumetrix-render/presets"].createDirectory();
        dir["config/sorvandilumetrix-render/presets/loud.conf"].replaceWithText (
            juce::String ("target-lufs = -8.5\nmax-true-peak = -1\ntolerance = ") + c.tolerance + "\n");
        config.emplace ("XDG_CONFIG_HOME", dir.path ("config").c_str());
        args.insert (args.end(), { "--preset", "loud" });
    }
    else
        args.insert (args.end(), { "--target-lufs", "-8.5", "--max-true-peak", "-1" });

    const auto run = runRender (args);
    if (! c.delivered)
    {
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_NE (run.err.find ("target -8.5 LUFS is out of reach under the true-peak ceiling of -1.0 dBTP"), std::string::npos) << run.err;
        EXPECT_FALSE (dir["out.wav"].exists());
        return;
    }
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = readJson (dir["report.json"]);
    const auto lufs = integratedLufs ({ readAudio (dir["out.wav"]) });
    std::cout << c.name << ": delivered at " << lufs << " LUFS, " << (int) report["files"][0]["renders"] << " renders" << std::endl;
    EXPECT_LT (lufs, -8.5 - 0.1);
    EXPECT_GE (lufs, -8.5 - std::stod (c.tolerance));
    EXPECT_LE (*reportValue (report, 0, "output_stats", "true_peak_dbtp"), -1.0);
    const juce::String note = report["files"][0]["target_note"];
    EXPECT_TRUE (note.startsWith ("target -8.5 LUFS out of reach under -1.0 dBTP: delivered at ")) << note;
    EXPECT_NE (run.out.find ("  note       " + note.toStdString()), std::string::npos) << run.out;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");
}

INSTANTIATE_TEST_SUITE_P (Targets, RenderTargetOutOfReach,
                          ::testing::Values (ToleranceCase { "WithinThePresetsTolerance", "1", true },
                                             ToleranceCase { "BeyondThePresetsTolerance", "0.3", false },
                                             ToleranceCase { "BareTarget", "", false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
