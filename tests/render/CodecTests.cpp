// Lossy delivery: --codec-safe holds the true-peak ceiling on what each codec decodes, checked by
// encoding the written master again with ffmpeg's own command (the same libavcodec encoders at
// the same bitrates), decoding it and measuring the decoded waveform with the FFT reference; a
// lossy output reports the figures of the file as ffmpeg decodes it and carries its tags; an MP4
// input renders as its decoded samples; Opus is read at its header's output gain.
#include "RenderTestSupport.h"
#include "TruePeakReference.h"

#include "convert/MediaReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ebur128.h>
#include <fcntl.h>
#include <unistd.h>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr double ceilingDbtp = -1.0;
    // The render's true-peak meter against the FFT reference, on the same decoded samples.
    constexpr double meterToleranceDb = 0.01;

    double decibels (double linear) { return 20.0 * std::log10 (linear); }

    std::vector<float> samplesOf (const juce::AudioBuffer<float>& b, int ch)
    {
        return { b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples() };
    }

    // Dense, clipped material: the AAC encoder puts well over a decibel on top of its -1 dBTP master.
    juce::AudioBuffer<float> loudProgramme() { return programme (0.8f, 3.0, rate); }

    // What a listener gets: `encoded` decoded to float by ffmpeg's command (Opus by libopus, as the
    // render decodes it), its true peak by the FFT reference and its loudness by libebur128.
    struct Decoded
    {
        Audio audio;
        double truePeakDbtp = 0.0, integratedLufs = 0.0;
    };

    Decoded decodeWithFfmpeg (const juce::File& encoded, const juce::File& wav)
    {
        std::vector<std::string> args { "ffmpeg", "-v", "error", "-y" };
        if (encoded.hasFileExtension ("opus"))
            args.insert (args.end(), { "-c:a", "libopus" });
        args.insert (args.end(), { "-i", encoded.getFullPathName().toStdString(), "-c:a", "pcm_f32le", wav.getFullPathName().toStdString() });
        const auto run = runProgram (args);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        Decoded d;
        d.audio = readAudio (wav);
        const auto left = samplesOf (d.audio.samples, 0), right = samplesOf (d.audio.samples, 1);
        d.truePeakDbtp = decibels (true_peak_reference::interpolated (left, right));

        auto* state = ebur128_init (2, (unsigned long) d.audio.rate, EBUR128_MODE_I);
        std::vector<float> interleaved (left.size() * 2);
        for (size_t i = 0; i < left.size(); ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        ebur128_add_frames_float (state, interleaved.data(), left.size());
        ebur128_loudness_global (state, &d.integratedLufs);
        ebur128_destroy (&state);
        return d;
    }

    // ffmpeg's command encoding a master as a distributor would: the encoder and bitrate alone.
    void encodeWithFfmpeg (const juce::File& master, const std::string& encoder, const std::string& bitrate, const juce::File& encoded)
    {
        const auto run = runProgram ({ "ffmpeg", "-v", "error", "-y", "-i", master.getFullPathName().toStdString(), "-c:a", encoder,
                                       "-b:a", bitrate, encoded.getFullPathName().toStdString() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    std::string ffprobeTags (const juce::File& file)
    {
        return runProgram ({ "ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "compact",
                             file.getFullPathName().toStdString() }).out;
    }

    struct DistributorCodec
    {
        const char* check;   // as --codec-safe names it
        const char* encoder; // as ffmpeg's command names it
        const char* bitrate;
        const char* extension;
    };
    constexpr DistributorCodec distributorCodecs[] = {
        { "aac:256", "aac", "256k", "m4a" },
        { "mp3:320", "libmp3lame", "320k", "mp3" },
        { "opus:160", "libopus", "160k", "opus" },
    };
}

TEST (CodecSafe, TheCeilingHoldsAsEachCodecDecodesTheMaster)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], loudProgramme(), rate, 32);

    // The fault: a master at the ceiling goes over it once AAC has had it.
    ASSERT_EQ (runRender ({ dir.path ("in.wav"), dir.path ("plain.wav"), "--max-true-peak", "-1" }).exitCode, 0);
    encodeWithFfmpeg (dir["plain.wav"], "aac", "256k", dir["plain.m4a"]);
    ASSERT_GT (decodeWithFfmpeg (dir["plain.m4a"], dir["plain-decoded.wav"]).truePeakDbtp, ceilingDbtp + 0.3);

    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--max-true-peak", "-1",
                                  "--codec-safe", "aac:256,mp3:320,opus:160", "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto checks = readJson (dir["report.json"])["files"][0]["codec_checks"];
    ASSERT_EQ (checks.size(), 3);

    for (size_t i = 0; i < std::size (distributorCodecs); ++i)
    {
        const auto& codec = distributorCodecs[i];
        SCOPED_TRACE (codec.check);
        const auto encoded = dir[(std::string ("out.") + codec.extension).c_str()];
        encodeWithFfmpeg (dir["out.wav"], codec.encoder, codec.bitrate, encoded);
        const auto decoded = decodeWithFfmpeg (encoded, dir["decoded.wav"]);
        EXPECT_LE (decoded.truePeakDbtp, ceilingDbtp + meterToleranceDb);

        // The report's figures are those of the same decode.
        const auto& check = checks[(int) i];
        EXPECT_EQ (check["codec"].toString() + ":" + check["bitrate_kbps"].toString(), juce::String (codec.check));
        EXPECT_NEAR ((double) check["true_peak_dbtp"], decoded.truePeakDbtp, 0.02);
        EXPECT_NEAR ((double) check["integrated_lufs"], decoded.integratedLufs, 0.02);
        EXPECT_NE (run.out.find (std::string ("kbps ") + (i == 0 ? "AAC" : i == 1 ? "MP3" : "Opus")), std::string::npos) << run.out;
    }
}

TEST (CodecSafeAlbum, EveryFileHoldsTheCeilingAsTheCodecDecodesIt)
{
    ScratchFolder dir;
    writeAudio (dir["loud.wav"], programme (0.8f, 2.0, rate), rate, 32);
    writeAudio (dir["quiet.wav"], programme (0.4f, 2.0, rate), rate, 32);
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--album", "--target-lufs", "-16", "--max-true-peak", "-1",
                                  "--codec-safe", "aac:256", "--json", dir.path ("report.json"), dir.path ("loud.wav"), dir.path ("quiet.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = readJson (dir["report.json"]);
    EXPECT_EQ ((double) report["files"][0]["output_gain_db"], (double) report["files"][1]["output_gain_db"]);
    for (const auto* name : { "loud", "quiet" })
    {
        SCOPED_TRACE (name);
        const auto master = dir[(std::string ("out/") + name + ".wav").c_str()];
        encodeWithFfmpeg (master, "aac", "256k", dir["album.m4a"]);
        EXPECT_LE (decodeWithFfmpeg (dir["album.m4a"], dir["decoded.wav"]).truePeakDbtp, ceilingDbtp + meterToleranceDb);
    }
}

struct LossyCase
{
    const char* extension;
    const char* codec;     // as ffprobe names it
    double decodedRate;
};

void PrintTo (const LossyCase& c, std::ostream* os) { *os << c.extension; }

class LossyOutput : public ::testing::TestWithParam<LossyCase> {};

TEST_P (LossyOutput, ReportsTheFileAsItDecodesUnderTheCeilingWithItsTags)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    const Tags tags { { SF_STR_TITLE, "Wintersonne" }, { SF_STR_ARTIST, "Tobrelunda Quartett" }, { SF_STR_ALBUM, "Stille Tage" },
                      { SF_STR_DATE, "2024" }, { SF_STR_COMMENT, "take 3, mastered" } };
    // At 44.1 kHz: Opus is written and decoded at 48 kHz.
    writeAudio (dir["in.wav"], programme (0.8f, 3.0, 44100.0), 44100.0, 24, tags);
    const auto output = dir[(std::string ("out.") + c.extension).c_str()];
    const auto run = runRender ({ dir.path ("in.wav"), output.getFullPathName().toStdString(), "--max-true-peak", "-1",
                                  "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (runProgram ({ "ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                             output.getFullPathName().toStdString() }).out, std::string (c.codec) + "\n");

    const auto decoded = decodeWithFfmpeg (output, dir["decoded.wav"]);
    EXPECT_EQ (decoded.audio.rate, c.decodedRate);
    EXPECT_LE (decoded.truePeakDbtp, ceilingDbtp + meterToleranceDb);
    const auto report = readJson (dir["report.json"]);
    EXPECT_NEAR (*reportValue (report, 0, "output_stats", "true_peak_dbtp"), decoded.truePeakDbtp, 0.02);
    EXPECT_NEAR (*reportValue (report, 0, "output_stats", "integrated_lufs"), decoded.integratedLufs, 0.02);
    EXPECT_EQ ((double) report["files"][0]["decoded_sample_rate"], c.decodedRate);

    const auto found = ffprobeTags (output);
    for (const auto* expected : { "title=Wintersonne", "artist=Tobrelunda Quartett", "album=Stille Tage", "date=2024",
                                  "comment=take 3, mastered", "encoder=sorvandilumetrix-render " })
        EXPECT_NE (found.find (expected), std::string::npos) << expected << " in " << found;
}

INSTANTIATE_TEST_SUITE_P (
    Formats, LossyOutput,
    ::testing::Values (LossyCase { "mp3", "mp3", 44100.0 }, LossyCase { "m4a", "aac", 44100.0 },
                       LossyCase { "opus", "opus", 48000.0 }, LossyCase { "ogg", "vorbis", 44100.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.extension); });

TEST (LossyOutputBitrate, IsTheOneAsked)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.5f, 2.0, rate), rate, 24);
    for (const auto& [bitrate, expected] : { std::pair { "", "320000" }, { "128", "128000" } })
    {
        std::vector<std::string> args { dir.path ("in.wav"), dir.path ("out.mp3"), "--force" };
        if (*bitrate != 0)
            args.insert (args.end(), { "--bitrate", bitrate });
        ASSERT_EQ (runRender (args).exitCode, 0);
        EXPECT_EQ (runProgram ({ "ffprobe", "-v", "error", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", dir.path ("out.mp3") }).out,
                   std::string (expected) + "\n");
    }
}

TEST (Mp4Input, RendersAsItsDecodedSamplesWithItsTags)
{
    ScratchFolder dir;
    writeAudio (dir["source.wav"], programme (0.5f, 2.0, rate), rate, 24);
    ASSERT_EQ (runProgram ({ "ffmpeg", "-v", "error", "-i", dir.path ("source.wav"), "-c:a", "aac", "-b:a", "192k",
                             "-metadata", "title=Vinterljus", dir.path ("in.m4a") }).exitCode, 0);
    // ffmpeg's command decodes the last packet's padding too: its samples up to the declared end.
    ASSERT_EQ (runProgram ({ "ffmpeg", "-v", "error", "-i", dir.path ("in.m4a"), "-af", "atrim=end_sample=96000", "-c:a", "pcm_f32le",
                             dir.path ("decoded.wav") }).exitCode, 0);

    const auto fromMp4 = runRender ({ dir.path ("in.m4a"), dir.path ("from-mp4.wav"), "--float" });
    ASSERT_EQ (fromMp4.exitCode, 0) << fromMp4.err;
    ASSERT_EQ (runRender ({ dir.path ("decoded.wav"), dir.path ("from-decoded.wav"), "--float" }).exitCode, 0);
    const auto a = readAudio (dir["from-mp4.wav"]), b = readAudio (dir["from-decoded.wav"]);
    EXPECT_TRUE (sameSamples (a.samples, b.samples));
    // The encoder's delay trimmed by the MP4's edit list, its padding by the declared duration.
    EXPECT_EQ (a.samples.getNumSamples(), 96000);
    const bool titled = std::any_of (a.tags.begin(), a.tags.end(), [] (const auto& t) { return t.first == SF_STR_TITLE && t.second == "Vinterljus"; });
    EXPECT_TRUE (titled);
}

TEST (Mp4Input, DamageIsRefusedOrRenderedUpToWhereItBreaks)
{
    ScratchFolder dir;
    writeAudio (dir["source.wav"], programme (0.5f, 2.0, rate), rate, 24);
    // The index in front, so that a file cut short still opens.
    ASSERT_EQ (runProgram ({ "ffmpeg", "-v", "error", "-i", dir.path ("source.wav"), "-c:a", "aac", "-movflags", "+faststart",
                             dir.path ("whole.m4a") }).exitCode, 0);
    juce::MemoryBlock whole;
    ASSERT_TRUE (dir["whole.m4a"].loadFileAsData (whole));

    // An MP4 box header and nothing an MP4 holds after it.
    juce::MemoryBlock junk (whole.getData(), 32);
    junk.append (std::string (4000, 'x').data(), 4000);
    dir["junk.m4a"].replaceWithData (junk.getData(), junk.getSize());
    const auto refused = runRender ({ dir.path ("junk.m4a"), dir.path ("junk.wav") });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_NE (refused.err.find ("junk.m4a is not an audio file that can be read"), std::string::npos) << refused.err;
    EXPECT_FALSE (dir["junk.wav"].exists());

    // Cut in the middle of its audio: what is there renders, with a warning.
    dir["cut.m4a"].replaceWithData (whole.getData(), whole.getSize() / 2);
    const auto cut = runRender ({ dir.path ("cut.m4a"), dir.path ("cut.wav") });
    ASSERT_EQ (cut.exitCode, 0) << cut.err;
    const auto rendered = readAudio (dir["cut.wav"]).samples.getNumSamples();
    EXPECT_GT (rendered, 20000);
    EXPECT_LT (rendered, 96000);
    EXPECT_NE (cut.err.find ("warning"), std::string::npos) << cut.err;
}

namespace
{
    // The CRC of an Ogg page (polynomial 0x04c11db7, unreflected, from 0), its own field as zeros.
    juce::uint32 oggCrc (const unsigned char* page, size_t size)
    {
        juce::uint32 crc = 0;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= (juce::uint32) ((i >= 22 && i < 26) ? 0 : page[i]) << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        return crc;
    }

    float peakThroughReader (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        float peak = 0.0f;
        {
            MediaReader reader (fd, file.getFileName(), { "ogg", nullptr });
            std::vector<float> left (4096), right (4096);
            for (int n; (n = reader.read (left.data(), right.data(), 4096)) > 0;)
                for (int i = 0; i < n; ++i)
                    peak = std::max ({ peak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
        }
        ::close (fd);
        return peak;
    }
}

TEST (OpusHeaderGain, IsAppliedAsAPlayerAppliesIt)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 48000, rate, 1000.0, 0.25f), rate, 24);
    ASSERT_EQ (runProgram ({ "ffmpeg", "-v", "error", "-i", dir.path ("in.wav"), "-c:a", "libopus", dir.path ("plain.opus") }).exitCode, 0);

    // +6.02 dB in the OpusHead's output gain (Q7.8 decibels at byte 16), the page's CRC made good.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (dir["plain.opus"].loadFileAsData (bytes));
    auto* page = static_cast<unsigned char*> (bytes.getData());
    const size_t header = 27 + page[26];
    ASSERT_EQ (std::string ((const char*) page + header, 8), "OpusHead");
    const int gain = (int) std::lround (20.0 * std::log10 (2.0) * 256.0);
    page[header + 16] = (unsigned char) (gain & 0xff);
    page[header + 17] = (unsigned char) (gain >> 8);
    size_t pageSize = header;
    for (int s = 0; s < page[26]; ++s)
        pageSize += page[27 + s];
    const auto crc = oggCrc (page, pageSize);
    for (int b = 0; b < 4; ++b)
        page[22 + b] = (unsigned char) (crc >> (8 * b));
    dir["louder.opus"].replaceWithData (bytes.getData(), bytes.getSize());

    const float plain = peakThroughReader (dir["plain.opus"]), louder = peakThroughReader (dir["louder.opus"]);
    EXPECT_NEAR (plain, 0.25f, 0.02f);
    EXPECT_NEAR (louder / plain, 2.0f, 0.01f);
}
