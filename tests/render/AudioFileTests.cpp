// Audio files from outside: damaged inputs are refused or rendered for what they hold, every
// lossless output container holds the quantiser's codes exactly, and text tags survive a render.
#include "RenderTestSupport.h"

#include "audio/AtomicOutput.h"
#include "audio/Dither.h"
#include "convert/OpenInput.h"
#include "audio/OutputFile.h"
#include "common/RenderError.h"

#include <gtest/gtest.h>

#include <functional>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int goodFrames = 4800;
    // Far more than a render of these small files needs, far less than any header below claims.
    // Address space, not memory: it counts the mappings of the codec libraries (libavcodec and
    // its own codecs, some 200 MB) beside what the render allocates.
    constexpr const char* memoryLimit = "--as=805306368";

    std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    void put32 (std::string& b, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t) i] = (char) ((v >> (8 * i)) & 0xff);
    }

    void put16 (std::string& b, size_t at, uint16_t v)
    {
        b[at] = (char) (v & 0xff);
        b[at + 1] = (char) (v >> 8);
    }

    // The chunk ids of a RIFF file in order, and the format tag of its fmt chunk (-1 without one).
    struct RiffLayout
    {
        std::vector<std::string> chunks;
        int formatTag = -1;
    };
    RiffLayout riffLayout (const std::string& b)
    {
        RiffLayout layout;
        for (size_t at = 12; at + 8 <= b.size();)
        {
            const auto id = b.substr (at, 4);
            const auto size = (size_t) (uint8_t) b[at + 4] | (size_t) (uint8_t) b[at + 5] << 8
                            | (size_t) (uint8_t) b[at + 6] << 16 | (size_t) (uint8_t) b[at + 7] << 24;
            layout.chunks.push_back (id);
            if (id == "fmt " && at + 10 <= b.size())
                layout.formatTag = (uint8_t) b[at + 8] | (uint8_t) b[at + 9] << 8;
            at += 8 + size + (size & 1);
        }
        return layout;
    }

    // Where a chunk's size field lies in a RIFF file.
    size_t chunkSizeAt (const std::string& b, const char* id)
    {
        const auto at = b.find (id, 12);
        EXPECT_NE (at, std::string::npos) << id;
        return at + 4;
    }

    // The good inputs every damaged one is made from: 0.1 s of a 16-bit stereo WAV (a plain
    // 44-byte header: RIFF, fmt, data), and 1 s of FLAC.
    struct Sources
    {
        std::string wav, flac;
    };

    struct DamagedCase
    {
        const char* name;
        const char* fileName;
        std::function<std::string (const Sources&)> make;
        const char* refusal;      // the message's text when it must be refused; nullptr: it renders
        int frames;               // frames rendered when it renders; -1: some, fewer than promised
        const char* warning;      // the warning's text when it must warn; nullptr: no warning
    };

    std::string withHugeChunkBeforeAudio (const Sources& s)
    {
        // A LIST chunk that claims 2 GB in front of the data chunk, as a broken tagger leaves it.
        auto b = s.wav.substr (0, 36) + "LIST" + std::string (4, '\0') + "INFO" + s.wav.substr (36);
        put32 (b, 40, 0x7ffffff0u);
        put32 (b, 4, (uint32_t) b.size() - 8);
        return b;
    }

    std::string withLoopingListChunk (const Sources& s)
    {
        // A tag, then a sub-chunk of negative size in a LIST chunk: libsndfile 1.2.0 parses it for ever.
        std::string list = "LIST" + std::string (4, '\0') + "INFO" + "INAM" + std::string (4, '\0') + "Seed" + std::string (2, '\0')
                         + "IXYZ" + std::string (4, '\0') + std::string (8, '\0');
        put32 (list, 4, (uint32_t) list.size() - 8);
        put32 (list, 16, 6);
        put32 (list, 30, 0xffffffeau);
        auto b = s.wav.substr (0, 36) + list + s.wav.substr (36);
        put32 (b, 4, (uint32_t) b.size() - 8);
        return b;
    }

    const DamagedCase damagedCases[] = {
        { "CutInTheHeader", "cut-header.wav", [] (const Sources& s) { return s.wav.substr (0, 30); },
          "is not an audio file that can be read: ", 0, nullptr },
        { "CutInTheData", "cut-data.wav", [] (const Sources& s) { return s.wav.substr (0, 44 + 1000 * 4 + 1); },
          nullptr, 1000, "is cut short: its header promises 4800 frames (0.100 s), the file holds 1000 (0.021 s)" },
        { "DataSizeLies", "data-lies.wav", [] (const Sources& s) { auto b = s.wav; put32 (b, chunkSizeAt (b, "data"), 0x7ffffff0u); return b; },
          nullptr, goodFrames, "its header promises 536870908 frames (3:06:24), the file holds 4800" },
        { "RiffAndDataSizesLie", "sizes-lie.wav", [] (const Sources& s) { auto b = s.wav; put32 (b, 4, 0xfffffff0u); put32 (b, chunkSizeAt (b, "data"), 0xfffffff0u); return b; },
          nullptr, goodFrames, "is cut short" },
        { "UnknownLengthPlaceholder", "streamed.wav", [] (const Sources& s) { auto b = s.wav; put32 (b, 4, 0xffffffffu); put32 (b, chunkSizeAt (b, "data"), 0xffffffffu); return b; },
          nullptr, goodFrames, nullptr },
        { "HugeChunkBeforeTheAudio", "huge-chunk.wav", withHugeChunkBeforeAudio,
          "No 'data' chunk marker", 0, nullptr },
        { "HeaderThatLibsndfileLoopsOn", "looping-list.wav", withLoopingListChunk,
          "does not finish reading its header (it loops on this damage: stopped after 3 s of processor time)", 0, nullptr },
        { "FmtSizeLies", "fmt-lies.wav", [] (const Sources& s) { auto b = s.wav; put32 (b, 16, 0xfffffff0u); return b; },
          "is not an audio file that can be read: ", 0, nullptr },
        { "ZeroChannels", "no-channels.wav", [] (const Sources& s) { auto b = s.wav; put16 (b, 22, 0); return b; },
          "is not an audio file that can be read: Channel count is zero", 0, nullptr },
        { "ThousandChannels", "many-channels.wav", [] (const Sources& s) { auto b = s.wav; put16 (b, 22, 1000); return b; },
          "has 1000 channels", 0, nullptr },
        { "ZeroRate", "no-rate.wav", [] (const Sources& s) { auto b = s.wav; put32 (b, 24, 0); return b; },
          "is not an audio file that can be read: ", 0, nullptr },
        { "UnknownFormatTag", "format-tag.wav", [] (const Sources& s) { auto b = s.wav; put16 (b, 20, 0x1234); return b; },
          "is not an audio file that can be read: ", 0, nullptr },
        { "RandomBytes", "random.wav", [] (const Sources& s)
          {
              juce::Random random (14);
              std::string b (s.wav.size(), '\0');
              for (auto& c : b)
                  c = (char) random.nextInt (256);
              return b;
          },
          "is not an audio file that can be read: Format not recognised", 0, nullptr },
        { "Empty", "empty.wav", [] (const Sources&) { return std::string(); }, "is not an audio file that can be read: ", 0, nullptr },
        { "NoData", "no-data.wav", [] (const Sources& s) { auto b = s.wav.substr (0, 44); put32 (b, 4, 36); put32 (b, 40, 0); return b; },
          "holds no audio", 0, nullptr },
        { "WrongExtension", "flac-inside.wav", [] (const Sources& s) { return s.flac; }, nullptr, (int) rate, nullptr },
        { "FlacCutShort", "cut.flac", [] (const Sources& s) { return s.flac.substr (0, s.flac.size() / 2); },
          nullptr, -1, "is cut short: its header promises 48000 frames (1.000 s), the file holds " },
        { "FlacCutInTheHeader", "cut-header.flac", [] (const Sources& s) { return s.flac.substr (0, 20); },
          "is not an audio file that can be read: ", 0, nullptr },
    };

    // Noise-like material: FLAC cannot squeeze it into a few frames, so half the file is half the audio.
    juce::AudioBuffer<float> material (int frames)
    {
        juce::Random random (7);
        juce::AudioBuffer<float> b (2, frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                b.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f) + 0.3f * (float) std::sin (0.05 * i));
        return b;
    }

    Sources makeSources (const ScratchFolder& dir)
    {
        writeAudio (dir["source.wav"], material (goodFrames), rate, 16);
        writeAudio (dir["source.flac"], material ((int) rate), rate, 16);
        Sources s { bytesOf (dir["source.wav"]), bytesOf (dir["source.flac"]) };
        EXPECT_EQ (s.wav.size(), 44u + goodFrames * 4u) << "the WAV header is not the plain one the cases edit";
        dir["source.wav"].deleteFile();
        dir["source.flac"].deleteFile();
        return s;
    }

    void writeBytes (const juce::File& file, const std::string& bytes)
    {
        ASSERT_TRUE (bytes.empty() ? file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size()));
    }

    int countLines (const std::string& text)
    {
        return (int) std::count (text.begin(), text.end(), '\n');
    }
}

class DamagedInput : public ::testing::TestWithParam<DamagedCase> {};

TEST_P (DamagedInput, IsRefusedOrRendersWhatItHoldsUnderAMemoryLimit)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    writeBytes (dir[c.fileName], c.make (makeSources (dir)));

    const auto run = runProgram ({ "prlimit", memoryLimit, SORV_RENDER_COMMAND, "--plugin", SORV_RENDER_BUNDLE,
                                   dir.path (c.fileName), dir.path ("out.wav"), "--json", dir.path ("report.json") });
    if (c.refusal != nullptr)
    {
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_EQ (countLines (run.err), 1) << run.err;
        EXPECT_NE (run.err.find (c.refusal), std::string::npos) << run.err;
        EXPECT_FALSE (dir["out.wav"].exists());
        return;
    }

    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto out = readAudio (dir["out.wav"]);
    const auto report = readJson (dir["report.json"]);
    const auto* warnings = report["files"][0]["warnings"].getArray();
    ASSERT_NE (warnings, nullptr);
    if (c.frames >= 0)
        EXPECT_EQ (out.samples.getNumSamples(), c.frames);
    else
        EXPECT_GT (out.samples.getNumSamples(), 0);
    if (c.warning == nullptr)
    {
        EXPECT_EQ (run.err, "");
        EXPECT_TRUE (warnings->isEmpty());
        return;
    }
    // One line on the terminal, the same line in the report.
    EXPECT_EQ (countLines (run.err), 1) << run.err;
    EXPECT_NE (run.err.find ("warning: "), std::string::npos) << run.err;
    EXPECT_NE (run.err.find (c.warning), std::string::npos) << run.err;
    ASSERT_EQ (warnings->size(), 1);
    EXPECT_NE (run.err.find ((*warnings)[0].toString().toStdString()), std::string::npos) << run.err;
    if (c.frames < 0)
    {
        EXPECT_NE (run.err.find ("holds " + std::to_string (out.samples.getNumSamples()) + " ("), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, DamagedInput, ::testing::ValuesIn (damagedCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// One batch with every damaged file beside a good one: the good one is rendered, each damaged one
// is refused or rendered on its own line, and the batch goes on to the end.
TEST (DamagedInputBatch, NoInputStopsTheOthers)
{
    ScratchFolder dir;
    const auto sources = makeSources (dir);
    std::vector<std::string> args { "prlimit", memoryLimit, SORV_RENDER_COMMAND, "--plugin", SORV_RENDER_BUNDLE,
                                    "--out-dir", dir.path ("out"), "--jobs", "2", "--json", dir.path ("report.json") };
    writeBytes (dir["good.wav"], sources.wav);
    args.push_back (dir.path ("good.wav"));
    int refusals = 0;
    for (const auto& c : damagedCases)
    {
        const auto name = juce::String (c.name) + "." + juce::File (c.fileName).getFileExtension().substring (1);
        writeBytes (dir[name.toRawUTF8()], c.make (sources));
        args.push_back (dir.path (name.toRawUTF8()));
        refusals += c.refusal != nullptr;
    }

    const auto run = runProgram (args);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_NE (run.out.find ("  ok      good.wav -> "), std::string::npos) << run.out;
    EXPECT_EQ (readAudio (dir["out/good.wav"]).samples.getNumSamples(), goodFrames);
    EXPECT_NE (run.out.find ("total: " + std::to_string (std::size (damagedCases) + 1 - (size_t) refusals) + " of "
                             + std::to_string (std::size (damagedCases) + 1) + " files rendered, " + std::to_string (refusals) + " failed"),
               std::string::npos) << run.out;

    const auto report = readJson (dir["report.json"]);
    ASSERT_EQ (report["files"].size(), (int) std::size (damagedCases) + 1);
    for (size_t i = 0; i < std::size (damagedCases); ++i)
    {
        const auto& entry = report["files"][(int) i + 1];
        const auto& c = damagedCases[i];
        EXPECT_EQ (entry["status"].toString(), c.refusal != nullptr ? "error" : "ok") << c.name;
        if (c.refusal != nullptr)
            EXPECT_TRUE (entry["error"].toString().contains (c.refusal)) << c.name << ": " << entry["error"].toString();
        else
            EXPECT_EQ (entry["warnings"].size(), c.warning != nullptr ? 1 : 0) << c.name;
    }
}

//==============================================================================
// Every output container, at every sample format it stores, holds what the WAV of the same
// render holds; the WAV is a plain RIFF file (RF64 only past 4 GB) and nothing lossy is written.
struct ContainerCase
{
    const char* fileName;
    int container;
};

class RenderOutputContainer : public ::testing::TestWithParam<ContainerCase> {};

TEST_P (RenderOutputContainer, HoldsTheSameSamplesAsTheWav)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], material (goodFrames), rate, 32);
    const auto& c = GetParam();
    for (const auto* bits : { "16", "24", "32f" })
    {
        const bool isFlac = c.container == SF_FORMAT_FLAC;
        if (isFlac && std::string (bits) == "32f")
            continue; // refused, as the error table checks
        const auto name = juce::String ("out-") + bits + "." + juce::File (c.fileName).getFileExtension().substring (1);
        const auto reference = juce::String ("ref-") + bits + ".wav";
        for (const auto& output : { name, reference })
        {
            const auto run = runRender ({ dir.path ("in.wav"), dir.path (output.toRawUTF8()), "--bits", bits, "--set", "inputGain=6" });
            ASSERT_EQ (run.exitCode, 0) << run.err;
        }
        const auto out = readAudio (dir[name.toRawUTF8()]);
        const auto ref = readAudio (dir[reference.toRawUTF8()]);
        EXPECT_EQ (out.format & SF_FORMAT_TYPEMASK, c.container) << bits;
        EXPECT_EQ (out.bits, std::string (bits) == "32f" ? 32 : juce::String (bits).getIntValue());
        EXPECT_EQ (out.samples.getNumSamples(), goodFrames);
        EXPECT_TRUE (sameSamples (out.samples, ref.samples)) << bits;

        // The WAV is what it was before libsndfile wrote it: plain PCM or IEEE float (not
        // WAVE_FORMAT_EXTENSIBLE), and no PEAK chunk, whose time stamp would make two renders differ;
        // its bext holds its loudness.
        const auto wav = bytesOf (dir[reference.toRawUTF8()]);
        EXPECT_EQ (wav.substr (0, 4), "RIFF");
        const auto layout = riffLayout (wav);
        const bool isFloat = std::string (bits) == "32f";
        EXPECT_EQ (layout.formatTag, isFloat ? 3 : 1) << bits;
        const std::vector<std::string> chunks = isFloat ? std::vector<std::string> { "fmt ", "fact", "LIST", "bext", "data" }
                                                        : std::vector<std::string> { "fmt ", "LIST", "bext", "data" };
        EXPECT_EQ (layout.chunks, chunks) << bits;
    }
}

INSTANTIATE_TEST_SUITE_P (Containers, RenderOutputContainer,
                          ::testing::Values (ContainerCase { "out.wav", SF_FORMAT_WAV }, ContainerCase { "out.aiff", SF_FORMAT_AIFF },
                                             ContainerCase { "out.aif", SF_FORMAT_AIFF }, ContainerCase { "out.flac", SF_FORMAT_FLAC },
                                             ContainerCase { "out.w64", SF_FORMAT_W64 }),
                          [] (const auto& testInfo) { return juce::File (testInfo.param.fileName).getFileExtension().substring (1).toStdString(); });

TEST (RenderOutputContainer, BatchWritesTheFormatNamed)
{
    ScratchFolder dir;
    writeAudio (dir["a.wav"], material (goodFrames), rate, 16);
    for (const auto* format : { "aif", "w64" })
    {
        const auto run = runRender ({ "--out-dir", dir.path ("out"), "--format", format, dir.path ("a.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (readAudio (dir[(std::string ("out/a.") + format).c_str()]).samples.getNumSamples(), goodFrames);
    }
}

// The file holds the quantiser's codes exactly, in every integer container: libsndfile neither
// rescales nor clips them, at full scale and beyond it too.
TEST (OutputFileCodes, AreTheQuantisersCodesInEveryContainer)
{
    ScratchFolder dir;
    auto audio = material (goodFrames);
    audio.setSample (0, 0, 1.0f);
    audio.setSample (1, 0, -1.0f);
    audio.setSample (0, 1, 1.5f);
    audio.setSample (1, 1, -3.0f);
    for (const auto container : { OutputFormat::Container::wav, OutputFormat::Container::aiff, OutputFormat::Container::flac,
                                  OutputFormat::Container::w64 })
        for (const int bits : { 16, 24 })
        {
            OutputFormat format;
            format.container = container;
            format.bits = bits;
            const auto file = dir[("out." + format.extension()).toRawUTF8()];
            file.deleteFile();
            {
                OutputFile out (file, rate, format, goodFrames);
                // Two writes of odd sizes: the codes must not depend on how the render is blocked.
                out.write (audio.getReadPointer (0), audio.getReadPointer (1), 1001);
                out.write (audio.getReadPointer (0, 1001), audio.getReadPointer (1, 1001), goodFrames - 1001);
                CommitSet written;
                written.add (out.complete());
                written.commit();
            }

            Quantiser expected (bits, true);
            std::vector<int> codes[2] { std::vector<int> (goodFrames), std::vector<int> (goodFrames) };
            for (int ch = 0; ch < 2; ++ch)
                expected.quantise (ch, audio.getReadPointer (ch), codes[ch].data(), goodFrames);

            SF_INFO info {};
            SNDFILE* in = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
            ASSERT_NE (in, nullptr);
            std::vector<int> read ((size_t) goodFrames * 2);
            EXPECT_EQ (sf_readf_int (in, read.data(), goodFrames), goodFrames);
            sf_close (in);
            int differences = 0;
            for (size_t i = 0; i < (size_t) goodFrames; ++i)
                for (size_t ch = 0; ch < 2; ++ch)
                    differences += read[2 * i + ch] != codes[ch][i];
            EXPECT_EQ (differences, 0) << format.describe();
            EXPECT_EQ (read[0], (1 << 31) - (1 << (32 - bits))) << "full scale is the highest code";
            EXPECT_EQ (read[3], INT32_MIN) << "far below full scale is the lowest code";
        }
}

// A .wav is RF64 only when a plain WAV cannot hold the render, decided from the frame count before
// the first frame is written: checked at the boundary without writing 4 GB.
TEST (OutputFileWav, IsRf64OnlyPastWhatAPlainWavHolds)
{
    ScratchFolder dir;
    const AudioTags tags { { SF_STR_TITLE, "Wintersonne" }, { SF_STR_COMMENT, std::string (3000, 'x') } };
    const auto audio = material (100);
    for (const int bits : { 16, 24, 32 })
    {
        OutputFormat format;
        format.bits = bits;
        format.isFloat = bits == 32;
        const auto limit = OutputFile::plainWavFrameLimit (format, tags);
        const juce::int64 bytesPerFrame = 2 * bits / 8;

        for (const auto frames : { limit, limit + 1 })
        {
            const auto file = dir[("out-" + std::to_string (bits) + "-" + std::to_string (frames - limit) + ".wav").c_str()];
            {
                OutputFile out (file, rate, format, frames, tags);
                out.write (audio.getReadPointer (0), audio.getReadPointer (1), 100);
                CommitSet written;
                written.add (out.complete());
                written.commit();
            }
            const auto written = bytesOf (file);
            EXPECT_EQ (written.substr (0, 4), frames == limit ? "RIFF" : "RF64") << bits;

            // The header of this file (everything but its 100 frames) around `limit` frames of audio
            // stays within what a RIFF size field can state; the limit wastes little of it.
            if (frames == limit)
            {
                const auto header = (juce::int64) written.size() - 100 * bytesPerFrame;
                EXPECT_LE (limit * bytesPerFrame + header - 8, (juce::int64) 0xFFFFFFFFll) << bits;
                EXPECT_GT ((limit + 1) * bytesPerFrame, (juce::int64) 0xFFFFFFFFll - 128 * 1024) << bits;
            }
        }
    }
}

//==============================================================================
// Text tags go through a render into the output where its format holds them, and the software
// tag names the renderer.
struct TagCase
{
    const char* input;
    const char* output;
    std::vector<int> kept;
};

class RenderTags : public ::testing::TestWithParam<TagCase> {};

TEST_P (RenderTags, AreCopiedWithTheRenderersName)
{
    ScratchFolder dir;
    const Tags tags { { SF_STR_TITLE, "Wintersonne" }, { SF_STR_ARTIST, "Tobrelunda Quartett" }, { SF_STR_ALBUM, "Stille Tage" },
                      { SF_STR_DATE, "2024" }, { SF_STR_COMMENT, "take 3, \xc3\xa4\xc3\xb6\xc3\xbc" }, { SF_STR_COPYRIGHT, "(c) the band" },
                      { SF_STR_GENRE, "Jazz" }, { SF_STR_TRACKNUMBER, "4" }, { SF_STR_SOFTWARE, "some editor" } };
    writeAudio (dir[GetParam().input], material (goodFrames), rate, 16, tags);
    const auto run = runRender ({ dir.path (GetParam().input), dir.path (GetParam().output), "--bits", "16" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir[GetParam().output]);
    auto find = [&] (int id) -> std::string
    {
        for (const auto& [key, text] : out.tags)
            if (key == id)
                return text;
        return "(missing)";
    };
    for (const auto id : GetParam().kept)
        for (const auto& [key, text] : tags)
            if (key == id)
            {
                EXPECT_EQ (find (id), text) << "tag " << id;
            }
    // libsndfile adds its own name in brackets after the program's.
    EXPECT_EQ (find (SF_STR_SOFTWARE).rfind (std::string ("sorvandilumetrix-render ") + SORV_RENDER_VERSION + " ", 0), 0u) << find (SF_STR_SOFTWARE);
}

INSTANTIATE_TEST_SUITE_P (
    Formats, RenderTags,
    ::testing::Values (
        TagCase { "in.wav", "out.flac", { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_DATE, SF_STR_COMMENT, SF_STR_COPYRIGHT, SF_STR_GENRE, SF_STR_TRACKNUMBER } },
        TagCase { "in.flac", "out.wav", { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_DATE, SF_STR_COMMENT, SF_STR_COPYRIGHT, SF_STR_GENRE, SF_STR_TRACKNUMBER } },
        TagCase { "in.flac", "out.aiff", { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_COPYRIGHT } }),
    [] (const auto& testInfo)
    {
        return juce::File (testInfo.param.input).getFileExtension().substring (1).toStdString() + "_to_"
             + juce::File (testInfo.param.output).getFileExtension().substring (1).toStdString();
    });

// In-process, on bytes in memory as the fuzzer reads them, through the one path every input takes:
// a FLAC (libsndfile) and the same samples in ALAC in M4A (libavformat) read alike. A mono file is
// read into both channels, reading it again from the start gives the same frames, and the
// lossless codec's bit depth is its samples'.
TEST (InputFileBytes, RereadsTheSameFramesAndFillsBothChannelsFromMono)
{
    ScratchFolder dir;
    writeAudio (dir["mono.flac"], sine (1, 3000, rate, 440.0, 0.5f), rate, 24);
    ASSERT_EQ (runProgram ({ "ffmpeg", "-v", "error", "-i", dir.path ("mono.flac"), "-c:a", "alac", "-sample_fmt", "s32p",
                             dir.path ("mono.m4a") }).exitCode, 0);
    std::vector<juce::AudioBuffer<float>> decoded;
    for (const char* name : { "mono.flac", "mono.m4a" })
    {
        SCOPED_TRACE (name);
        const auto bytes = bytesOf (dir[name]);
        const auto input = openInputBytes (bytes.data(), bytes.size(), name);
        EXPECT_EQ (input->numChannels(), 1);
        EXPECT_EQ (input->lengthInFrames(), 3000);
        EXPECT_EQ (input->bitsPerSample(), 24);
        EXPECT_TRUE (input->damage().isEmpty());
        juce::AudioBuffer<float> first (2, 4000), second (2, 4000);
        for (auto* b : { &first, &second })
        {
            b->clear();
            input->rewind();
            EXPECT_EQ (input->read (b->getWritePointer (0), b->getWritePointer (1), 1234), 1234);
            EXPECT_EQ (input->read (b->getWritePointer (0, 1234), b->getWritePointer (1, 1234), 4000 - 1234), 3000 - 1234);
        }
        EXPECT_TRUE (sameSamples (first, second));
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (first.getSample (0, i), first.getSample (1, i)) << i;
        decoded.push_back (first);
    }
    EXPECT_TRUE (sameSamples (decoded[0], decoded[1]));
}
