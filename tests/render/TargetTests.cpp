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
    EXPECT_GE (renders, 2);
    EXPECT_NE (run.out.find ("  target     " + target + " LUFS: input gain "), std::string::npos) << run.out;
    EXPECT_NE (run.out.find (std::to_string (renders) + " renders"), std::string::npos) << run.out;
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
