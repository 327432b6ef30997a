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

// FLAC, AIFF and W64 against the WAV of the same bits: the container table in AudioFileTests.cpp.
