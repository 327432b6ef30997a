// What a lossy delivery says of itself is what the file holds: the bitrate its encoder applied
// (a low rate carries fewer bits), the rate it plays at, and the RMS of the file as it decodes,
// read back with ffprobe and ffmpeg's own decoder.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace render_test;

namespace
{
    std::string probe (const juce::File& file, const char* entry)
    {
        return runProgram ({ "ffprobe", "-v", "error", "-show_entries", entry, "-of", "csv=p=0", file.getFullPathName().toStdString() }).out;
    }

    // The file decoded by ffmpeg to float: its RMS over both channels, in dBFS.
    double decodedRmsDb (const juce::File& encoded, const juce::File& wav)
    {
        const auto run = runProgram ({ "ffmpeg", "-v", "error", "-y", "-i", encoded.getFullPathName().toStdString(), "-c:a", "pcm_f32le",
                                       wav.getFullPathName().toStdString() });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto audio = readAudio (wav);
        double sum = 0.0;
        for (int ch = 0; ch < audio.samples.getNumChannels(); ++ch)
            for (int i = 0; i < audio.samples.getNumSamples(); ++i)
                sum += (double) audio.samples.getSample (ch, i) * audio.samples.getSample (ch, i);
        return 10.0 * std::log10 (sum / (audio.samples.getNumChannels() * (double) audio.samples.getNumSamples()));
    }

    struct BitrateCase
    {
        const char* name;
        double inputRate;
        const char* extension;
        const char* bitrate;        // "" for the format's default
        int exitCode;
        int appliedKbps;            // what the report and the file say; 0 where refused
        const char* message;        // in the refusal
        int channels = 2;           // a mono input is delivered as mono
    };

    class LossyBitrate : public ::testing::TestWithParam<BitrateCase> {};
}

// MPEG-2 Layer III (22.05 kHz) states at most 160 kbps, MPEG-2.5 (11.025 kHz) 64; libavcodec's AAC
// holds 6144 bits per channel per frame, 96 kbps for stereo at 8 kHz. A default comes down to
// that, a bitrate asked for is refused before anything renders.
TEST_P (LossyBitrate, IsWhatTheEncoderAppliedOrRefused)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    auto audio = programme (0.4f, 2.0, c.inputRate);
    audio.setSize (c.channels, audio.getNumSamples(), true);
    writeAudio (dir["in.wav"], audio, c.inputRate, 24);
    const auto output = dir[(std::string ("out.") + c.extension).c_str()];
    std::vector<std::string> args { dir.path ("in.wav"), output.getFullPathName().toStdString(), "--json", dir.path ("report.json") };
    if (*c.bitrate != 0)
        args.insert (args.end(), { "--bitrate", c.bitrate });
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, c.exitCode) << run.err;
    if (c.exitCode != 0)
    {
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_FALSE (output.exists());
        return;
    }
    const auto report = readJson (dir["report.json"]);
    EXPECT_EQ ((int) report["files"][0]["bitrate_kbps"], c.appliedKbps);
    EXPECT_NE (run.out.find (std::to_string (c.appliedKbps) + " kbps"), std::string::npos) << run.out;
    // The average the report gives is that of the file's stream, as ffprobe reckons it (which
    // counts the encoder's priming and padding in the duration of so short a file).
    const double probed = std::stod (probe (output, "stream=bit_rate")) / 1000.0;
    EXPECT_NEAR ((double) report["files"][0]["average_bitrate_kbps"], probed, 0.1 * probed);
}

INSTANTIATE_TEST_SUITE_P (
    Rates, LossyBitrate,
    ::testing::Values (BitrateCase { "Mp3DefaultAt22k", 22050.0, "mp3", "", 0, 160, "" },
                       BitrateCase { "Mp3At22kAsked320", 22050.0, "mp3", "320", 1, 0, "states at most 160 kbps" },
                       BitrateCase { "Mp3At11kAsked128", 11025.0, "mp3", "128", 1, 0, "states at most 64 kbps" },
                       BitrateCase { "AacDefaultAt8k", 8000.0, "m4a", "", 0, 96, "" },
                       BitrateCase { "AacAt8kAsked256", 8000.0, "m4a", "256", 1, 0, "at most 96 kbps for stereo at 8000 Hz" },
                       BitrateCase { "Mp3At48kAsked128", 48000.0, "mp3", "128", 0, 128, "" },
                       BitrateCase { "MonoAacDefaultAt8k", 8000.0, "m4a", "", 0, 48, "", 1 },
                       BitrateCase { "MonoAacAt8kAsked96", 8000.0, "m4a", "96", 1, 0, "at most 48 kbps for mono at 8000 Hz", 1 },
                       BitrateCase { "MonoOpusAsked320", 48000.0, "opus", "320", 1, 0, "at most 256 kbps for mono", 1 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (LossyBitrate, ACodecCheckTheRateCannotCarryIsRefusedUpFront)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.4f, 1.0, 8000.0), 8000.0, 24);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--codec-safe", "aac:256" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("--codec-safe aac:256"), std::string::npos) << run.err;
    EXPECT_FALSE (dir["out.wav"].exists());
}

// A rate the format does not store would be written as another: Opus always plays at 48 kHz,
// MP3 at 48 kHz at most.
TEST (LossyRate, ARateTheFormatDoesNotStoreIsAUsageMistake)
{
    const struct
    {
        const char* extension;
        const char* rate;
        int exitCode;
        const char* message;
    } cases[] = {
        { "opus", "44100", 2, "Opus always plays at 48000 Hz" },
        { "mp3", "96000", 2, "would write 48000 Hz" },
        { "opus", "48000", 0, "" },
        { "m4a", "96000", 0, "" },
    };
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.4f, 1.0, 48000.0), 48000.0, 24);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.extension) + " at " + c.rate);
        const auto output = dir[(std::string ("out.") + c.extension).c_str()];
        const auto run = runRender ({ dir.path ("in.wav"), output.getFullPathName().toStdString(), "--rate", c.rate, "--force" });
        ASSERT_EQ (run.exitCode, c.exitCode) << run.err;
        if (c.exitCode != 0)
            EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        else
            EXPECT_EQ (probe (output, "stream=sample_rate"), std::string (c.rate) + "\n");
    }
}

// The printed output RMS is the decoded file's, also where --rate changes how many frames it holds.
TEST (LossyRms, IsThatOfTheFileAsItDecodesAtTheOutputRate)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.4f, 3.0, 48000.0), 48000.0, 24);
    for (const auto* extension : { "m4a", "ogg" })
    {
        SCOPED_TRACE (extension);
        const auto output = dir[(std::string ("out.") + extension).c_str()];
        const auto run = runRender ({ dir.path ("in.wav"), output.getFullPathName().toStdString(), "--rate", "96000", "--force" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        std::smatch m;
        const std::regex line (R"(output +peak [-+0-9.]+ dBFS, RMS ([-+0-9.]+) dBFS)");
        ASSERT_TRUE (std::regex_search (run.out, m, line)) << run.out;
        EXPECT_NEAR (std::stod (m[1].str()), decodedRmsDb (output, dir["decoded.wav"]), 0.05);
    }
}
