// The --json report against its published schema (docs/render-report.schema.json), for a good
// file, a silent one and one that failed, in a batch and for a single render, and for a --check;
// and the speed the summary tells.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;
}

TEST (RenderReport, BatchReportFollowsTheSchema)
{
    ScratchFolder dir;
    writeAudio (dir["good.wav"], toneSequence ({ { -18.0, 4.0 } }, rate), rate, 24);
    writeAudio (dir["silent.wav"], silence (2, 4 * 44100), 44100.0, 16);
    dir["failed.wav"].replaceWithText ("not audio");
    writeAudio (dir["loud.wav"], programme (1.0f, 4.0, rate), rate, 32); // float: over full scale

    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--json", dir.path ("report.json"), "--set", "threshold=-24",
                                  dir.path ("good.wav"), dir.path ("silent.wav"), dir.path ("failed.wav"), dir.path ("loud.wav") });
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");

    const auto report = readJson (dir["report.json"]);
    EXPECT_EQ (report["renderer"]["name"].toString(), "sorvandilumetrix-render");
    EXPECT_EQ (report["renderer"]["version"].toString(), SORV_RENDER_VERSION);
    EXPECT_FALSE ((bool) report["interrupted"]);
    EXPECT_TRUE (report["interrupt_signal"].isVoid());
    const auto& settings = report["settings"];
    EXPECT_EQ ((double) settings["parameters"]["threshold"], -24.0);
    EXPECT_EQ ((double) settings["parameters"]["inputGain"], 0.0);
    EXPECT_FALSE ((bool) settings["parameters"]["os4"]);
    EXPECT_EQ (settings["bits"].toString(), "24");
    EXPECT_TRUE ((bool) settings["dither"]);
    EXPECT_TRUE (settings["target_lufs"].isVoid());

    ASSERT_EQ (report["files"].size(), 4);
    EXPECT_EQ (report["files"][0]["status"].toString(), "ok");
    EXPECT_EQ (report["files"][0]["output"].toString(), dir["out/good.wav"].getFullPathName());
    EXPECT_NEAR (*reportValue (report, 0, "input_stats", "integrated_lufs"), -18.0, 0.1);
    EXPECT_EQ (report["files"][1]["status"].toString(), "ok");
    EXPECT_FALSE (reportValue (report, 1, "input_stats", "integrated_lufs").has_value());
    EXPECT_FALSE (reportValue (report, 1, "input_stats", "true_peak_dbtp").has_value());
    // The output is measured as written: digital silence in is digital silence out, without dither noise.
    EXPECT_FALSE (reportValue (report, 1, "output_stats", "integrated_lufs").has_value());
    EXPECT_FALSE (reportValue (report, 1, "output_stats", "true_peak_dbtp").has_value());
    EXPECT_EQ (report["files"][2]["status"].toString(), "error");
    EXPECT_TRUE (report["files"][2]["error"].toString().contains ("is not an audio file that can be read"));
    EXPECT_TRUE (report["files"][2]["output_stats"].isVoid());
    // No output path for a file that was not written, only where it would have gone.
    EXPECT_TRUE (report["files"][2]["output"].isVoid());
    EXPECT_EQ (report["files"][2]["intended_output"].toString(), dir["out/failed.wav"].getFullPathName());
    EXPECT_FALSE (dir["out/failed.wav"].exists());

    // Each file's own rate and length; the clipper's counts where it clips, both channels.
    const auto& good = report["files"][0];
    const auto& silent = report["files"][1];
    const auto& loud = report["files"][3];
    EXPECT_EQ ((double) good["input_sample_rate"], 48000.0);
    EXPECT_EQ ((double) good["output_sample_rate"], 48000.0);
    EXPECT_EQ ((double) silent["input_sample_rate"], 44100.0);
    EXPECT_EQ ((double) silent["output_sample_rate"], 44100.0);
    EXPECT_EQ ((double) good["duration_seconds"], 4.0);
    EXPECT_EQ ((double) silent["duration_seconds"], 4.0);
    EXPECT_EQ ((int) good["input_channels"], 2);
    EXPECT_EQ ((int) good["output_channels"], 2);
    EXPECT_EQ ((juce::int64) good["clipping"]["clipped_samples"], 0);
    EXPECT_GT ((juce::int64) loud["clipping"]["clipped_samples"], 0);
    EXPECT_EQ ((juce::int64) loud["clipping"]["counted_samples"], 2 * 4 * 48000);
    EXPECT_EQ ((int) loud["clipping"]["oversampling"], 1);
    EXPECT_GT ((double) loud["clipping"]["max_reduction_db"], 0.0);
    EXPECT_GE ((double) loud["clipping"]["max_reduction_db"], (double) loud["clipping"]["mean_reduction_db"]);
    EXPECT_TRUE (report["files"][2]["clipping"].isVoid());

    // Written in one piece: no temporary file beside it.
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "failed.wav", "good.wav", "loud.wav", "out", "report.json", "silent.wav" }));
}

TEST (RenderReport, SingleRenderWithATargetFollowsTheSchema)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], toneSequence ({ { -20.0, 4.0 } }, rate), rate, 24);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.flac"), "--bits", "16", "--target-lufs", "-16",
                                  "--dither-silence", "--set", "os4=on", "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");

    const auto report = readJson (dir["report.json"]);
    EXPECT_EQ (report["settings"]["format"].toString(), "flac");
    EXPECT_TRUE ((bool) report["settings"]["dither_silence"]);
    EXPECT_EQ ((double) report["settings"]["target_lufs"], -16.0);
    EXPECT_TRUE (report["settings"]["parameters"]["inputGain"].isVoid());
    EXPECT_NEAR ((double) report["files"][0]["input_gain_db"], 4.0, 0.05);

    // The clip counts the summary prints, counted at x4 where the plug-in clips.
    const auto& clipping = report["files"][0]["clipping"];
    EXPECT_EQ ((int) clipping["oversampling"], 4);
    EXPECT_EQ ((juce::int64) clipping["counted_samples"], 2 * 4 * 4 * 48000);
    const auto clippedLine = "clipped    " + clipping["clipped_samples"].toString() + " samples of " + clipping["counted_samples"].toString();
    EXPECT_TRUE (juce::String (run.out).contains (clippedLine)) << clippedLine << "\n" << run.out;
}

// The check itself catches a report that breaks the schema.
TEST (RenderReport, SchemaRejectsAnInfiniteLoudness)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], silence (2, 48000), rate, 16);
    ASSERT_EQ (runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--json", dir.path ("report.json") }).exitCode, 0);
    const auto text = dir["report.json"].loadFileAsString();
    ASSERT_TRUE (text.contains ("\"integrated_lufs\": null"));
    dir["broken.json"].replaceWithText (text.replaceFirstOccurrenceOf ("\"integrated_lufs\": null", "\"integrated_lufs\": \"-inf\""));
    EXPECT_NE (schemaErrors (dir["broken.json"]), "");
}

// The ceiling's output gain per file and the album's own figures, as the schema publishes them.
TEST (RenderReport, AlbumWithACeilingFollowsTheSchema)
{
    ScratchFolder dir;
    writeAudio (dir["a.wav"], programme (1.0f, 3.0, rate), rate, 24);
    writeAudio (dir["b.wav"], programme (0.4f, 3.0, rate), rate, 24);
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--album", "--target-lufs", "-14", "--max-true-peak", "-1",
                                  "--json", dir.path ("report.json"), dir.path ("a.wav"), dir.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");

    const auto report = readJson (dir["report.json"]);
    EXPECT_EQ ((double) report["settings"]["max_true_peak_dbtp"], -1.0);
    EXPECT_LT ((double) report["album"]["output_gain_db"], 0.0);
    EXPECT_GE ((int) report["album"]["renders"], 2);
    EXPECT_EQ ((double) report["files"][1]["output_gain_db"], (double) report["album"]["output_gain_db"]);
}

//==============================================================================
// The speed is that of the whole job, from its start to its end: a target's search renders the
// file several times before the render that is written, and an album searches over all its
// files before any file's own job. So the time printed is nearly all the time the command took,
// and the renders are named. Blocks of 16 make the renders the bulk of the command's time.
struct SpeedCase
{
    const char* name;
    bool album;
};

class RenderSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P (RenderSpeed, CoversEveryRenderOfTheJob)
{
    ScratchFolder dir;
    std::vector<std::string> args { "--target-lufs", "-14", "--block", "16", "--json", dir.path ("report.json") };
    std::regex line;
    if (GetParam().album)
    {
        writeAudio (dir["a.wav"], programme (1.0f, 10.0, rate), rate, 24);
        writeAudio (dir["b.wav"], programme (0.4f, 10.0, rate), rate, 24);
        args.insert (args.end(), { "--out-dir", dir.path ("out"), "--album", "--max-true-peak", "-1", dir.path ("a.wav"), dir.path ("b.wav") });
        line = std::regex (R"(total: 2 of 2 files rendered; 20\.0 s of audio in ([0-9.]+) s \([0-9.]+x real time, ([0-9]+) renders, [0-9]+ jobs?\))");
    }
    else
    {
        writeAudio (dir["in.wav"], programme (0.5f, 20.0, rate), rate, 24);
        args.insert (args.end(), { dir.path ("in.wav"), dir.path ("out.wav") });
        line = std::regex (R"(duration   20\.00 s rendered in ([0-9.]+) s \([0-9.]+x real time, ([0-9]+) renders?\))");
    }

    const auto start = std::chrono::steady_clock::now();
    const auto run = runRender (args);
    const double commandSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ (run.exitCode, 0) << run.err;

    std::smatch found;
    ASSERT_TRUE (std::regex_search (run.out, found, line)) << run.out;
    const double reported = std::stod (found[1]);
    const int renders = std::stoi (found[2]);

    // Every render of every file: the files' own, and an album's search of each file at each step.
    const auto report = readJson (dir["report.json"]);
    int expectedRenders = 0;
    for (int i = 0; i < report["files"].size(); ++i)
        expectedRenders += (int) report["files"][i]["renders"];
    if (GetParam().album)
        expectedRenders += ((int) report["album"]["renders"] - 1) * report["files"].size();
    EXPECT_EQ (renders, expectedRenders);
    EXPECT_GE (renders, 1); // the search's renders; the file is written from the one that landed

    EXPECT_LE (reported, commandSeconds + 0.05) << run.out;
    EXPECT_GE (reported, 0.6 * commandSeconds) << "the command took " << commandSeconds << " s:\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P (Jobs, RenderSpeed,
                          ::testing::Values (SpeedCase { "TargetSearch", false }, SpeedCase { "AlbumSearch", true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A check's report: a file that passes, one that fails two limits, one that cannot be read.
TEST (RenderReport, CheckReportFollowsTheSchema)
{
    ScratchFolder dir;
    writeAudio (dir["quiet.wav"], toneSequence ({ { -20.0, 2.0 } }, rate), rate, 24);
    writeAudio (dir["loud.wav"], toneSequence ({ { -6.0, 2.0 } }, rate), rate, 16);
    dir["text.wav"].replaceWithText ("not audio");
    const auto run = runRender ({ "--check", "--target-lufs", "-20", "--rate", "48000", "--bits", "24", "--json", dir.path ("report.json"),
                                  dir.path ("quiet.wav"), dir.path ("loud.wav"), dir.path ("text.wav") }, {}, false);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");

    const auto report = readJson (dir["report.json"]);
    EXPECT_EQ ((double) report["limits"]["target_lufs"], -20.0);
    EXPECT_EQ ((double) report["limits"]["tolerance_lu"], 1.0);
    EXPECT_EQ (report["limits"]["bits"].toString(), "24");
    EXPECT_TRUE (report["limits"]["max_true_peak_dbtp"].isVoid());
    const auto& checked = report["checked"];
    ASSERT_EQ (checked.size(), 3);
    EXPECT_EQ (checked[0]["status"].toString(), "pass");
    EXPECT_NEAR ((double) checked[0]["stats"]["integrated_lufs"], -20.0, 0.1);
    EXPECT_EQ (checked[1]["status"].toString(), "fail");
    ASSERT_EQ (checked[1]["failures"].size(), 2);
    EXPECT_EQ (checked[1]["failures"][0]["limit"].toString(), "loudness");
    EXPECT_EQ (checked[1]["failures"][1]["limit"].toString(), "bits");
    EXPECT_EQ (checked[1]["failures"][1]["message"].toString(), "16 bits, not the 24 bits asked for");
    EXPECT_EQ (checked[2]["status"].toString(), "error");
    EXPECT_TRUE (checked[2]["stats"].isVoid());
}

TEST (RenderReport, LossyBatchWithCodecChecksFollowsTheSchema)
{
    ScratchFolder dir;
    writeAudio (dir["good.wav"], toneSequence ({ { -6.0, 2.0 } }, 44100.0), 44100.0, 24);
    dir["failed.wav"].replaceWithText ("not audio");
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--format", "opus", "--max-true-peak", "-1", "--codec-safe", "aac:128,mp3:192",
                                  "--json", dir.path ("report.json"), dir.path ("good.wav"), dir.path ("failed.wav") });
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");

    const auto report = readJson (dir["report.json"]);
    const auto& settings = report["settings"];
    EXPECT_EQ (settings["format"].toString(), "opus");
    EXPECT_TRUE (settings["bits"].isVoid());
    EXPECT_FALSE ((bool) settings["dither"]);
    EXPECT_EQ ((int) settings["bitrate_kbps"], 160);
    ASSERT_EQ (settings["codec_safe"].size(), 2);
    EXPECT_EQ (settings["codec_safe"][1]["codec"].toString(), "mp3");
    EXPECT_EQ ((int) settings["codec_safe"][1]["bitrate_kbps"], 192);

    const auto& good = report["files"][0];
    EXPECT_EQ ((double) good["decoded_sample_rate"], 48000.0);
    ASSERT_EQ (good["codec_checks"].size(), 2);
    EXPECT_EQ (good["codec_checks"][0]["encoder"].toString(), "aac");
    EXPECT_EQ ((double) good["codec_checks"][0]["sample_rate"], 44100.0);
    EXPECT_LE ((double) good["codec_checks"][0]["true_peak_dbtp"], -1.0);
    EXPECT_EQ (report["files"][1]["codec_checks"].size(), 0);
    EXPECT_TRUE (report["files"][1]["decoded_sample_rate"].isVoid());
    EXPECT_NE (run.out.find ("decoded aac "), std::string::npos) << run.out;
}
