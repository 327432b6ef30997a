// The --json report against its published schema (docs/render-report.schema.json), for a good
// file, a silent one and one that failed, in a batch and for a single render.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    // Validates with Debian's python3-jsonschema (the system interpreter: a user's own Python may lack
    // the module); returns the validator's complaint, empty when valid.
    std::string schemaErrors (const juce::File& report)
    {
        const auto run = runProgram ({ "/usr/bin/python3", "-c",
                                       "import json, sys, jsonschema\n"
                                       "schema = json.load (open (sys.argv[1]))\n"
                                       "jsonschema.Draft7Validator.check_schema (schema)\n"
                                       "jsonschema.validate (json.load (open (sys.argv[2])), schema)\n",
                                       SORV_RENDER_REPORT_SCHEMA, report.getFullPathName().toStdString() });
        return run.exitCode == 0 ? std::string() : "exit " + std::to_string (run.exitCode) + ": " + run.err;
    }
}

TEST (RenderReport, BatchReportFollowsTheSchema)
{
    ScratchFolder dir;
    writeAudio (dir["good.wav"], toneSequence ({ { -18.0, 4.0 } }, rate), rate, 24);
    writeAudio (dir["silent.wav"], silence (2, 4 * (int) rate), rate, 16);
    dir["failed.wav"].replaceWithText ("not audio");

    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--json", dir.path ("report.json"), "--set", "threshold=-24",
                                  dir.path ("good.wav"), dir.path ("silent.wav"), dir.path ("failed.wav") });
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");

    const auto report = readJson (dir["report.json"]);
    const auto& settings = report["settings"];
    EXPECT_EQ ((double) settings["parameters"]["threshold"], -24.0);
    EXPECT_EQ ((double) settings["parameters"]["inputGain"], 0.0);
    EXPECT_FALSE ((bool) settings["parameters"]["os4"]);
    EXPECT_EQ (settings["bits"].toString(), "24");
    EXPECT_TRUE ((bool) settings["dither"]);
    EXPECT_TRUE (settings["target_lufs"].isVoid());

    ASSERT_EQ (report["files"].size(), 3);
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

    // Written in one piece: no temporary file beside it.
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "failed.wav", "good.wav", "out", "report.json", "silent.wav" }));
}

TEST (RenderReport, SingleRenderWithATargetFollowsTheSchema)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], toneSequence ({ { -20.0, 4.0 } }, rate), rate, 24);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.flac"), "--bits", "16", "--target-lufs", "-16",
                                  "--dither-silence", "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");

    const auto report = readJson (dir["report.json"]);
    EXPECT_EQ (report["settings"]["format"].toString(), "flac");
    EXPECT_TRUE ((bool) report["settings"]["dither_silence"]);
    EXPECT_EQ ((double) report["settings"]["target_lufs"], -16.0);
    EXPECT_TRUE (report["settings"]["parameters"]["inputGain"].isVoid());
    EXPECT_NEAR ((double) report["files"][0]["input_gain_db"], 4.0, 0.05);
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
