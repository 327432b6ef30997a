// Batches: --out-dir DIR INPUT... renders every input into DIR, skips what fails, leaves nothing
// partial behind and gives the same bytes whatever --jobs is.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    // Different material per file, loud enough to clip, so that the files cannot pass for each other.
    juce::AudioBuffer<float> material (int variant, int length)
    {
        auto b = sine (2, length, rate, 110.0 * (variant + 1), 0.7f + 0.2f * (float) variant);
        b.addFrom (0, 0, sine (1, length, rate, 2500.0 + 300.0 * variant, 0.3f), 0, 0, length);
        return b;
    }
}

TEST (RenderBatch, SkipsWhatCannotBeReadAndRendersTheRest)
{
    ScratchFolder dir;
    writeAudio (dir["a.wav"], material (0, 9600), rate, 24);
    dir["junk.wav"].replaceWithText ("not audio");
    writeAudio (dir["c.flac"], material (1, 4800), rate, 16);

    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--jobs", "2", dir.path ("a.wav"), dir.path ("junk.wav"),
                                  dir.path ("missing.wav"), dir.path ("c.flac") });
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (run.err, "") << "no progress display when not on a terminal";

    EXPECT_EQ (fileNamesIn (dir["out"]), juce::StringArray ({ "a.wav", "c.wav" }));
    EXPECT_EQ (readAudio (dir["out/a.wav"]).samples.getNumSamples(), 9600);
    EXPECT_EQ (readAudio (dir["out/c.wav"]).samples.getNumSamples(), 4800);

    // One line per file in input order, then the total.
    const auto lines = juce::StringArray::fromLines (juce::String (run.out).trimEnd());
    ASSERT_EQ (lines.size(), 5) << run.out;
    EXPECT_TRUE (lines[0].startsWith ("  ok      a.wav -> ")) << lines[0];
    EXPECT_TRUE (lines[1].startsWith ("  failed  junk.wav: ") && lines[1].contains ("is not an audio file that can be read: Format not recognised")) << lines[1];
    EXPECT_TRUE (lines[2].startsWith ("  failed  missing.wav: ") && lines[2].contains ("not found")) << lines[2];
    EXPECT_TRUE (lines[3].startsWith ("  ok      c.flac -> ")) << lines[3];
    EXPECT_TRUE (lines[4].startsWith ("total: 2 of 4 files rendered, 2 failed")) << lines[4];
}

// A batch that keeps nothing takes away the folders it made for its outputs, nested ones too; a
// folder that was there before stays.
TEST (RenderBatch, KeepingNothingRemovesTheFoldersItMade)
{
    ScratchFolder dir;
    dir["junk.wav"].replaceWithText ("not audio");
    ASSERT_TRUE (dir["kept"].createDirectory());
    for (auto* folder : { "new/masters", "kept" })
    {
        const auto run = runRender ({ "--out-dir", dir.path (folder), dir.path ("junk.wav"), dir.path ("missing.wav") });
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_NE (run.out.find ("total: 0 of 2 files rendered, 2 failed"), std::string::npos) << run.out;
    }
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "junk.wav", "kept" }));
}

// Each file is rendered as if alone: one job rendering them in turn, two jobs sharing them out,
// and a single render of one of them all write the same bytes, dither included, also when a
// loudness target has each file searched by renders of its own.
class RenderBatchJobs : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P (RenderBatchJobs, SameBytesWhateverTheNumberOfJobs)
{
    ScratchFolder dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 5; ++i)
    {
        const auto name = "take" + std::to_string (i) + ".wav";
        writeAudio (dir[name.c_str()], material (i, 24000 + 2400 * i), rate, 32);
        inputs.push_back (dir.path (name.c_str()));
    }
    std::vector<std::string> settings { "--set", "os4=on", "--set", "threshold=-30" };
    settings.insert (settings.end(), GetParam().begin(), GetParam().end());

    auto batch = [&] (const char* folder, const char* jobs)
    {
        std::vector<std::string> args { "--out-dir", dir.path (folder), "--jobs", jobs };
        args.insert (args.end(), settings.begin(), settings.end());
        args.insert (args.end(), inputs.begin(), inputs.end());
        const auto run = runRender (args);
        EXPECT_EQ (run.exitCode, 0) << run.err << run.out;
    };
    batch ("one", "1");
    batch ("two", "2");
    std::vector<std::string> single { dir.path ("take3.wav"), dir.path ("single.wav") };
    single.insert (single.end(), settings.begin(), settings.end());
    const auto alone = runRender (single);
    ASSERT_EQ (alone.exitCode, 0) << alone.err;

    for (int i = 0; i < 5; ++i)
    {
        const auto name = juce::String ("take") + juce::String (i) + ".wav";
        EXPECT_TRUE (sameBytes (dir.dir.getChildFile ("one").getChildFile (name), dir.dir.getChildFile ("two").getChildFile (name))) << name;
    }
    EXPECT_TRUE (sameBytes (dir["one/take3.wav"], dir["single.wav"]));
    EXPECT_FALSE (sameBytes (dir["one/take3.wav"], dir["one/take2.wav"]));
}

INSTANTIATE_TEST_SUITE_P (Settings, RenderBatchJobs,
                          ::testing::Values (std::vector<std::string> {}, std::vector<std::string> { "--target-lufs", "-12" }));

// Ctrl-C (SIGTERM, SIGHUP) in the middle of a batch keeps the file already finished, with a
// report of it and of the files not rendered, renamed into place together; the files under way leave nothing behind; and the
// command then dies by the signal, so that a script running it stops too.
class RenderBatchInterrupt : public ::testing::TestWithParam<int> {};

TEST_P (RenderBatchInterrupt, KeepsWhatFinishedNothingPartialAndDiesByTheSignal)
{
    ScratchFolder dir;
    writeAudio (dir["short.wav"], material (0, 4800), rate, 16);
    writeAudio (dir["long1.wav"], sine (1, (int) rate * 180, rate, 110.0, 0.9f), rate, 16);
    writeAudio (dir["long2.wav"], sine (1, (int) rate * 180, rate, 220.0, 0.9f), rate, 16);

    int partials = 0;
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--jobs", "2", "--set", "os4=on", "--block", "16",
                                  "--json", dir.path ("report.json"),
                                  dir.path ("short.wav"), dir.path ("long1.wav"), dir.path ("long2.wav") },
                                [&] (pid_t pid)
                                {
                                    // Three temporaries: the short file finished, both long ones under way.
                                    partials = waitForTemporaries (dir["out"], 3);
                                    ::kill (pid, GetParam());
                                });

    ASSERT_EQ (partials, 3) << "the batch never got going";
    EXPECT_EQ (run.killedBy, GetParam()) << run.err;
    EXPECT_NE (run.err.find ("interrupted; kept the 1 finished file(s) and a report of them; 2 not rendered"), std::string::npos) << run.err;
    EXPECT_NE (run.out.find ("  ok      short.wav -> "), std::string::npos) << "the summary is flushed before the end:\n" << run.out;
    EXPECT_EQ (fileNamesIn (dir["out"]), juce::StringArray { "short.wav" });
    // The report says it was cut short, and by what, and names the files still to do.
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");
    const auto report = readJson (dir["report.json"]);
    EXPECT_TRUE ((bool) report["interrupted"]);
    EXPECT_EQ (report["interrupt_signal"].toString(), GetParam() == SIGINT ? "SIGINT" : GetParam() == SIGTERM ? "SIGTERM" : "SIGHUP");
    ASSERT_EQ (report["files"].size(), 3);
    EXPECT_EQ (report["files"][0]["status"].toString(), "ok");
    for (int i : { 1, 2 })
    {
        EXPECT_EQ (report["files"][i]["status"].toString(), "not rendered");
        EXPECT_TRUE (report["files"][i]["output"].isVoid());
    }
    EXPECT_EQ (report["files"][2]["intended_output"].toString(), dir["out/long2.wav"].getFullPathName());
    EXPECT_EQ (readAudio (dir["out/short.wav"]).samples.getNumSamples(), 4800);
}

INSTANTIATE_TEST_SUITE_P (Signals, RenderBatchInterrupt, ::testing::Values (SIGINT, SIGTERM, SIGHUP));

// The batch's folder exists before its destinations are checked: the report may go into it.
// Output names differing only in case are two files on a file system that tells them apart.
TEST (RenderBatch, ReportIntoTheNewFolderAndNamesThatDifferInCase)
{
    ScratchFolder dir;
    dir["a"].createDirectory();
    dir["b"].createDirectory();
    writeAudio (dir["a/Take.wav"], material (0, 4800), rate, 16);
    writeAudio (dir["b/take.wav"], material (1, 4800), rate, 16);

    const auto run = runRender ({ "--out-dir", dir.path ("new/masters"), "--json", dir.path ("new/masters/report.json"),
                                  dir.path ("a/Take.wav"), dir.path ("b/take.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (fileNamesIn (dir["new/masters"]), juce::StringArray ({ "Take.wav", "report.json", "take.wav" }));
    EXPECT_FALSE (sameBytes (dir["new/masters/Take.wav"], dir["new/masters/take.wav"]));
}

// A batch may write FLAC; every file takes its input's base name.
TEST (RenderBatch, WritesFlacUnderEachInputsName)
{
    ScratchFolder dir;
    writeAudio (dir["a.aiff"], material (0, 4800), rate, 16);
    writeAudio (dir["b.wav"], material (1, 4800), 44100.0, 16);
    const auto run = runRender ({ "--out-dir", dir.path ("masters"), "--format", "flac", "--bits", "16", dir.path ("a.aiff"), dir.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (fileNamesIn (dir["masters"]), juce::StringArray ({ "a.flac", "b.flac" }));
    const auto b = readAudio (dir["masters/b.flac"]);
    EXPECT_EQ (b.bits, 16);
    EXPECT_EQ (b.rate, 44100.0);
    EXPECT_NE (run.out.find ("total: 2 of 2 files rendered;"), std::string::npos) << run.out;
}
