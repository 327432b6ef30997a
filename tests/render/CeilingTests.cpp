// --max-true-peak: one output gain after the plug-in keeps the written file's true peak under the
// ceiling, by the report's meter, by libebur128 and by the ideal band-limited waveform, at every rate; with --target-lufs
// the input gain makes up the loudness; a pair that no gain meets is refused.
#include "RenderTestSupport.h"
#include "TruePeakReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    double decibels (double linear) { return 20.0 * std::log10 (linear); }

    std::vector<float> samplesOf (const juce::AudioBuffer<float>& b, int ch)
    {
        return { b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples() };
    }
}

struct CeilingCase
{
    const char* name;
    float level;              // of the programme: 1.6 peaks some 6 dB over full scale
    bool os4;
    const char* target;       // empty: the ceiling alone
    double ceiling;
    const char* bits;
    double rate = 48000.0;
};

class RenderCeiling : public ::testing::TestWithParam<CeilingCase> {};

TEST_P (RenderCeiling, FileAsWrittenStaysUnderTheCeiling)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    writeAudio (dir["in.wav"], programme (c.level, 3.0, c.rate), c.rate, 32);
    std::vector<std::string> args { dir.path ("in.wav"), dir.path ("out.wav"), "--bits", c.bits, "--set", std::string ("os4=") + (c.os4 ? "on" : "off"),
                                    "--max-true-peak", juce::String (c.ceiling, 1).toStdString(), "--json", dir.path ("report.json") };
    if (*c.target != 0)
        args.insert (args.end(), { "--target-lufs", c.target });
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = readJson (dir["report.json"]);
    const auto reported = reportValue (report, 0, "output_stats", "true_peak_dbtp");
    ASSERT_TRUE (reported.has_value());
    const double outputGain = report["files"][0]["output_gain_db"];

    const auto written = readAudio (dir["out.wav"]);
    const auto left = samplesOf (written.samples, 0), right = samplesOf (written.samples, 1);
    const double libebur128 = decibels (true_peak_reference::libebur128 (left, right, c.rate));
    const double rebuilt = decibels (true_peak_reference::interpolated (left, right));
    std::cout << c.name << ": output gain " << outputGain << " dB, true peak reported " << *reported << ", libebur128 " << libebur128
              << ", ideal " << rebuilt << " dBTP" << std::endl;

    EXPECT_LE (*reported, c.ceiling);
    EXPECT_LE (libebur128, c.ceiling);
    EXPECT_LE (rebuilt, c.ceiling + 0.1);
    EXPECT_NEAR (*reported, rebuilt, 0.1);
    // The smallest cut: the peak sits just under the ceiling, not far below it.
    EXPECT_GT (*reported, c.ceiling - 0.05);
    EXPECT_LT (outputGain, 0.0);
    EXPECT_NE (run.out.find ("  ceiling    " + juce::String ((int) c.ceiling).toStdString() + " dBTP: output gain "), std::string::npos) << run.out;

    // The summary's output peak is the file's too, not the plug-in's output before the output gain.
    const auto samplePeak = reportValue (report, 0, "output_stats", "sample_peak_dbfs");
    ASSERT_TRUE (samplePeak.has_value());
    const auto peakLine = run.out.find ("  output     peak ");
    ASSERT_NE (peakLine, std::string::npos) << run.out;
    EXPECT_NEAR (std::stod (run.out.substr (peakLine + 18)), *samplePeak, 0.006) << run.out;

    if (*c.target != 0)
    {
        const auto lufs = reportValue (report, 0, "output_stats", "integrated_lufs");
        ASSERT_TRUE (lufs.has_value());
        EXPECT_NEAR (*lufs, std::stod (c.target), 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Programme, RenderCeiling,
    ::testing::Values (CeilingCase { "LoudAlone", 1.6f, false, "", -1.0, "24" },
                       CeilingCase { "LoudAloneX4", 1.6f, true, "", -1.0, "24" },
                       CeilingCase { "SixteenBitAtMinusTwo", 1.6f, false, "", -2.0, "16" },
                       CeilingCase { "WithATarget", 0.3f, false, "-12", -1.0, "24" },
                       CeilingCase { "WithATargetX4", 0.3f, true, "-12", -1.0, "16" },
                       // Where libebur128 interpolates only x2 (96 kHz) or not at all (192 kHz),
                       // the ceiling still holds on the waveform, and so by its reading too.
                       CeilingCase { "WithATargetX4At96k", 0.3f, true, "-12", -1.0, "24", 96000.0 },
                       CeilingCase { "LoudAloneAt96k", 1.6f, false, "", -1.0, "24", 96000.0 },
                       CeilingCase { "WithATargetAt44k", 0.3f, false, "-14", -1.0, "16", 44100.0 },
                       CeilingCase { "LoudAloneX4At192k", 1.6f, true, "", -1.0, "24", 192000.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A file already under the ceiling keeps its level: no output gain.
TEST (RenderCeilingAlone, LeavesAQuietFileAlone)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.2f, 3.0, rate), rate, 32);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--float", "--max-true-peak", "-1", "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = readJson (dir["report.json"]);
    EXPECT_EQ ((double) report["files"][0]["output_gain_db"], 0.0);
    EXPECT_EQ ((int) report["files"][0]["renders"], 1); // one to measure the peak: the file is written from what it kept
    EXPECT_EQ (reportValue (report, 0, "output_stats", "true_peak_dbtp"), reportValue (report, 0, "input_stats", "true_peak_dbtp"));
}

// A target louder than the ceiling lets this file reach: one line naming the loudest it allows,
// and nothing written.
TEST (RenderCeilingWithATarget, RefusesWhatTheCeilingForbids)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.3f, 3.0, rate), rate, 32);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--target-lufs", "-2", "--max-true-peak", "-1",
                                  "--json", dir.path ("report.json") });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("target -2.0 LUFS is out of reach under the true-peak ceiling of -1.0 dBTP"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("the loudest the ceiling allows is "), std::string::npos) << run.err;
    EXPECT_EQ (juce::StringArray::fromLines (juce::String (run.err).trim()).size(), 1) << run.err;
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "in.wav" }));
}
