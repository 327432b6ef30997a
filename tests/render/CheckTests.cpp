// --check as the command runs it: PASS or FAIL per file with the figure and the limit, exit 0, 1
// or 2, and nothing written but the reports asked for.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace render_test;

namespace
{
    // Sample rate for the fixture files and for quarterRateSine, whose buffer length and fade are
    // counted in samples of it.
    constexpr double rate = 48000.0;

    // A quarter of the rate at 45 degrees: the samples sit 3 dB under the waveform's crests, so
    // only a true-peak meter sees the crests. Faded in and out, so that no edge rings over them.
    juce::AudioBuffer<float> quarterRateSine (float amplitude, double seconds)
    {
        // Two channels of seconds × rate frames: the 4.0 s used for crests.wav gives 192000
        // frames.
        juce::AudioBuffer<float> b (2, (int) (seconds * rate));
        // 0.1 s of raised-cosine fade at each end, 4800 samples at 48 kHz.
        const int fade = (int) (0.1 * rate);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // Distance in samples to the nearer end of the buffer: 0 at the first and last sample,
            // the same for sample i and its mirror.
            const int edge = juce::jmin (i, b.getNumSamples() - 1 - i);
            // Gain climbs from 0 at edge 0 to 1 at edge == fade along half a cosine: at edge 2400,
            // 0.5 − 0.5·cos(π/2) = 0.5; past the fade it stays 1.
            const double gain = edge < fade ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge / fade) : 1.0;
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, (float) (amplitude * gain * std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4.0)));
        }
        return b;
    }

    // The files every case checks, written once.
    class Check : public ::testing::Test
    {
    protected:
        // Google Test calls this once before the first test of each suite built on Check, and
        // TearDownTestSuite after its last, so every such suite shares one set of files rather
        // than writing them per test.
        static void SetUpTestSuite()
        {
            folder = std::make_unique<ScratchFolder>();
            auto& d = *folder;
            // A 1 kHz sine at -20 dBFS on both channels measures -20 LUFS (and -20 dBTP).
            writeAudio (d["minus20.wav"], toneSequence ({ { -20.0, 4.0 } }, rate), rate, 24);
            writeAudio (d["minus20-16bit.wav"], toneSequence ({ { -20.0, 4.0 } }, rate), rate, 16);
            writeAudio (d["minus20-float.wav"], toneSequence ({ { -20.0, 4.0 } }, rate), rate, 32);
            writeAudio (d["cd.wav"], toneSequence ({ { -20.0, 4.0 } }, 44100.0), 44100.0, 16);
            writeAudioAs (d["minus20.ogg"], toneSequence ({ { -20.0, 4.0 } }, rate), rate, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
            // Samples at -3.8 dBFS, crests at -0.9 dBTP.
            writeAudio (d["crests.wav"], quarterRateSine (0.9f, 4.0), rate, 24);
            // Plain text under a .wav name: a file the check must report as unreadable rather than
            // measure.
            d["text.wav"].replaceWithText ("not audio");
            juce::MemoryBlock whole;
            d["minus20.wav"].loadFileAsData (whole);
            // The first half of minus20.wav's bytes: its header still promises 192000 frames, but
            // only about half of them follow, which the check reports as cut short.
            d["cut.wav"].replaceWithData (whole.getData(), whole.getSize() / 2);
            // 0.3 s, under one 400 ms gating block, so the file has a true peak but no integrated
            // loudness.
            writeAudio (d["short.wav"], toneSequence ({ { -20.0, 0.3 } }, rate), rate, 24);
        }

        // Releases the shared folder after the suite's last test; the next suite's SetUpTestSuite
        // makes a new one.
        static void TearDownTestSuite() { folder.reset(); }

        static std::unique_ptr<ScratchFolder> folder;
    };

    // The static member declared in the class needs this one definition outside it.
    std::unique_ptr<ScratchFolder> Check::folder;

    // Builds "--check", then the options unchanged, then each file as a path inside d, in the
    // order given; a name with no file behind it, such as missing.wav, still yields a path.
    std::vector<std::string> checkArgs (const ScratchFolder& d, const std::vector<std::string>& options, const std::vector<const char*>& files)
    {
        std::vector<std::string> args { "--check" };
        args.insert (args.end(), options.begin(), options.end());
        for (auto* f : files)
            args.push_back (d.path (f));
        return args;
    }
}

//==============================================================================
struct CheckCase
{
    // The test name Google Test shows, through the name generator at the end of the table.
    const char* name;
    std::vector<const char*> files;
    // Passed before the files, exactly as written.
    std::vector<std::string> options;
    // 0 when every file passes, 1 when any fails.
    int exitCode;
    // The test only asks that each string be found somewhere in stdout.
    std::vector<const char*> expected; // in stdout, each once
};

// Joins the shared fixture files to a parameter, so every table case reads the same folder.
class CheckVerdicts : public Check, public ::testing::WithParamInterface<CheckCase> {};

TEST_P (CheckVerdicts, SayTheFigureAndTheLimitAndWriteNothing)
{
    const auto& c = GetParam();
    // Names taken before the run; comparing them after shows that no verdict wrote anything beside
    // the inputs.
    const auto before = folder->fileNames();
    const auto run = runRender (checkArgs (*folder, c.options, c.files), {}, false);

    // Both streams are printed on a mismatch, since a wrong exit code is explained by either.
    EXPECT_EQ (run.exitCode, c.exitCode) << run.out << run.err;
    for (auto* text : c.expected)
        EXPECT_NE (run.out.find (text), std::string::npos) << "missing \"" << text << "\" in:\n" << run.out;
    EXPECT_EQ (folder->fileNames(), before) << "a check wrote a file";
}

// The "\xc2\xb1" pieces are the UTF-8 bytes of ±; the literal is split after them because a hex
// escape would otherwise run on into a following digit such as the 1 of the tolerance.
INSTANTIATE_TEST_SUITE_P (
    Table, CheckVerdicts,
    ::testing::Values (
        CheckCase { "LoudnessWithin", { "minus20.wav" }, { "--target-lufs", "-20", "--tolerance", "0.5" }, 0,
                    { "minus20.wav: PASS -19.9", " LUFS, -20.00 dBTP, 48000 Hz, 24 bits\n", "checked 1 file: 1 pass, 0 fail\n" } },
        CheckCase { "LoudnessBelow", { "minus20.wav" }, { "--target-lufs", "-14" }, 1,
                    { "minus20.wav: FAIL loudness -20.0 LUFS below -14 \xc2\xb1" "1 LUFS\n" } },
        CheckCase { "LoudnessAbove", { "minus20.wav" }, { "--preset", "ebu-r128" }, 1,
                    { "minus20.wav: FAIL loudness -20.0 LUFS above -23 \xc2\xb1" "0.5 LUFS\n" } },
        CheckCase { "TruePeakOverWhereSamplesAreUnder", { "crests.wav" }, { "--max-true-peak", "-1" }, 1,
                    { "crests.wav: FAIL true peak -0.9 dBTP over the -1 dBTP ceiling\n" } },
        CheckCase { "TruePeakUnder", { "crests.wav" }, { "--max-true-peak", "-0.5" }, 0, { "crests.wav: PASS " } },
        CheckCase { "RateOther", { "minus20.wav" }, { "--rate", "44100" }, 1, { "minus20.wav: FAIL rate 48000 Hz, not the 44100 Hz asked for\n" } },
        CheckCase { "BitsOther", { "minus20.wav" }, { "--bits", "16" }, 1, { "minus20.wav: FAIL 24 bits, not the 16 bits asked for\n" } },
        CheckCase { "BitsFloat", { "minus20-float.wav", "minus20-16bit.wav" }, { "--float" }, 1,
                    { "minus20-float.wav: PASS", "minus20-16bit.wav: FAIL 16 bits, not the 32-bit float asked for\n" } },
        CheckCase { "LossyHasNoBits", { "minus20.ogg" }, { "--bits", "16", "--max-true-peak", "-1" }, 1,
                    { "minus20.ogg: FAIL lossy (OGG (OGG Container format), Vorbis), with no bit depth, not the 16 bits asked for\n" } },
        CheckCase { "LossyIsMeasured", { "minus20.ogg" }, { "--target-lufs", "-20", "--max-true-peak", "-1" }, 0, { "minus20.ogg: PASS -", " LUFS, -", " dBTP, 48000 Hz, lossy\n" } },
        CheckCase { "CdPreset", { "cd.wav", "minus20.wav" }, { "--preset", "cd" }, 1,
                    { "cd.wav: PASS", "minus20.wav: FAIL rate 48000 Hz, not the 44100 Hz asked for; 24 bits, not the 16 bits asked for\n",
                      "checked 2 files: 1 pass, 1 fail\n" } },
        CheckCase { "EveryFailureOnOneLine", { "crests.wav" }, { "--target-lufs", "-14", "--max-true-peak", "-1", "--rate", "44100" }, 1,
                    { "crests.wav: FAIL loudness ", " LUFS above -14 \xc2\xb1" "1 LUFS; true peak -0.9 dBTP over the -1 dBTP ceiling; rate 48000 Hz" } },
        CheckCase { "CutShortIsDamaged", { "cut.wav" }, { "--max-true-peak", "-1" }, 1,
                    { "cut.wav: FAIL damaged: is cut short: its header promises 192000 frames (4.000 s), the file holds ",
                      "; measured up to where it breaks off" } },
        CheckCase { "ShorterThanAGatingBlock", { "short.wav" }, { "--target-lufs", "-20" }, 1,
                    { "short.wav: FAIL no integrated loudness (0.300 s, shorter than one 400 ms gating block), not -20 \xc2\xb1" "1 LUFS\n" } },
        CheckCase { "ShortPassesWhatItIsHeldTo", { "short.wav" }, { "--max-true-peak", "-1" }, 0,
                    { "short.wav: PASS shorter than one 400 ms gating block, -20.00 dBTP" } },
        CheckCase { "Unreadable", { "minus20.wav", "text.wav", "missing.wav" }, { "--max-true-peak", "-1" }, 1,
                    { "minus20.wav: PASS", "text.wav: FAIL cannot be read: input ", "is not an audio file that can be read",
                      "missing.wav: FAIL cannot be read: input ", "missing.wav not found\n",
                      "checked 3 files: 1 pass, 2 fail (2 of them could not be read)\n" } },
        // No limits: the figures, and a pass for every file that can be read whole.
        CheckCase { "MeasureOnly", { "minus20.wav", "minus20.ogg" }, {}, 0,
                    { "minus20.wav: PASS -19.9", " LUFS, -20.00 dBTP, 48000 Hz, 24 bits\n", "minus20.ogg: PASS -", " dBTP, 48000 Hz, lossy\n",
                      "measured 2 files against no limits: 2 pass, 0 fail\n(a file passes when it can be read whole; hold files to a"
                      " delivery with --preset NAME" } },
        CheckCase { "MeasureOnlyUnreadableOrDamaged", { "minus20.wav", "text.wav", "cut.wav" }, { "--jobs", "2" }, 1,
                    { "minus20.wav: PASS", "text.wav: FAIL cannot be read: input ", "cut.wav: FAIL damaged: is cut short",
                      "measured 3 files against no limits: 1 pass, 2 fail (1 of them could not be read)\n" } }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
struct CheckMistake
{
    // Arguments as given to the command; each "FILE" stands for the path of minus20.wav.
    std::vector<std::string> args;
    // A part of the error text that stderr must contain.
    const char* message;
};

// Same pattern as CheckVerdicts: the shared files, one parameter per mistake.
class CheckMistakes : public Check, public ::testing::WithParamInterface<CheckMistake> {};

TEST_P (CheckMistakes, AreUsageErrors)
{
    const auto before = folder->fileNames();
    auto args = GetParam().args;
    // Replaces the placeholder, since a case's path is only known once the suite's folder exists.
    for (auto& a : args)
        if (a == "FILE")
            a = folder->path ("minus20.wav");
    const auto run = runRender (args, {}, false);
    // Usage errors exit 2, apart from the 1 of a failed check.
    EXPECT_EQ (run.exitCode, 2) << run.err;
    EXPECT_NE (run.err.find (GetParam().message), std::string::npos) << run.err;
    // A usage error prints no verdict: stdout stays empty.
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (folder->fileNames(), before);
}

// Cases are named by index here, with no name generator.
INSTANTIATE_TEST_SUITE_P (
    Table, CheckMistakes,
    ::testing::Values (
        CheckMistake { { "--check", "--target-lufs", "-14" }, "--check needs at least one file to measure" },
        CheckMistake { { "--check", "--tolerance", "1", "--max-true-peak", "-1", "FILE" }, "give --target-lufs too" },
        CheckMistake { { "--check", "--preset", "cd", "--tolerance", "1", "FILE" }, "give --target-lufs too" },
        CheckMistake { { "--check", "--preset", "streaming", "--plot", "p.png", "FILE" }, "--plot is for renders" },
        CheckMistake { { "--check", "--preset", "streaming", "--set", "threshold=-6", "FILE" }, "--set is for renders" },
        CheckMistake { { "--check", "--preset", "streaming", "--out-dir", "out", "FILE" }, "--out-dir is for renders" },
        CheckMistake { { "--check", "--preset", "nothere", "FILE" }, "no preset named 'nothere'" },
        CheckMistake { { "--check", "--rate", "44.1k", "FILE" }, "--rate expects a sample rate in Hz" },
        CheckMistake { { "--check", "--max-true-peak", "-1", "--csv", "table.txt", "FILE" }, "must end in .csv" },
        CheckMistake { { "--check", "--max-true-peak", "-1", "-", "FILE", "-" }, "--check reads - (stdin) once" }));

//==============================================================================
TEST_F (Check, ReportsComeOnlyWhereAskedAndNeverOverAnInput)
{
    // A separate folder, so the reports written can be counted apart from the fixture files.
    ScratchFolder out;
    // crests.wav is over −1 dBTP, so the run fails with exit 1, yet both reports are still
    // written.
    const auto run = runRender (checkArgs (*folder, { "--max-true-peak", "-1", "--json", out.path ("r.json"), "--csv", out.path ("t.csv") },
                                           { "minus20.wav", "crests.wav" }), {}, false);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    // Exactly the two asked for and nothing more.
    EXPECT_EQ (out.fileNames(), juce::StringArray ({ "r.json", "t.csv" }));

    // A report that would replace a file being checked (audio under any name), even with --force.
    ASSERT_TRUE ((*folder)["minus20.wav"].copyFileTo (out["audio.csv"]));
    // The CSV path is also the file checked, holding audio copied from minus20.wav; --force does
    // not make the command overwrite it.
    const auto over = runRender ({ "--check", "--force", "--max-true-peak", "-1", "--csv", out.path ("audio.csv"), out.path ("audio.csv") },
                                 {}, false);
    EXPECT_EQ (over.exitCode, 1);
    EXPECT_NE (over.err.find ("audio.csv is the input file"), std::string::npos) << over.err;
    // The input's bytes match minus20.wav's, so the refused report wrote nothing over it.
    EXPECT_TRUE (sameBytes (out["audio.csv"], (*folder)["minus20.wav"]));
}

// Without limits the reports hold the figures and no limit at all, and still pass the schema.
TEST_F (Check, MeasureOnlyReportsHoldNoLimits)
{
    ScratchFolder out;
    // No limit options, only the two report paths and one file.
    const auto run = runRender (checkArgs (*folder, { "--json", out.path ("r.json"), "--csv", out.path ("t.csv") }, { "minus20.wav" }), {}, false);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // An empty string from schemaErrors means the JSON passed the schema.
    EXPECT_EQ (schemaErrors (out["r.json"]), "");
    const auto report = readJson (out["r.json"]);
    // Each limit key must be absent or void, not zero or empty text.
    for (const auto* limit : { "preset", "target_lufs", "tolerance_lu", "max_true_peak_dbtp", "rate_hz", "bits" })
        EXPECT_TRUE (report["limits"][limit].isVoid()) << limit;
    EXPECT_EQ (report["checked"][0]["status"].toString(), "pass");
    EXPECT_NEAR ((double) report["checked"][0]["stats"]["integrated_lufs"], -20.0, 0.1);
    // The CSV row carries the pass followed by empty fields where the limits would go.
    EXPECT_TRUE (out["t.csv"].loadFileAsString().contains (",pass,,,"));
}

TEST_F (Check, ParallelFilesPrintInTheOrderGiven)
{
    // A mix of verdicts, an unreadable file and different formats, so the workers finish in an
    // order unlike the order given.
    const std::vector<const char*> files { "crests.wav", "minus20.wav", "text.wav", "minus20.ogg", "cd.wav", "minus20-float.wav" };
    // Serial run: its stdout is the order to match.
    const auto one = runRender (checkArgs (*folder, { "--max-true-peak", "-1", "--jobs", "1" }, files), {}, false);
    const auto four = runRender (checkArgs (*folder, { "--max-true-peak", "-1", "--jobs", "4" }, files), {}, false);
    EXPECT_EQ (one.exitCode, 1);
    EXPECT_EQ (four.exitCode, 1);
    // Byte-for-byte equal stdout shows four jobs print each line in the given order, not as files
    // finish.
    EXPECT_EQ (one.out, four.out);
    // crests.wav was given first and fails, so its line precedes minus20.wav's pass.
    EXPECT_LT (one.out.find ("crests.wav: FAIL"), one.out.find ("minus20.wav: PASS"));
}
