// MP4 inputs as ffmpeg's command writes them: each codec the command reads renders exactly the
// frames the container declares (ffprobe's duration_ts), not the encoder's padding after them that
// libavformat decodes; a lossless one has the bit depth of its samples; any other codec is refused
// by name, by the render and by --check alike.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int sourceFrames = 96000; // 2 s

    // ffmpeg encoding the 2 s source into `file` with `codec` (its -c:a and options).
    void encode (const ScratchFolder& dir, const char* file, const std::vector<std::string>& codec)
    {
        writeAudio (dir["source.wav"], programme (0.5f, 2.0, rate), rate, 24);
        std::vector<std::string> args { "ffmpeg", "-v", "error", "-y", "-i", dir.path ("source.wav") };
        args.insert (args.end(), codec.begin(), codec.end());
        args.push_back (dir.path (file));
        const auto run = runProgram (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    // The stream's duration as the container declares it, in its time base (1/48000 here).
    long declaredDuration (const juce::File& file)
    {
        const auto run = runProgram ({ "ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", "-of", "csv=p=0",
                                       file.getFullPathName().toStdString() });
        return run.exitCode == 0 ? std::stol (run.out) : -1;
    }

    // What ffmpeg's command decodes, in frames: the padding included.
    long ffmpegDecodedFrames (const juce::File& file)
    {
        const auto run = runProgram ({ "ffmpeg", "-v", "error", "-i", file.getFullPathName().toStdString(), "-f", "s16le", "-ac", "1", "-" });
        return (long) run.out.size() / 2;
    }

    struct Mp4Case
    {
        const char* name;
        const char* file;
        std::vector<std::string> codec;
        const char* bits16Verdict; // of --check --bits 16
    };
}

class Mp4Inputs : public ::testing::TestWithParam<Mp4Case> {};

TEST_P (Mp4Inputs, RenderTheDeclaredFramesAndTheirBitDepth)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    encode (dir, c.file, c.codec);
    ASSERT_EQ (declaredDuration (dir[c.file]), sourceFrames);

    const auto run = runRender ({ dir.path (c.file), dir.path ("out.wav"), "--float" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (readAudio (dir["out.wav"]).samples.getNumSamples(), sourceFrames)
        << "ffmpeg decodes " << ffmpegDecodedFrames (dir[c.file]) << " frames";

    const auto check = runRender ({ "--check", "--bits", "16", dir.path (c.file) }, {}, false);
    EXPECT_NE (check.out.find (c.bits16Verdict), std::string::npos) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P (
    Codecs, Mp4Inputs,
    ::testing::Values (Mp4Case { "Aac", "in.m4a", { "-c:a", "aac", "-b:a", "192k" }, "in.m4a: FAIL lossy (" },
                       Mp4Case { "Opus", "in.mp4", { "-c:a", "libopus" }, "in.mp4: FAIL lossy (" },
                       Mp4Case { "Alac16", "in.m4a", { "-c:a", "alac", "-sample_fmt", "s16p" }, "in.m4a: PASS " },
                       Mp4Case { "FlacInMp4", "in.mp4", { "-c:a", "flac", "-sample_fmt", "s16", "-strict", "-2" }, "in.mp4: PASS " }),
    [] (const auto& test) { return std::string (test.param.name); });

// A codec the command does not take is refused where its decoder would open, naming the file and
// the codec, however libavformat's probe got to it.
TEST (Mp4Inputs, OtherCodecsAreRefusedByName)
{
    struct Case
    {
        const char* file;
        std::vector<std::string> codec;
        const char* named;
    };
    const Case cases[] { { "in.m4a", { "-c:a", "ac3" }, "AC-3" }, { "in.mov", { "-c:a", "pcm_s16le" }, "PCM" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        ScratchFolder dir;
        encode (dir, c.file, c.codec);
        const auto refusal = "input " + dir.path (c.file) + ": " + c.named + " audio is not read";

        const auto run = runRender ({ dir.path (c.file), dir.path ("out.wav") });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_NE (run.err.find (refusal), std::string::npos) << run.err;
        EXPECT_FALSE (dir["out.wav"].exists());

        const auto check = runRender ({ "--check", "--max-true-peak", "-1", dir.path (c.file) }, {}, false);
        EXPECT_EQ (check.exitCode, 1);
        EXPECT_NE (check.out.find ("FAIL cannot be read: " + refusal), std::string::npos) << check.out;
    }
}
