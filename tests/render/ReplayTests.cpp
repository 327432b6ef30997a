// A file written from what a render kept of the plug-in's output, instead of rendering it again,
// is the file a render would have written, byte for byte; and where nothing can be kept, the file
// is rendered as before.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    struct ReplayCase
    {
        const char* name;
        const char* output;
        std::vector<std::string> args;
    };

    // The command with and without its kept masters, on one input; returns each run's renders.
    struct Pair
    {
        int kept = 0, rendered = 0;
    };

    Pair renderBoth (const ScratchFolder& dir, const ReplayCase& c)
    {
        Pair renders;
        for (const bool keep : { true, false })
        {
            ScopedEnvironment noReplay ("SORVANDILUMETRIX_NO_REPLAY", keep ? nullptr : "1");
            const auto out = std::string (keep ? "kept." : "rendered.") + c.output;
            const auto report = std::string (keep ? "kept" : "rendered") + ".json";
            auto args = c.args;
            for (size_t i = 1; i < args.size(); ++i)
                if (args[i - 1] == "--plot")
                    args[i] = dir.path (keep ? "kept.png" : "rendered.png");
            args.insert (args.end(), { "--json", dir.path (report.c_str()), dir.path ("in.wav"), dir.path (out.c_str()) });
            const auto run = runRender (args);
            EXPECT_EQ (run.exitCode, 0) << run.err;
            const int n = readJson (dir[report.c_str()])["files"][0]["renders"];
            (keep ? renders.kept : renders.rendered) = n;
        }
        return renders;
    }
}

class Replay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P (Replay, WritesTheBytesARenderWould)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    writeAudio (dir["in.wav"], programme (0.3f, 6.0, rate), rate, 32);
    const auto renders = renderBoth (dir, c);
    const auto ext = std::string (".") + c.output;
    EXPECT_TRUE (sameBytes (dir[("kept" + ext).c_str()], dir[("rendered" + ext).c_str()]));
    // The plug-in ran once less: the file came from a render already made.
    EXPECT_LT (renders.kept, renders.rendered);
}

INSTANTIATE_TEST_SUITE_P (Deliveries, Replay,
                          ::testing::Values (ReplayCase { "TargetUnderCeiling", "wav", { "--target-lufs", "-14", "--max-true-peak", "-1" } },
                                             ReplayCase { "CeilingAlone", "wav", { "--max-true-peak", "-1", "--bits", "16" } },
                                             ReplayCase { "TargetAtAnotherRate", "flac", { "--target-lufs", "-16", "--rate", "44100", "--bits", "16" } },
                                             ReplayCase { "OversampledWithPlot", "wav", { "--target-lufs", "-12", "--max-true-peak", "-1", "--set", "os4=on",
                                                                                          "--plot", "" } },
                                             ReplayCase { "LossyUnderDecodedCeiling", "mp3", { "--target-lufs", "-14", "--max-true-peak", "-1" } }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Replay, CeilingAloneRendersOnce)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.3f, 4.0, rate), rate, 32);
    const auto run = runRender ({ "--max-true-peak", "-1", "--json", dir.path ("report.json"), dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((int) readJson (dir["report.json"])["files"][0]["renders"], 1);
}

// The masters wait in the temporary folder, unlinked: nothing is left there, and a folder that
// takes nothing only costs the renders again.
TEST (Replay, TemporaryFolderKeepsNothingAndMayBeMissing)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.3f, 4.0, rate), rate, 32);
    dir["tmp"].createDirectory();
    // The command alone under another TMPDIR: the test's own files stay where they are.
    auto renderWithTemporaries = [&] (const char* folder, const char* out)
    {
        auto argv = renderCommand ({ "--target-lufs", "-14", "--max-true-peak", "-1", dir.path ("in.wav"), dir.path (out) });
        argv.insert (argv.begin(), { "env", "TMPDIR=" + dir.path (folder) });
        return runProgram (argv);
    };

    const auto kept = renderWithTemporaries ("tmp", "kept.wav");
    ASSERT_EQ (kept.exitCode, 0) << kept.err;
    EXPECT_TRUE (fileNamesIn (dir["tmp"]).isEmpty()) << fileNamesIn (dir["tmp"]).joinIntoString (" ");

    const auto rendered = renderWithTemporaries ("missing", "rendered.wav");
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
    EXPECT_TRUE (sameBytes (dir["kept.wav"], dir["rendered.wav"]));
}

// A refusal after the search names the renders it made, those the files were written from among
// them.
TEST (Replay, RefusalCountsTheRendersMade)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (1.0f, 4.0, rate), rate, 32);
    const auto run = runRender ({ "--target-lufs", "-8", "--max-true-peak", "-1", "--codec-safe", "aac:256", dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 1) << run.out;
    const auto at = run.err.find (" renders");
    ASSERT_NE (at, std::string::npos) << run.err;
    const auto from = run.err.rfind (' ', at - 1);
    EXPECT_GT (std::stoi (run.err.substr (from + 1, at - from - 1)), 0) << run.err;
}
