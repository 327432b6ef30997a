// --album: every file of a batch at one input gain and one output gain, chosen so that the album,
// all files gated together, meets the target and no file passes the ceiling. Checked on the
// files as written, with libebur128 measuring them together, across two sample rates.
#include "RenderTestSupport.h"
#include "TruePeakReference.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace render_test;

TEST (RenderAlbum, OneGainForEveryFileMeetsTheTargetTogether)
{
    ScratchFolder dir;
    // A loud track at 48 kHz and one 12 dB quieter at 44.1 kHz.
    writeAudio (dir["loud.wav"], programme (1.2f, 4.0, 48000.0), 48000.0, 32);
    writeAudio (dir["quiet.wav"], programme (0.3f, 4.0, 44100.0), 44100.0, 32);
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--album", "--target-lufs", "-12", "--max-true-peak", "-1",
                                  "--json", dir.path ("report.json"), dir.path ("loud.wav"), dir.path ("quiet.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = readJson (dir["report.json"]);
    const auto& album = report["album"];
    ASSERT_TRUE (album.isObject());
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ ((double) report["files"][i]["input_gain_db"], (double) album["input_gain_db"]);
        EXPECT_EQ ((double) report["files"][i]["output_gain_db"], (double) album["output_gain_db"]);
    }

    const std::vector<Audio> written { readAudio (dir["out/loud.wav"]), readAudio (dir["out/quiet.wav"]) };
    EXPECT_EQ (written[1].rate, 44100.0);
    const double together = integratedLufs (written);
    EXPECT_NEAR (together, -12.0, 0.1);
    EXPECT_NEAR ((double) album["integrated_lufs"], together, 0.01);

    double loudest = 0.0;
    for (const auto& f : written)
    {
        const std::vector<float> left (f.samples.getReadPointer (0), f.samples.getReadPointer (0) + f.samples.getNumSamples());
        const std::vector<float> right (f.samples.getReadPointer (1), f.samples.getReadPointer (1) + f.samples.getNumSamples());
        loudest = std::max (loudest, true_peak_reference::libebur128 (left, right, f.rate));
    }
    EXPECT_LE (20.0 * std::log10 (loudest), -1.0);
    EXPECT_LE ((double) album["true_peak_dbtp"], -1.0);

    // The quiet track stays the quieter one: the album keeps its balance.
    const auto loudOut = reportValue (report, 0, "output_stats", "integrated_lufs"), quietOut = reportValue (report, 1, "output_stats", "integrated_lufs");
    ASSERT_TRUE (loudOut.has_value() && quietOut.has_value());
    EXPECT_GT (*loudOut - *quietOut, 3.0);
    EXPECT_NE (run.out.find ("album: every file at input gain "), std::string::npos) << run.out;
}

TEST (RenderAlbum, RefusesATargetTheCeilingForbidsAndWritesNothing)
{
    ScratchFolder dir;
    writeAudio (dir["a.wav"], programme (0.3f, 3.0, 48000.0), 48000.0, 32);
    writeAudio (dir["b.wav"], programme (0.2f, 3.0, 48000.0), 48000.0, 32);
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--album", "--target-lufs", "-2", "--max-true-peak", "-1",
                                  dir.path ("a.wav"), dir.path ("b.wav") });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("on this album (all files gated together); the loudest the ceiling allows is "), std::string::npos) << run.err;
    EXPECT_FALSE (dir["out"].getChildFile ("a.wav").exists());
    EXPECT_FALSE (dir["out"].getChildFile ("b.wav").exists());
}

// A file that fails in the final render, after the gains were chosen for all the files together,
// leaves the album incomplete: nothing is kept, not even the files that rendered, and the message
// names the file and why. Here the disk fills up (a file size limit, as a quota or a small card
// sets) only when the long track is written: the search's renders write nothing.
TEST (RenderAlbum, AFileFailingInTheFinalRenderKeepsNothing)
{
    ScratchFolder dir;
    // Written as 24-bit stereo: 8 s takes 2.3 MB, half a second 144 kB, and the limit is 1 MB.
    writeAudio (dir["long.wav"], programme (0.5f, 8.0, 48000.0), 48000.0, 16);
    writeAudio (dir["short.wav"], programme (0.5f, 0.5, 48000.0), 48000.0, 16);
    std::vector<std::string> command { "bash", "-c", "ulimit -f 1024; trap '' XFSZ; exec \"$@\"", "bash" };
    for (const auto& word : renderCommand ({ "--out-dir", dir.path ("out"), "--album", "--target-lufs", "-14", "--max-true-peak", "-1",
                                             "--bits", "24", "--json", dir.path ("report.json"), dir.path ("long.wav"), dir.path ("short.wav") }))
        command.push_back (word);

    const auto run = runProgram (command);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_NE (run.err.find ("album: long.wav failed in the final render (cannot write the output"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("); an album is one programme, so nothing was written\n"), std::string::npos) << run.err;
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "long.wav", "short.wav" }));
}

// A lossy album meets its target as it decodes, all files gated together: the codec moves the
// loudness of the masters it encodes by a few tenths of a LU, so an album aimed at the target on
// its masters alone decodes beside it. Read back by ffmpeg's decoder, as a distributor reads the
// files, and no decoded file over the ceiling.
struct LossyAlbumCase
{
    const char* name;
    const char* format;
};

class RenderLossyAlbum : public ::testing::TestWithParam<LossyAlbumCase> {};

TEST_P (RenderLossyAlbum, DecodesWithinATenthOfTheTargetTogether)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    // The demo's dense, clipped material, where the codecs move the loudness most.
    ASSERT_EQ (runProgram ({ SORV_DEMO_SIGNAL, dir.path ("a.wav"), "4", "1" }).exitCode, 0);
    ASSERT_EQ (runProgram ({ SORV_DEMO_SIGNAL, dir.path ("b.wav"), "4", "2" }).exitCode, 0);
    const auto run = runRender ({ "--album", "--out-dir", dir.path ("out"), "--target-lufs", "-14", "--max-true-peak", "-1",
                                  "--format", c.format, "--json", dir.path ("report.json"), dir.path ("a.wav"), dir.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    std::vector<Audio> decoded;
    for (const char* name : { "a", "b" })
    {
        const auto encoded = dir["out"].getChildFile (juce::String (name) + "." + c.format);
        const auto wav = dir[(std::string (name) + ".decoded.wav").c_str()];
        const auto decode = runProgram ({ "ffmpeg", "-v", "error", "-y", "-i", encoded.getFullPathName().toStdString(), "-c:a", "pcm_f32le",
                                          wav.getFullPathName().toStdString() });
        ASSERT_EQ (decode.exitCode, 0) << decode.err;
        decoded.push_back (readAudio (wav));
    }
    const double together = integratedLufs (decoded);
    EXPECT_NEAR (together, -14.0, 0.1) << c.name;
    const auto report = readJson (dir["report.json"]);
    EXPECT_NEAR ((double) report["album"]["integrated_lufs"], together, 0.05);

    for (const auto& f : decoded)
    {
        const std::vector<float> left (f.samples.getReadPointer (0), f.samples.getReadPointer (0) + f.samples.getNumSamples());
        const std::vector<float> right (f.samples.getReadPointer (1), f.samples.getReadPointer (1) + f.samples.getNumSamples());
        EXPECT_LE (20.0 * std::log10 (true_peak_reference::libebur128 (left, right, f.rate)), -1.0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Codecs, RenderLossyAlbum,
                          ::testing::Values (LossyAlbumCase { "Aac", "m4a" }, LossyAlbumCase { "Mp3", "mp3" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
