// Loudness and true peak as the render command reports them, on the EBU test signals that can be
// generated exactly (Tech 3341 and 3342), read from its --json report and its summary.
#include "RenderTestSupport.h"
#include "model/LoudnessStats.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    // Renders `audio` at the default settings (below full scale the plug-in passes it unchanged)
    // and returns the report; `out` receives the summary.
    juce::var measure (const ScratchFolder& dir, const juce::AudioBuffer<float>& audio, std::string* summary = nullptr)
    {
        writeAudio (dir["in.wav"], audio, rate, 32);
        const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--float", "--json", dir.path ("report.json") });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        if (summary != nullptr)
            *summary = run.out;
        return readJson (dir["report.json"]);
    }
}

//==============================================================================
struct IntegratedCase
{
    const char* name;
    std::vector<ToneSegment> segments;
    double expectedLufs;
};

class EbuIntegratedLoudness : public ::testing::TestWithParam<IntegratedCase> {};

TEST_P (EbuIntegratedLoudness, ReadsTheExpectedLoudnessWithinATenth)
{
    ScratchFolder dir;
    const auto report = measure (dir, toneSequence (GetParam().segments, rate));
    for (const auto* which : { "input_stats", "output_stats" })
    {
        const auto lufs = reportValue (report, 0, which, "integrated_lufs");
        ASSERT_TRUE (lufs.has_value()) << which;
        EXPECT_NEAR (*lufs, GetParam().expectedLufs, 0.1) << which;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Tech3341, EbuIntegratedLoudness,
    ::testing::Values (IntegratedCase { "Sine1kAtMinus23", { { -23.0, 20.0 } }, -23.0 },
                       IntegratedCase { "Sine1kAtMinus33", { { -33.0, 20.0 } }, -33.0 },
                       // Case 4: the parts at -72 fall under the absolute gate, those at -36 under the relative one.
                       IntegratedCase { "GatedSequence", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Tech 3342: two tones of 20 s each; their loudness range is the difference of their levels.
struct RangeCase
{
    const char* name;
    double first, second, expectedLu;
};

class EbuLoudnessRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P (EbuLoudnessRange, ReadsTheDifferenceOfTheTwoTones)
{
    ScratchFolder dir;
    const auto report = measure (dir, toneSequence ({ { GetParam().first, 20.0 }, { GetParam().second, 20.0 } }, rate));
    const auto lra = reportValue (report, 0, "input_stats", "loudness_range_lu");
    ASSERT_TRUE (lra.has_value());
    EXPECT_NEAR (*lra, GetParam().expectedLu, 1.0); // the tolerance Tech 3342 allows
    EXPECT_EQ (reportValue (report, 0, "output_stats", "loudness_range_lu"), lra);
    // The louder tone's level, from windows inside it.
    EXPECT_NEAR (*reportValue (report, 0, "input_stats", "max_short_term_lufs"), juce::jmax (GetParam().first, GetParam().second), 0.1);
    EXPECT_NEAR (*reportValue (report, 0, "input_stats", "max_momentary_lufs"), juce::jmax (GetParam().first, GetParam().second), 0.1);
}

INSTANTIATE_TEST_SUITE_P (Tech3342, EbuLoudnessRange,
                          ::testing::Values (RangeCase { "TenLu", -20.0, -30.0, 10.0 }, RangeCase { "FiveLu", -20.0, -15.0, 5.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// True peak: a tone at -6.02 dBFS whose samples miss its crests. Tech 3341 allows +0.2/-0.4 dB.
struct TruePeakCase
{
    const char* name;
    double hz, phaseDegrees;
};

class EbuTruePeak : public ::testing::TestWithParam<TruePeakCase> {};

TEST_P (EbuTruePeak, FindsTheCrestsBetweenTheSamples)
{
    ScratchFolder dir;
    // Faded in and out over 50 ms: a tone that starts with a jump would ring above its crests.
    constexpr int length = (int) rate, fade = (int) (0.05 * rate);
    juce::AudioBuffer<float> tone (2, length);
    const double phase = GetParam().phaseDegrees * juce::MathConstants<double>::pi / 180.0;
    float samplePeak = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const double edge = juce::jmin (1.0, (double) juce::jmin (i, length - 1 - i) / fade);
        const double envelope = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto v = (float) (envelope * 0.5 * std::sin (juce::MathConstants<double>::twoPi * GetParam().hz * i / rate + phase));
            tone.setSample (ch, i, v);
            samplePeak = juce::jmax (samplePeak, std::abs (v));
        }
    }

    const auto report = measure (dir, tone);
    for (const auto* which : { "input_stats", "output_stats" })
    {
        const auto truePeak = reportValue (report, 0, which, "true_peak_dbtp");
        ASSERT_TRUE (truePeak.has_value()) << which;
        EXPECT_GE (*truePeak, -6.02 - 0.4) << which;
        EXPECT_LE (*truePeak, -6.02 + 0.2) << which;
        EXPECT_NEAR (*reportValue (report, 0, which, "sample_peak_dbfs"), 20.0 * std::log10 (samplePeak), 0.01) << which;
    }
    EXPECT_LT (20.0 * std::log10 (samplePeak), -6.02 - 0.6) << "the case must hide its crests between samples";
}

INSTANTIATE_TEST_SUITE_P (Tech3341, EbuTruePeak,
                          ::testing::Values (TruePeakCase { "QuarterRate45Degrees", rate / 4.0, 45.0 },
                                             TruePeakCase { "SixthRate60Degrees", rate / 6.0, 60.0 },
                                             TruePeakCase { "EighthRate67Degrees", rate / 8.0, 67.5 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Silence and a file shorter than one gating block have no integrated loudness: the summary says
// so and the report holds null, never -inf or a stand-in number.
struct NoLoudnessCase
{
    const char* name;
    float amplitude;
    double seconds;
    const char* says;
    bool hasPeak;
};

class NoIntegratedLoudness : public ::testing::TestWithParam<NoLoudnessCase> {};

TEST_P (NoIntegratedLoudness, IsReportedAsAbsent)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    std::string summary;
    const auto report = measure (dir, sine (2, (int) (c.seconds * rate), rate, 1000.0, c.amplitude), &summary);

    for (const auto* which : { "input_stats", "output_stats" })
    {
        ASSERT_TRUE (report["files"][0][which].isObject()) << which;
        for (const auto* key : { "integrated_lufs", "loudness_range_lu", "max_short_term_lufs" })
            EXPECT_FALSE (reportValue (report, 0, which, key).has_value()) << which << "." << key;
        EXPECT_EQ (reportValue (report, 0, which, "true_peak_dbtp").has_value(), c.hasPeak) << which;
    }
    EXPECT_NE (summary.find (std::string ("the input has no integrated loudness: ") + c.says), std::string::npos) << summary;
    EXPECT_NE (summary.find ("the output has no integrated loudness"), std::string::npos) << summary;
    EXPECT_EQ (summary.find ("inf"), std::string::npos) << summary;
    EXPECT_EQ (summary.find ("nan"), std::string::npos) << summary;
}

INSTANTIATE_TEST_SUITE_P (Cases, NoIntegratedLoudness,
                          ::testing::Values (NoLoudnessCase { "Silence", 0.0f, 4.0, "it is silent", false },
                                             NoLoudnessCase { "ShorterThanAGatingBlock", 0.5f, 0.3, "it is shorter than one 400 ms gating block", true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The summary puts input and output side by side, and the output's numbers follow the plug-in.
TEST (LoudnessSummary, ShowsInputAndOutputSideBySide)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], toneSequence ({ { -20.0, 4.0 } }, rate), rate, 32);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--set", "inputGain=6", "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto lines = juce::StringArray::fromLines (run.out);
    const auto integrated = std::find_if (lines.begin(), lines.end(), [] (const juce::String& l) { return l.trim().startsWith ("integrated"); });
    ASSERT_NE (integrated, lines.end()) << run.out;
    juce::StringArray cells;
    cells.addTokens (*integrated, " ", "");
    cells.removeEmptyStrings();
    ASSERT_EQ (cells.size(), 5) << *integrated;
    EXPECT_EQ (cells[2], "LUFS");
    EXPECT_EQ (cells[4], "LUFS");
    EXPECT_NEAR (cells[1].getDoubleValue(), -20.0, 0.05) << *integrated;
    EXPECT_NEAR (cells[3].getDoubleValue(), -14.0, 0.05) << *integrated;
    for (const auto* row : { "range", "max short-term", "max momentary", "sample peak", "true peak" })
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.trim().startsWith (row); }))
            << row << " missing from\n" << run.out;

    const auto report = readJson (dir["report.json"]);
    EXPECT_NEAR (*reportValue (report, 0, "output_stats", "integrated_lufs") - *reportValue (report, 0, "input_stats", "integrated_lufs"), 6.0, 0.01);
}

//==============================================================================
// A mono file is measured as the one channel it is, as ffmpeg's and libebur128's meters read it
// (fed to the meter on both channels it read 3.01 dB loud), whichever render measures the input:
// the final one, a target search's first, or the ceiling's. Mono in, mono out: the plug-in's two
// outputs of it are alike, the file holds one, and it is measured as one channel too.
namespace
{
    // What libebur128 reads of a buffer with as many channels as it has; maxima of momentary and
    // short-term loudness at every 100 ms, from the first window that lies inside the file.
    LoudnessStats libebur128Reading (const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        const auto channels = (unsigned int) audio.getNumChannels();
        auto* state = ebur128_init (channels, (unsigned long) sampleRate,
                                    EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_M
                                        | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
        const int hop = (int) (sampleRate / 10.0);
        std::vector<float> interleaved;
        double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;
        for (int start = 0; start + hop <= audio.getNumSamples(); start += hop)
        {
            interleaved.clear();
            for (int i = start; i < start + hop; ++i)
                for (unsigned int ch = 0; ch < channels; ++ch)
                    interleaved.push_back (audio.getSample ((int) ch, i));
            ebur128_add_frames_float (state, interleaved.data(), (size_t) hop);
            const double fed = (double) (start + hop) / sampleRate;
            double v = 0.0;
            if (fed >= 0.4 && ebur128_loudness_momentary (state, &v) == EBUR128_SUCCESS)
                maxMomentary = juce::jmax (maxMomentary, v);
            if (fed >= 3.0 && ebur128_loudness_shortterm (state, &v) == EBUR128_SUCCESS)
                maxShortTerm = juce::jmax (maxShortTerm, v);
        }
        LoudnessStats s;
        double v = 0.0, samplePeak = 0.0, truePeak = 0.0;
        ebur128_loudness_global (state, &v);
        s.integratedLufs = v;
        ebur128_loudness_range (state, &v);
        s.loudnessRangeLu = v;
        s.maxMomentaryLufs = maxMomentary;
        s.maxShortTermLufs = maxShortTerm;
        for (unsigned int ch = 0; ch < channels; ++ch)
        {
            ebur128_sample_peak (state, ch, &v);
            samplePeak = juce::jmax (samplePeak, v);
            ebur128_true_peak (state, ch, &v);
            truePeak = juce::jmax (truePeak, v);
        }
        s.samplePeakDbfs = 20.0 * std::log10 (samplePeak);
        s.truePeakDbtp = 20.0 * std::log10 (truePeak);
        ebur128_destroy (&state);
        return s;
    }

    struct MonoCase
    {
        const char* name;
        std::vector<std::string> options;
        const char* output = "out.wav";
    };

    int channelsOf (const juce::File& file)
    {
        const auto run = runProgram ({ "ffprobe", "-v", "error", "-show_entries", "stream=channels", "-of", "csv=p=0",
                                       file.getFullPathName().toStdString() });
        return run.exitCode == 0 ? std::stoi (run.out) : -1;
    }

    // ffmpeg's ebur128 filter's integrated loudness of a file (one decimal).
    double ffmpegIntegratedLufs (const juce::File& file)
    {
        const auto run = runProgram ({ "ffmpeg", "-nostats", "-i", file.getFullPathName().toStdString(), "-filter_complex", "ebur128",
                                       "-f", "null", "-" });
        const auto summary = run.err.rfind ("Integrated loudness:");
        const auto at = run.err.find ("I:", summary);
        return summary == std::string::npos || at == std::string::npos ? HUGE_VAL : std::stod (run.err.substr (at + 2));
    }

    juce::AudioBuffer<float> monoOf (const juce::AudioBuffer<float>& stereo)
    {
        juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
        mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
        return mono;
    }
}

class MonoInput : public ::testing::TestWithParam<MonoCase> {};

TEST_P (MonoInput, IsMeasuredAsOneChannelAndWrittenAsMono)
{
    ScratchFolder dir;
    // Three levels, so that the range and the short-term and momentary maxima are more than one figure.
    const auto mono = monoOf (toneSequence ({ { -20.0, 4.0 }, { -30.0, 4.0 }, { -24.0, 4.0 } }, rate));
    writeAudio (dir["mono.wav"], mono, rate, 32);

    std::vector<std::string> args { dir.path ("mono.wav"), dir.path (GetParam().output), "--json", dir.path ("report.json") };
    if (juce::File (GetParam().output).getFileExtension() == ".wav")
        args.push_back ("--float");
    args.insert (args.end(), GetParam().options.begin(), GetParam().options.end());
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto report = readJson (dir["report.json"]);

    const auto expected = libebur128Reading (mono, rate);
    const std::pair<const char*, std::optional<double>> figures[] = {
        { "integrated_lufs", expected.integratedLufs },     { "loudness_range_lu", expected.loudnessRangeLu },
        { "max_short_term_lufs", expected.maxShortTermLufs }, { "max_momentary_lufs", expected.maxMomentaryLufs },
        { "sample_peak_dbfs", expected.samplePeakDbfs },     { "true_peak_dbtp", expected.truePeakDbtp }
    };
    for (const auto& [key, value] : figures)
    {
        const auto reported = reportValue (report, 0, "input_stats", key);
        ASSERT_TRUE (reported.has_value()) << key;
        EXPECT_NEAR (*reported, *value, 0.01) << key;
    }
    EXPECT_EQ ((int) report["files"][0]["input_channels"], 1);
    EXPECT_EQ ((int) report["files"][0]["output_channels"], 1);
    EXPECT_NE (run.out.find ("input      mono, played on both channels: peak"), std::string::npos) << run.out;
    EXPECT_EQ (schemaErrors (dir["report.json"]), "");

    // The output: one channel of the mono signal through the stereo plug-in, measured as the one
    // channel it is.
    EXPECT_EQ (channelsOf (dir[GetParam().output]), 1);
    if (juce::File (GetParam().output).getFileExtension() != ".wav")
        return;
    const auto written = readAudio (dir["out.wav"]);
    ASSERT_EQ (written.samples.getNumChannels(), 1);
    EXPECT_EQ (written.samples.getNumSamples(), mono.getNumSamples());
    EXPECT_NEAR (*reportValue (report, 0, "output_stats", "integrated_lufs"), *libebur128Reading (written.samples, rate).integratedLufs, 0.01);
    EXPECT_NEAR (*reportValue (report, 0, "output_stats", "true_peak_dbtp"), *libebur128Reading (written.samples, rate).truePeakDbtp, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Renders, MonoInput,
                          ::testing::Values (MonoCase { "Plain", {} },
                                             MonoCase { "TargetSearch", { "--target-lufs", "-20" } },
                                             MonoCase { "Ceiling", { "--max-true-peak", "-1" } },
                                             MonoCase { "LossyWithCodecCheck", { "--max-true-peak", "-1", "--codec-safe", "mp3:192" }, "out.m4a" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// One rule everywhere: a mono file reads the same in the render, in --check and in ffmpeg's
// ebur128 filter (BS.1770 on the channels the file has).
TEST (MonoFile, ReadsTheSameInTheRenderTheCheckAndFfmpeg)
{
    ScratchFolder dir;
    writeAudio (dir["mono.wav"], monoOf (programme (0.3f, 6.0, rate)), rate, 24);
    const auto reference = ffmpegIntegratedLufs (dir["mono.wav"]);

    ASSERT_EQ (runRender ({ dir.path ("mono.wav"), dir.path ("out.wav"), "--json", dir.path ("render.json") }).exitCode, 0);
    const auto check = runRender ({ "--check", "--max-true-peak", "0", dir.path ("mono.wav"), "--json", dir.path ("check.json") }, {}, false);
    ASSERT_EQ (check.exitCode, 0) << check.out << check.err;
    const auto rendered = reportValue (readJson (dir["render.json"]), 0, "input_stats", "integrated_lufs");
    const auto checked = readJson (dir["check.json"])["checked"][0]["stats"]["integrated_lufs"];
    ASSERT_TRUE (rendered.has_value() && checked.isDouble());
    EXPECT_NEAR (*rendered, reference, 0.05);
    EXPECT_NEAR ((double) checked, *rendered, 0.001);
}

// The podcast-mono preset delivers mono spoken word as mono at -19 LUFS, which its check passes
// and ffmpeg reads.
TEST (MonoFile, PodcastMonoPresetDeliversMonoThatPassesItsCheck)
{
    ScratchFolder dir;
    writeAudio (dir["voice.wav"], monoOf (programme (0.2f, 6.0, rate)), rate, 24);
    const auto run = runRender ({ dir.path ("voice.wav"), dir.path ("voice-out.wav"), "--preset", "podcast-mono" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (channelsOf (dir["voice-out.wav"]), 1);
    EXPECT_NEAR (ffmpegIntegratedLufs (dir["voice-out.wav"]), -19.0, 0.5);

    const auto check = runRender ({ "--check", "--preset", "podcast-mono", dir.path ("voice-out.wav") }, {}, false);
    EXPECT_EQ (check.exitCode, 0) << check.out << check.err;
    EXPECT_NE (check.out.find ("voice-out.wav: PASS -19."), std::string::npos) << check.out;
}
