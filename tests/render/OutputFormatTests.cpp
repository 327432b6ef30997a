// Sample formats: 16 and 24 bits with seeded TPDF dither (or rounding), 32-bit float as is, and FLAC.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr double lsb16 = 1.0 / 32768.0;

    // A 997 Hz tone a quarter of a 16-bit step high: rounding alone turns it into digital silence.
    juce::AudioBuffer<float> quarterStepTone()
    {
        return sine (2, 2 * (int) rate, rate, 997.0, (float) (0.25 * lsb16));
    }

    // How much of `reference` is in `signal`: 1 when it is all there, 0 when none of it is.
    double projection (const juce::AudioBuffer<float>& signal, const juce::AudioBuffer<float>& reference, int channel)
    {
        double dot = 0.0, power = 0.0;
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            dot += (double) signal.getSample (channel, i) * reference.getSample (channel, i);
            power += (double) reference.getSample (channel, i) * reference.getSample (channel, i);
        }
        return dot / power;
    }
}

TEST (RenderDither, ToneBelowOneStepSurvivesDitherAndVanishesWithout)
{
    ScratchFolder dir;
    const auto tone = quarterStepTone();
    writeAudio (dir["in.wav"], tone, rate, 32);

    const auto dithered = runRender ({ dir.path ("in.wav"), dir.path ("dithered.wav"), "--bits", "16" });
    ASSERT_EQ (dithered.exitCode, 0) << dithered.err;
    const auto rounded = runRender ({ dir.path ("in.wav"), dir.path ("rounded.wav"), "--bits", "16", "--no-dither" });
    ASSERT_EQ (rounded.exitCode, 0) << rounded.err;
    EXPECT_NE (dithered.out.find ("16-bit stereo WAV, TPDF dither"), std::string::npos) << dithered.out;

    const auto d = readAudio (dir["dithered.wav"]);
    const auto r = readAudio (dir["rounded.wav"]);
    ASSERT_EQ (d.bits, 16);
    for (int ch = 0; ch < 2; ++ch)
    {
        // 96000 samples of noise with a quarter-step tone in it: the estimate's spread is about 0.01.
        EXPECT_NEAR (projection (d.samples, tone, ch), 1.0, 0.1) << "channel " << ch;
        EXPECT_EQ (r.samples.getMagnitude (ch, 0, r.samples.getNumSamples()), 0.0f) << "channel " << ch;

        // Triangular dither of +-1 step plus the rounding leaves an error of half a step RMS.
        double errorPower = 0.0;
        for (int i = 0; i < tone.getNumSamples(); ++i)
            errorPower += std::pow ((d.samples.getSample (ch, i) - tone.getSample (ch, i)) / lsb16, 2.0);
        EXPECT_NEAR (std::sqrt (errorPower / tone.getNumSamples()), 0.5, 0.03) << "channel " << ch;
    }
    // The channels have generators of their own: their errors are unrelated.
    double cross = 0.0, power0 = 0.0, power1 = 0.0;
    for (int i = 0; i < tone.getNumSamples(); ++i)
    {
        const double e0 = d.samples.getSample (0, i) - tone.getSample (0, i);
        const double e1 = d.samples.getSample (1, i) - tone.getSample (1, i);
        cross += e0 * e1;
        power0 += e0 * e0;
        power1 += e1 * e1;
    }
    EXPECT_LT (std::abs (cross / std::sqrt (power0 * power1)), 0.05);
}

TEST (RenderDither, IsReproducibleWhateverTheBlockSize)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 24000, rate, 440.0, 0.8f), rate, 32);
    for (const auto* block : { "512", "37" })
    {
        const auto run = runRender ({ dir.path ("in.wav"), dir.path ((std::string ("out-") + block + ".wav").c_str()), "--bits", "16", "--block", block });
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }
    EXPECT_TRUE (sameBytes (dir["out-512.wav"], dir["out-37.wav"]));
}

// Without dither each sample is rounded to the nearest code: values that are codes already come back exactly.
TEST (RenderDither, RoundingKeepsExactCodes)
{
    ScratchFolder dir;
    auto codes = sine (2, 4800, rate, 440.0, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < codes.getNumSamples(); ++i)
            codes.setSample (ch, i, (float) (std::round (codes.getSample (ch, i) * 8388608.0) / 8388608.0) + 0.0f); // no -0: code 0 reads back as +0
    writeAudio (dir["in.wav"], codes, rate, 32);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--bits", "24", "--no-dither" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto out = readAudio (dir["out.wav"]);
    EXPECT_EQ (out.bits, 24);
    EXPECT_TRUE (sameSamples (out.samples, codes));
}

TEST (RenderDither, FloatIsWrittenAsIs)
{
    ScratchFolder dir;
    const auto tone = quarterStepTone();
    writeAudio (dir["in.wav"], tone, rate, 32);
    const auto bits = runRender ({ dir.path ("in.wav"), dir.path ("bits.wav"), "--bits", "32f" });
    ASSERT_EQ (bits.exitCode, 0) << bits.err;
    const auto alias = runRender ({ dir.path ("in.wav"), dir.path ("float.wav"), "--float" });
    ASSERT_EQ (alias.exitCode, 0) << alias.err;

    const auto out = readAudio (dir["bits.wav"]);
    EXPECT_TRUE (out.isFloat);
    EXPECT_TRUE (sameSamples (out.samples, tone));
    EXPECT_TRUE (sameBytes (dir["bits.wav"], dir["float.wav"]));
}

// Digital silence before, between and after the music comes out as exact zeros in 16 and 24 bits:
// the plug-in passes zeros as zeros, and dither leaves them alone unless --dither-silence asks for
// it. x4's filters are programme around the music's edges: their response starts a few samples
// before the aligned onset (their delay is not a whole number of samples) and rings on after the
// end until the floats flush to zero.
struct SilenceCase
{
    const char* bits;
    bool os4;
    bool ditherSilence;
};

class RenderSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P (RenderSilence, StaysDigitalSilenceUnlessAskedToDitherIt)
{
    const auto& c = GetParam();
    // Silent stretches (first sample, length) around two pieces of programme that clip hard.
    const int lead = (int) rate / 2, gap = (int) rate / 4, tail = (int) rate / 2, music = (int) rate / 2;
    juce::AudioBuffer<float> in (2, lead + music + gap + music + tail);
    in.clear();
    const auto loud = programme (1.0f, (double) music / rate, rate);
    for (int ch = 0; ch < 2; ++ch)
    {
        in.copyFrom (ch, lead, loud, ch, 0, music);
        in.copyFrom (ch, lead + music + gap, loud, ch, 0, music);
    }
    const int before = c.os4 ? 64 : 0, after = c.os4 ? (int) rate / 10 : 0;
    const std::pair<int, int> silent[] = { { 0, lead - before },
                                           { lead + music + after, gap - after - before },
                                           { in.getNumSamples() - tail + after, tail - after } };

    ScratchFolder dir;
    writeAudio (dir["in.wav"], in, rate, 32);
    std::vector<std::string> args { dir.path ("in.wav"), dir.path ("out.wav"), "--bits", c.bits, "--set", "inputGain=6",
                                    "--set", c.os4 ? "os4=on" : "os4=off" };
    if (c.ditherSilence)
        args.push_back ("--dither-silence");
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir["out.wav"]);
    ASSERT_EQ (out.samples.getNumSamples(), in.getNumSamples());
    for (const auto& [start, length] : silent)
        for (int ch = 0; ch < 2; ++ch)
        {
            int nonZero = 0;
            for (int i = start; i < start + length; ++i)
                nonZero += std::fpclassify (out.samples.getSample (ch, i)) != FP_ZERO;
            if (c.ditherSilence)
                EXPECT_GT (nonZero, length / 8) << "samples from " << start << ", channel " << ch << ": dithered";
            else
                EXPECT_EQ (nonZero, 0) << "samples from " << start << ", channel " << ch;
        }
}

INSTANTIATE_TEST_SUITE_P (Formats, RenderSilence,
                          ::testing::Values (SilenceCase { "16", false, false }, SilenceCase { "24", false, false },
                                             SilenceCase { "16", true, false }, SilenceCase { "24", true, false },
                                             SilenceCase { "16", false, true }, SilenceCase { "24", true, true }));

// FLAC, AIFF and W64 against the WAV of the same bits: the container table in AudioFileTests.cpp.
