// A lossy output meets its loudness target as it decodes: each codec moves the loudness of the
// master it encodes by a few tenths of a LU (more at a low bitrate), so a master aimed at the
// target alone decodes beside it. Read back by ffmpeg's own EBU R128 filter, as a distributor's
// check reads the file.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace render_test;

namespace
{
    // The integrated loudness ffmpeg's ebur128 filter reads from a file, to a thousandth (its
    // summary prints a tenth only).
    std::optional<double> ffmpegIntegratedLufs (const juce::File& file, const juce::File& log)
    {
        const auto run = runProgram ({ "ffmpeg", "-v", "error", "-nostats", "-i", file.getFullPathName().toStdString(), "-af",
                                       "ebur128=metadata=1,ametadata=print:key=lavfi.r128.I:file=" + log.getFullPathName().toStdString(),
                                       "-f", "null", "-" });
        if (run.exitCode != 0)
            return std::nullopt;
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        for (int i = lines.size(); --i >= 0;)
            if (lines[i].startsWith ("lavfi.r128.I="))
                return lines[i].fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
        return std::nullopt;
    }
}

struct DecodedTargetCase
{
    const char* name;
    const char* extension;
    const char* bitrate;
};

class RenderDecodedTarget : public ::testing::TestWithParam<DecodedTargetCase> {};

TEST_P (RenderDecodedTarget, DecodesWithinATenthOfTheTarget)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    // The demo's dense, clipped material at full level, where the codecs move the loudness most.
    ASSERT_EQ (runProgram ({ SORV_DEMO_SIGNAL, dir.path ("demo.wav"), "4", "3" }).exitCode, 0);
    const auto output = std::string ("out.") + c.extension;
    const auto run = runRender ({ dir.path ("demo.wav"), dir.path (output.c_str()), "--target-lufs", "-14", "--max-true-peak", "-1",
                                  "--bitrate", c.bitrate, "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = readJson (dir["report.json"]);
    const auto reported = reportValue (report, 0, "output_stats", "integrated_lufs");
    const auto read = ffmpegIntegratedLufs (dir[output.c_str()], dir["ebur128.txt"]);
    ASSERT_TRUE (reported.has_value() && read.has_value());
    std::cout << c.name << ": decoded " << *reported << " LUFS, ffmpeg reads " << *read << " LUFS, "
              << (int) report["files"][0]["renders"] << " renders" << std::endl;
    EXPECT_NEAR (*read, -14.0, 0.1);
    EXPECT_NEAR (*reported, *read, 0.02);
    EXPECT_LE (*reportValue (report, 0, "output_stats", "true_peak_dbtp"), -1.0);
}

INSTANTIATE_TEST_SUITE_P (Codecs, RenderDecodedTarget,
                          ::testing::Values (DecodedTargetCase { "Mp3Low", "mp3", "96" }, DecodedTargetCase { "Mp3High", "mp3", "320" },
                                             DecodedTargetCase { "AacLow", "m4a", "96" }, DecodedTargetCase { "AacHigh", "m4a", "256" },
                                             DecodedTargetCase { "OpusLow", "opus", "48" }, DecodedTargetCase { "OpusHigh", "opus", "192" },
                                             DecodedTargetCase { "VorbisLow", "ogg", "80" }, DecodedTargetCase { "VorbisHigh", "ogg", "320" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
