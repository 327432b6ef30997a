// Loudness metadata: --replaygain tags every output as its players read it (read back here by
// ffprobe, an independent reader), --tag tags existing files without touching their audio, a
// render keeps the input's ISRC and pictures, a WAV output carries a bext with its loudness, and
// --check fails a file whose loudness tags are stale.
#include "RenderTestSupport.h"

#include "tags/LoudnessTags.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include <cmath>
#include <cstring>
#include <map>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    // The ID3 chunk of a WAV, read by mutagen: ffmpeg skips it wherever the file has a bext or
    // LIST chunk ("Discarding ID3 tags because more suitable tags were found"), and every WAV
    // output has a bext. Free-form TXXX frames under their names; TITLE, ISRC and PICTURES, the
    // number of APIC frames.
    std::map<std::string, std::string> id3ChunkTags (const juce::File& wav)
    {
        // Runs a python3 script that reads the ID3 chunk with mutagen and prints one JSON object.
        // The path goes in as argv[1], not into the script text. PICTURES counts APIC frames by
        // adding one to its own text each time. A WAV with no ID3 chunk gives an empty object.
        const auto run = runProgram ({ "/usr/bin/python3", "-c", R"(
import json, sys
from mutagen.wave import WAVE
tags = WAVE(sys.argv[1]).tags
found = {}
for frame in (tags.values() if tags is not None else []):
    if frame.FrameID == 'TXXX':
        found[frame.desc.upper()] = str(frame.text[0])
    elif frame.FrameID in ('TIT2', 'TSRC'):
        found['TITLE' if frame.FrameID == 'TIT2' else 'ISRC'] = str(frame.text[0])
    elif frame.FrameID == 'APIC':
        found['PICTURES'] = str(int(found.get('PICTURES', '0')) + 1)
print(json.dumps(found))
)", wav.getFullPathName().toStdString() });
        // A failing script is reported but does not stop the test. The parse below then finds no
        // object, the map comes back empty, and every lookup gives "(none)".
        EXPECT_EQ (run.exitCode, 0) << run.err;
        std::map<std::string, std::string> tags;
        const auto json = juce::JSON::parse (juce::String (run.out));
        // Only a top-level object is read. Each value is turned to text, which is why PICTURES
        // stays a string until attachedPictures converts it.
        if (auto* o = json.getDynamicObject())
            for (const auto& p : o->getProperties())
                tags[p.name.toString().toStdString()] = p.value.toString().toStdString();
        return tags;
    }

    // Every tag ffprobe finds in the container and its streams, under upper-case names (and a
    // WAV's ID3 chunk's, from mutagen).
    std::map<std::string, std::string> ffprobeTags (const juce::File& file)
    {
        // Container tags sit under format.tags, and tags set on a stream sit under that stream's
        // tags. The stale Opus fixture's R128 gain is set on the stream, so both places must be
        // read.
        const auto run = runProgram ({ "ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json",
                                       file.getFullPathName().toStdString() });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        std::map<std::string, std::string> tags;
        const auto json = juce::JSON::parse (juce::String (run.out));
        // Names are upper-cased so "title" and "TITLE" meet under one key. A later holder
        // overwrites an earlier one with the same name, so stream tags win over format tags.
        auto take = [&] (const juce::var& holder)
        {
            if (auto* o = holder["tags"].getDynamicObject())
                for (const auto& p : o->getProperties())
                    tags[p.name.toString().toUpperCase().toStdString()] = p.value.toString().toStdString();
        };
        take (json["format"]);
        if (const auto* streams = json["streams"].getArray())
            for (const auto& s : *streams)
                take (s);
        // A WAV's ID3 chunk is merged last and overrides anything ffprobe gave under the same
        // name, because ffprobe drops that chunk whenever a bext is present.
        if (file.hasFileExtension ("wav"))
            for (const auto& [name, value] : id3ChunkTags (file))
                tags[name] = value;
        return tags;
    }

    // Pictures ffprobe shows: streams marked as attached pictures.
    int attachedPictures (const juce::File& file)
    {
        // A WAV with no picture has no PICTURES entry, so the count comes out 0.
        if (file.hasFileExtension ("wav"))
            return std::atoi (id3ChunkTags (file)["PICTURES"].c_str());
        // In other containers each stream whose disposition marks it as an attached picture adds
        // one. A cover stored twice would therefore count 2.
        const auto run = runProgram ({ "ffprobe", "-v", "error", "-show_streams", "-of", "json", file.getFullPathName().toStdString() });
        int count = 0;
        const auto json = juce::JSON::parse (juce::String (run.out));
        if (const auto* streams = json["streams"].getArray())
            for (const auto& s : *streams)
                count += (int) s["disposition"]["attached_pic"] == 1;
        return count;
    }

    // The audio packets as stored, hashed by ffmpeg without the container's metadata.
    std::string audioDataHash (const juce::File& file)
    {
        // Copies the audio packets without decoding and hashes them with the md5 muxer to stdout.
        // Only 0:a is mapped, so picture streams and tag rewrites do not change the hash, while
        // any re-encode does.
        const auto run = runProgram ({ "ffmpeg", "-v", "error", "-i", file.getFullPathName().toStdString(), "-map", "0:a", "-c:a", "copy",
                                       "-f", "md5", "-" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return run.out;
    }

    // Adds -v error -y so fixtures overwrite silently. A failed ASSERT in this void helper ends
    // only the helper; the calling test goes on.
    void ffmpeg (std::vector<std::string> args)
    {
        args.insert (args.begin(), { "ffmpeg", "-v", "error", "-y" });
        const auto run = runProgram (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    // The "(none)" text lets a missing tag be compared and printed like any value. numberOf looks
    // for exactly this text.
    std::string tagOf (const std::map<std::string, std::string>& tags, const char* name)
    {
        const auto it = tags.find (name);
        return it != tags.end() ? it->second : std::string ("(none)");
    }

    // A tag's number ("-4.21 dB"); NaN where there is none.
    double numberOf (const std::map<std::string, std::string>& tags, const char* name)
    {
        // getDoubleValue reads the leading number and ignores the unit, so "-4.21 dB" gives -4.21.
        // NaN makes every EXPECT_NEAR below fail when the tag is missing.
        const auto text = tagOf (tags, name);
        return text == "(none)" ? std::nan ("") : juce::String (text).getDoubleValue();
    }

    // A report's figures have two decimals: the tags' are held to them within that rounding.
    constexpr double reportRounding = 0.0051;
}

//==============================================================================
struct Q78Case
{
    const char* name;
    double lufs;
    // Expected gain in 1/256 dB steps relative to -23 LUFS. For example, -14 LUFS is 9 dB over the
    // reference, and -9 × 256 = -2304.
    int expected;
};

class R128Gain : public ::testing::TestWithParam<Q78Case> {};

// Worked case: -31.5 LUFS is 8.5 dB under the reference, and 8.5 × 256 = 2176. At -200 LUFS the
// scaled gain is far above 32767, so it is held there.
TEST_P (R128Gain, IsQ78AgainstMinus23RoundedAndHeldToInt16)
{
    EXPECT_EQ (loudness_tags::r128Gain (GetParam().lufs), GetParam().expected);
}

// LargestGain and SmallestGain land exactly on the int16 limits, and ClampedUp and ClampedDown go
// past them. Both the scaling and the clamp are therefore checked at each end.
INSTANTIATE_TEST_SUITE_P (
    Edges, R128Gain,
    ::testing::Values (Q78Case { "AtTheReference", -23.0, 0 }, Q78Case { "Louder", -14.0, -2304 }, Q78Case { "Quieter", -31.5, 2176 },
                       // Half a step either way rounds away from zero, as lround does.
                       Q78Case { "HalfStepUp", -23.0 - 0.5 / 256.0, 1 }, Q78Case { "HalfStepDown", -23.0 + 0.5 / 256.0, -1 },
                       Q78Case { "JustUnderHalf", -23.0 - 0.49 / 256.0, 0 },
                       Q78Case { "LargestGain", -23.0 - 32767.0 / 256.0, 32767 }, Q78Case { "ClampedUp", -200.0, 32767 },
                       Q78Case { "SmallestGain", -23.0 + 32768.0 / 256.0, -32768 }, Q78Case { "ClampedDown", 120.0, -32768 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// gainText is -18 minus the loudness, to two decimals: -18 + 14 = -4.00, and -18 + 23.456 = 5.456,
// which prints as 5.46. peakText turns dBTP into a linear ratio with six decimals, so 0 dB gives 1
// and 20·log10(0.5) gives back 0.5.
TEST (ReplayGainText, IsTheGainToMinus18AndTheLinearPeak)
{
    EXPECT_EQ (loudness_tags::gainText (-14.0), "-4.00 dB");
    EXPECT_EQ (loudness_tags::gainText (-23.456), "5.46 dB");
    EXPECT_EQ (loudness_tags::peakText (0.0), "1.000000");
    EXPECT_EQ (loudness_tags::peakText (20.0 * std::log10 (0.5)), "0.500000");
}

//==============================================================================
struct ReplayGainCase
{
    // The output's extension, used both for the file name and for the case's printed name.
    const char* extension;
    bool r128; // Opus: R128 gains, no ReplayGain
};

// Makes gtest print a case by its extension rather than its raw bytes.
void PrintTo (const ReplayGainCase& c, std::ostream* os) { *os << c.extension; }

class ReplayGainTags : public ::testing::TestWithParam<ReplayGainCase> {};

TEST_P (ReplayGainTags, AreTheOutputsLoudnessWherePlayersReadThem)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    // The input carries a title, so each container is also shown to keep the input's other tags.
    writeAudio (dir["in.wav"], programme (0.5f, 3.0, rate), rate, 24, { { SF_STR_TITLE, "Wintersonne" } });
    const auto output = dir[(std::string ("out.") + c.extension).c_str()];
    const auto run = runRender ({ dir.path ("in.wav"), output.getFullPathName().toStdString(), "--replaygain", "--max-true-peak", "-1",
                                  "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = readJson (dir["report.json"]);
    // The report's output figures have two decimals, which is why every tolerance below is built
    // from reportRounding.
    const auto lufs = *reportValue (report, 0, "output_stats", "integrated_lufs");
    const auto peak = *reportValue (report, 0, "output_stats", "true_peak_dbtp");

    const auto tags = ffprobeTags (output);
    EXPECT_EQ (tagOf (tags, "TITLE"), "Wintersonne");
    if (c.r128)
    {
        // The gains are on top of the header's output gain, which the encoder leaves at 0.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (output.loadFileAsData (bytes));
        // The first "OpusHead" in the raw bytes is the ID header. Its offsets 16 and 17 hold the
        // little-endian output gain, after the magic, version, channel count, pre-skip and input
        // rate.
        const auto head = std::string ((const char*) bytes.getData(), bytes.getSize()).find ("OpusHead");
        ASSERT_NE (head, std::string::npos);
        EXPECT_EQ (bytes[head + 16], 0);
        EXPECT_EQ (bytes[head + 17], 0);
        // The gain is 256 × (-23 - LUFS), so -15.2 LUFS gives -1996.8, stored as -1997. The
        // tolerance is the report's rounding scaled by 256, plus half a step for rounding to an
        // integer.
        EXPECT_NEAR (numberOf (tags, "R128_TRACK_GAIN"), 256.0 * (-23.0 - lufs), 256.0 * reportRounding + 0.5);
        // rfind with position 0 is a starts-with test. No REPLAYGAIN_ tag of any kind may appear
        // in an Opus output.
        for (const auto& [name, value] : tags)
            EXPECT_NE (name.rfind ("REPLAYGAIN_", 0), 0u) << name << " in an Opus file";
    }
    else
    {
        // The tolerance covers the report's rounding and the tag's own two-decimal rounding.
        EXPECT_NEAR (numberOf (tags, "REPLAYGAIN_TRACK_GAIN"), -18.0 - lufs, reportRounding + 0.005);
        EXPECT_NE (tagOf (tags, "REPLAYGAIN_TRACK_GAIN").find (" dB"), std::string::npos);
        // The peak tag is linear: the report's dBTP is converted with 10^(dB/20), so -1 dBTP is
        // about 0.891.
        EXPECT_NEAR (numberOf (tags, "REPLAYGAIN_TRACK_PEAK"), std::pow (10.0, peak / 20.0), 1e-3);
        EXPECT_EQ (tagOf (tags, "REPLAYGAIN_REFERENCE_LOUDNESS"), "-18.00 LUFS");
        EXPECT_EQ (tags.count ("R128_TRACK_GAIN"), 0u);
    }
    // A single render has no album, so neither album gain form may be written.
    EXPECT_EQ (tags.count ("REPLAYGAIN_ALBUM_GAIN") + tags.count ("R128_ALBUM_GAIN"), 0u) << "no album outside an album";
}

// Opus is the only case with r128 set. The WAV case reads its tags through the mutagen path of
// ffprobeTags.
INSTANTIATE_TEST_SUITE_P (
    Containers, ReplayGainTags,
    ::testing::Values (ReplayGainCase { "flac", false }, ReplayGainCase { "ogg", false }, ReplayGainCase { "mp3", false },
                       ReplayGainCase { "m4a", false }, ReplayGainCase { "opus", true }, ReplayGainCase { "wav", false },
                       ReplayGainCase { "aiff", false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.extension); });

// --replaygain into W64 is not an error: the render still writes the file and exits 0, and the
// message on stderr names the format.
TEST (ReplayGainW64, HoldsNoneAndSaysSo)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.5f, 1.0, rate), rate, 24);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.w64"), "--replaygain" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("W64"), std::string::npos) << run.err;
    EXPECT_TRUE (dir["out.w64"].existsAsFile());
}

TEST (ReplayGainAlbum, GainIsEveryFilesTogether)
{
    ScratchFolder dir;
    writeAudio (dir["loud.wav"], programme (0.8f, 3.0, rate), rate, 24);
    writeAudio (dir["quiet.wav"], programme (0.2f, 3.0, rate), rate, 24);
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--format", "flac", "--album", "--replaygain", "--target-lufs", "-16",
                                  "--max-true-peak", "-1", "--json", dir.path ("report.json"), dir.path ("loud.wav"), dir.path ("quiet.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = readJson (dir["report.json"]);
    // The report's album loudness is the single figure that both files' album tags must come from.
    const auto albumLufs = (double) report["album"]["integrated_lufs"];
    const auto loud = ffprobeTags (dir["out/loud.flac"]), quiet = ffprobeTags (dir["out/quiet.flac"]);
    EXPECT_NEAR (numberOf (loud, "REPLAYGAIN_ALBUM_GAIN"), -18.0 - albumLufs, reportRounding + 0.005);
    // Album gain and peak are identical text in both files. The track gains must differ, because
    // the two inputs were written at different levels.
    EXPECT_EQ (tagOf (quiet, "REPLAYGAIN_ALBUM_GAIN"), tagOf (loud, "REPLAYGAIN_ALBUM_GAIN"));
    EXPECT_EQ (tagOf (loud, "REPLAYGAIN_ALBUM_PEAK"), tagOf (quiet, "REPLAYGAIN_ALBUM_PEAK"));
    EXPECT_NEAR (numberOf (loud, "REPLAYGAIN_TRACK_GAIN"), -18.0 - *reportValue (report, 0, "output_stats", "integrated_lufs"), reportRounding + 0.005);
    EXPECT_NEAR (numberOf (quiet, "REPLAYGAIN_TRACK_GAIN"), -18.0 - *reportValue (report, 1, "output_stats", "integrated_lufs"), reportRounding + 0.005);
    EXPECT_NE (tagOf (loud, "REPLAYGAIN_TRACK_GAIN"), tagOf (quiet, "REPLAYGAIN_TRACK_GAIN"));
}

//==============================================================================
// The input's ISRC and cover art travel into the output; its loudness tags, which were measured
// on other audio, do not.
struct KeptCase
{
    const char* name;
    // Fixture file name. A .wav gets its cover through TagLib; every other input gets it as an
    // ffmpeg picture stream.
    const char* input;
    const char* output;
};

class MetadataKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P (MetadataKept, IsrcAndPictureButNotTheInputsLoudness)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    writeAudio (dir["source.wav"], programme (0.5f, 2.0, rate), rate, 24);
    // A one-frame 16×16 PNG from the lavfi colour source serves as the cover art.
    ffmpeg ({ "-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", dir.path ("cover.png") });
    const std::string input = dir.path (c.input);
    std::vector<std::string> make { "-i", dir.path ("source.wav") };
    // WAV fixtures are 24-bit PCM with an ID3v2 chunk for the metadata. The others take the PNG as
    // a second input, mapped as an attached-picture video stream.
    if (juce::String (c.input).endsWith (".wav"))
        make.insert (make.end(), { "-c:a", "pcm_s24le", "-write_id3v2", "1" });
    else
        make.insert (make.end(), { "-i", dir.path ("cover.png"), "-map", "0", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic" });
    // The stale REPLAYGAIN_TRACK_GAIN is planted so the test can show that the output drops it.
    make.insert (make.end(), { "-metadata", "ISRC=DEXY12400042", "-metadata", "title=Wintersonne", "-metadata",
                               "REPLAYGAIN_TRACK_GAIN=+9.99 dB", input });
    ffmpeg (make);
    if (juce::String (c.input).endsWith (".wav"))
    {
        // ffmpeg's WAV muxer writes no picture: the fixture's comes from TagLib, as a tagger puts it there.
        juce::MemoryBlock png;
        ASSERT_TRUE (dir["cover.png"].loadFileAsData (png));
        // Opens the WAV that ffmpeg wrote and adds an APIC front cover to its ID3v2 tag. After
        // addFrame the tag owns the frame, so it is not deleted here.
        TagLib::RIFF::WAV::File wav (input.c_str());
        auto* picture = new TagLib::ID3v2::AttachedPictureFrame();
        picture->setMimeType ("image/png");
        picture->setType (TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setPicture (TagLib::ByteVector ((const char*) png.getData(), (unsigned int) png.getSize()));
        wav.ID3v2Tag()->addFrame (picture);
        ASSERT_TRUE (wav.save());
        // The fixture is checked to hold one picture, so a count of one in the output cannot be a
        // fluke of the input.
        ASSERT_EQ (attachedPictures (dir[c.input]), 1) << "the fixture";
    }

    // A plain render with no options, so carrying the tags over is the default behaviour.
    const auto run = runRender ({ input, dir.path (c.output) });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto tags = ffprobeTags (dir[c.output]);
    EXPECT_EQ (tagOf (tags, "ISRC"), "DEXY12400042");
    EXPECT_EQ (tagOf (tags, "TITLE"), "Wintersonne");
    EXPECT_EQ (tags.count ("REPLAYGAIN_TRACK_GAIN"), 0u) << "the input's loudness tag went along";
    // Exactly one picture: the cover is carried over once, not duplicated.
    EXPECT_EQ (attachedPictures (dir[c.output]), 1);
}

INSTANTIATE_TEST_SUITE_P (
    Renders, MetadataKept,
    ::testing::Values (KeptCase { "FlacToFlac", "in.flac", "out.flac" }, KeptCase { "Mp3ToM4a", "in.mp3", "out.m4a" },
                       KeptCase { "WavToWav", "in.wav", "out.wav" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// --tag: the files as they are, measured and tagged, their audio untouched and their other tags kept.
struct TagFileCase
{
    const char* file;
    std::vector<const char*> encode; // ffmpeg's options for it
    // Whether the stored packets must match byte for byte. For lossy files only the decoded
    // samples are compared.
    bool lossless;
};

void PrintTo (const TagFileCase& c, std::ostream* os) { *os << c.file; }

class TagExisting : public ::testing::TestWithParam<TagFileCase> {};

TEST_P (TagExisting, WritesTheLoudnessAndChangesNothingElse)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    // Made at 44.1 kHz, so the tagged file's rate differs from the rate constant used elsewhere.
    writeAudio (dir["source.wav"], programme (0.4f, 3.0, 44100.0), 44100.0, 24);
    std::vector<std::string> make { "-i", dir.path ("source.wav") };
    make.insert (make.end(), c.encode.begin(), c.encode.end());
    make.insert (make.end(), { "-metadata", "title=Keep me", "-metadata", "REPLAYGAIN_TRACK_GAIN=+9.99 dB", dir.path (c.file) });
    ffmpeg (make);
    const auto file = dir[c.file];
    // Both snapshots are taken before --tag rewrites the file in place.
    const auto before = readAudio (file);
    const auto hashBefore = audioDataHash (file);

    const auto run = runRender ({ "--tag", file.getFullPathName().toStdString() }, {}, false);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto after = readAudio (file);
    EXPECT_TRUE (sameSamples (before.samples, after.samples)) << "the decoded audio changed";
    if (c.lossless)
    {
        // For lossless files even the stored packets are unchanged, not only what decodes from
        // them.
        EXPECT_EQ (audioDataHash (file), hashBefore) << "the stored audio changed";
    }
    const auto tags = ffprobeTags (file);
    EXPECT_EQ (tagOf (tags, "TITLE"), "Keep me");
    // The file's loudness as libebur128 measures what libsndfile decodes, the stale tag replaced.
    EXPECT_NEAR (numberOf (tags, "REPLAYGAIN_TRACK_GAIN"), -18.0 - integratedLufs ({ after }), 0.006);
    // Only source.wav and the tagged file may remain, so the in-place rewrite left nothing beside
    // them.
    EXPECT_EQ (dir.fileNames().size(), 2) << "a temporary was left: " << dir.fileNames().joinIntoString (", ");
}

INSTANTIATE_TEST_SUITE_P (
    Formats, TagExisting,
    ::testing::Values (TagFileCase { "song.flac", {}, true }, TagFileCase { "song.wav", { "-c:a", "pcm_s24le" }, true },
                       TagFileCase { "song.aiff", { "-c:a", "pcm_s16be" }, true },
                       TagFileCase { "song.mp3", { "-c:a", "libmp3lame", "-b:a", "192k" }, false },
                       TagFileCase { "song.ogg", { "-c:a", "libvorbis" }, false }),
    [] (const auto& testInfo)
    {
        // gtest names may not contain '.', so the first dot becomes an underscore: song.flac
        // becomes song_flac.
        std::string name = testInfo.param.file;
        name[name.find ('.')] = '_';
        return name;
    });

TEST (TagRefusal, LeavesWhatTagLibCannotWriteAsItWas)
{
    ScratchFolder dir;
    writeAudio (dir["song.w64"], programme (0.4f, 1.0, rate), rate, 24);
    // Makes a raw .aac from the W64, so both refused kinds exist side by side with a good FLAC.
    ffmpeg ({ "-i", dir.path ("song.w64"), "-c:a", "aac", dir.path ("song.aac") });
    writeAudio (dir["good.flac"], programme (0.4f, 1.0, rate), rate, 24);
    juce::MemoryBlock w64, aac;
    // Byte snapshots of the two files that cannot be tagged, to compare after the run.
    ASSERT_TRUE (dir["song.w64"].loadFileAsData (w64) && dir["song.aac"].loadFileAsData (aac));

    const auto run = runRender ({ "--tag", dir.path ("song.w64"), dir.path ("song.aac"), dir.path ("good.flac") }, {}, false);
    // The two refusals make the exit code 1 even though good.flac is tagged in the same run.
    EXPECT_EQ (run.exitCode, 1) << run.out;
    EXPECT_NE (run.err.find ("song.w64: TagLib writes no tags into a .w64 file"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("song.aac: TagLib writes no tags into a .aac file"), std::string::npos) << run.err;
    juce::MemoryBlock w64After, aacAfter;
    ASSERT_TRUE (dir["song.w64"].loadFileAsData (w64After) && dir["song.aac"].loadFileAsData (aacAfter));
    // The refused files are byte for byte as they were before the run.
    EXPECT_EQ (w64After, w64);
    EXPECT_EQ (aacAfter, aac);
    // The others are still tagged.
    EXPECT_NE (tagOf (ffprobeTags (dir["good.flac"]), "REPLAYGAIN_TRACK_GAIN"), "(none)");
}

TEST (TagAlbum, GetsOneAlbumGainOverAllFiles)
{
    ScratchFolder dir;
    const auto loud = programme (0.8f, 3.0, rate), quiet = programme (0.2f, 3.0, rate);
    writeAudio (dir["1.flac"], loud, rate, 24);
    writeAudio (dir["2.flac"], quiet, rate, 24);
    const auto run = runRender ({ "--album", "--tag", dir.path ("1.flac"), dir.path ("2.flac") }, {}, false);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The album gain is computed here from both files decoded together, independently of the
    // program. 0.006 allows for the tag's two-decimal rounding.
    const auto album = -18.0 - integratedLufs ({ readAudio (dir["1.flac"]), readAudio (dir["2.flac"]) });
    const auto first = ffprobeTags (dir["1.flac"]), second = ffprobeTags (dir["2.flac"]);
    EXPECT_NEAR (numberOf (first, "REPLAYGAIN_ALBUM_GAIN"), album, 0.006);
    EXPECT_EQ (tagOf (second, "REPLAYGAIN_ALBUM_GAIN"), tagOf (first, "REPLAYGAIN_ALBUM_GAIN"));
    EXPECT_NE (tagOf (second, "REPLAYGAIN_TRACK_GAIN"), tagOf (first, "REPLAYGAIN_TRACK_GAIN"));
}

//==============================================================================
// --check: a loudness figure in the metadata that is not the audio's fails the file.
TEST (StaleLoudnessTag, FailsTheCheckNamingTheTag)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.5f, 3.0, rate), rate, 24);
    for (const auto* out : { "fresh.flac", "fresh.opus", "fresh.wav" })
        ASSERT_EQ (runRender ({ dir.path ("in.wav"), dir.path (out), "--replaygain" }).exitCode, 0) << out;
    // The same files with their figures edited by another tool, the audio as it was.
    ffmpeg ({ "-i", dir.path ("fresh.flac"), "-c", "copy", "-metadata", "REPLAYGAIN_TRACK_GAIN=+3.00 dB", dir.path ("stale.flac") });
    // -metadata:s:a:0 sets the gain on the first audio stream rather than on the container. -c
    // copy leaves the audio as it was.
    ffmpeg ({ "-i", dir.path ("fresh.opus"), "-c", "copy", "-metadata:s:a:0", "R128_TRACK_GAIN=-5000", dir.path ("stale.opus") });
    // A bext that says the file is 10 dB louder than it is.
    {
        auto audio = readAudio (dir["fresh.wav"]);
        // Zero frames, the rate, two channels, 24-bit WAV, and zero sections and seekable;
        // libsndfile fills in the rest on write.
        SF_INFO info { 0, (int) rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0, 0 };
        auto* f = sf_open (dir.path ("stale.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        SF_BROADCAST_INFO bext {};
        bext.version = 2;
        // bext holds loudness in hundredths as int16. A measured -20.37 LUFS plus 10 gives -10.37,
        // stored as -1037.
        bext.loudness_value = (int16_t) std::lround (100.0 * (integratedLufs ({ audio }) + 10.0));
        bext.loudness_range = bext.max_true_peak_level = bext.max_momentary_loudness = bext.max_shortterm_loudness = 0x7fff;
        // The chunk is set before any samples are written, so libsndfile writes it into the
        // header.
        ASSERT_EQ (sf_command (f, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);
        std::vector<float> interleaved;
        // sf_writef_float takes interleaved frames, so the per-channel buffer is flattened sample
        // by sample, left then right.
        for (int i = 0; i < audio.samples.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved.push_back (audio.samples.getSample (ch, i));
        sf_writef_float (f, interleaved.data(), audio.samples.getNumSamples());
        sf_close (f);
    }

    const auto run = runRender ({ "--check", "--max-true-peak", "0", "--json", dir.path ("check.json"), dir.path ("fresh.flac"),
                                  dir.path ("fresh.opus"), dir.path ("fresh.wav"), dir.path ("stale.flac"), dir.path ("stale.opus"),
                                  dir.path ("stale.wav") }, {}, false);
    EXPECT_EQ (run.exitCode, 1);
    // The three fresh files must pass, so a check that flagged every loudness tag would still fail
    // here.
    for (const auto* line : { "fresh.flac: PASS", "fresh.opus: PASS", "fresh.wav: PASS",
                              "stale.flac: FAIL stale loudness tag: REPLAYGAIN_TRACK_GAIN +3.00 dB",
                              "stale.opus: FAIL stale loudness tag: R128_TRACK_GAIN -5000",
                              "stale.wav: FAIL stale loudness tag: bext LoudnessValue" })
        EXPECT_NE (run.out.find (line), std::string::npos) << line << " in:\n" << run.out;
    const auto report = readJson (dir["check.json"]);
    const auto* checked = report["checked"].getArray();
    ASSERT_TRUE (checked != nullptr && checked->size() == 6);
    // The stale files are entries 3 to 5 in argument order, and each one's first failure must be
    // stale_tag.
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ (checked->getReference (i)["failures"][0]["limit"].toString(), "stale_tag") << i;
    EXPECT_EQ (schemaErrors (dir["check.json"]), "");
}

//==============================================================================
// Every WAV output is a Broadcast Wave: the input's origin, and the loudness of the file as written.
TEST (BroadcastWave, CarriesTheInputsOriginAndTheOutputsLoudness)
{
    ScratchFolder dir;
    const auto audio = programme (0.5f, 3.0, rate);
    {
        SF_INFO info { 0, (int) rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0, 0 };
        auto* f = sf_open (dir.path ("take.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        SF_BROADCAST_INFO bext {};
        std::strcpy (bext.description, "Take 3, room mics");
        std::strcpy (bext.originator, "Studio Sorvandil");
        std::strcpy (bext.originator_reference, "SORV0000000042");
        std::strcpy (bext.origination_date, "2026-03-14");
        std::strcpy (bext.origination_time, "10:20:30");
        // Ten hours at 48 kHz is 1,728,000,000 samples. It is split into the low and high 32-bit
        // words that bext keeps.
        const std::uint64_t tenHours = 10ull * 3600ull * 48000ull;
        bext.time_reference_low = (std::uint32_t) tenHours;
        bext.time_reference_high = (std::uint32_t) (tenHours >> 32);
        ASSERT_EQ (sf_command (f, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);
        std::vector<float> interleaved;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved.push_back (audio.getSample (ch, i));
        sf_writef_float (f, interleaved.data(), audio.getNumSamples());
        sf_close (f);
    }
    // --rate 96000 doubles the rate, so the time reference must be rescaled rather than copied.
    const auto run = runRender ({ dir.path ("take.wav"), dir.path ("out.wav"), "--rate", "96000", "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = readJson (dir["report.json"]);

    SF_INFO info {};
    auto* f = sf_open (dir.path ("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE (f, nullptr);
    SF_BROADCAST_INFO bext {};
    const bool has = sf_command (f, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE;
    sf_close (f);
    ASSERT_TRUE (has);
    EXPECT_EQ (bext.version, 2);
    EXPECT_STREQ (bext.description, "Take 3, room mics");
    EXPECT_STREQ (bext.originator, "Studio Sorvandil");
    // The date and time fill their fixed-width fields exactly, with no terminator, so these fields
    // are compared over their exact lengths.
    EXPECT_EQ (std::string (bext.originator_reference, 14), "SORV0000000042");
    EXPECT_EQ (std::string (bext.origination_date, 10), "2026-03-14");
    EXPECT_EQ (std::string (bext.origination_time, 8), "10:20:30");
    // Ten hours in samples at the output's rate.
    EXPECT_EQ (((std::uint64_t) bext.time_reference_high << 32) | bext.time_reference_low, 10ull * 3600ull * 96000ull);
    // bext holds loudness in hundredths, so a report figure of -14.23 should be stored as about
    // -1423, within 1 for rounding.
    const auto hundredths = [&] (const char* key) { return 100.0 * *reportValue (report, 0, "output_stats", key); };
    EXPECT_NEAR (bext.loudness_value, hundredths ("integrated_lufs"), 1.0);
    EXPECT_NEAR (bext.max_true_peak_level, hundredths ("true_peak_dbtp"), 1.0);
    EXPECT_NEAR (bext.loudness_range, hundredths ("loudness_range_lu"), 1.0);
    EXPECT_NEAR (bext.max_momentary_loudness, hundredths ("max_momentary_lufs"), 1.0);
    EXPECT_NEAR (bext.max_shortterm_loudness, hundredths ("max_short_term_lufs"), 1.0);
    // The coding history must carry a line naming the renderer.
    EXPECT_NE (juce::String (bext.coding_history).indexOf ("T=sorvandilumetrix-render"), -1) << bext.coding_history;
    // The audio reads back whole after the header was written again.
    EXPECT_EQ (readAudio (dir["out.wav"]).samples.getNumSamples(), 3 * 96000);
    // ffprobe, another reader, finds the chunk too.
    EXPECT_EQ (tagOf (ffprobeTags (dir["out.wav"]), "TIME_REFERENCE"), std::to_string (10ull * 3600ull * 96000ull));
}
