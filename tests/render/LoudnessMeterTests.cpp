// The render's loudness meter weights the signal with libebur128's filter and forms its windows
// and gates from 100 ms steps: every figure must read as libebur128 reads it with its own
// integrated, range, momentary and short-term modes, at rates whose 100 ms is not a whole
// number of frames too, fed in any blocks; and an album's loudness as libebur128 gates several
// streams together.
#include "measure/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    struct Stereo
    {
        std::vector<float> left, right;
    };

    // A tone whose level moves in steps of a few seconds between -40 and -8 dBFS, with stretches
    // of near-silence under the absolute gate and a fade: blocks on both sides of both gates.
    Stereo dynamicProgramme (double rate, double seconds, int seed)
    {
        juce::Random random (seed);
        Stereo s;
        const auto length = (size_t) (seconds * rate);
        s.left.resize (length);
        s.right.resize (length);
        double db = -20.0;
        for (size_t i = 0; i < length; ++i)
        {
            if (i % (size_t) (2.3 * rate) == 0)
                db = random.nextInt (5) == 0 ? -90.0 : -40.0 + 32.0 * random.nextDouble();
            const double t = (double) i / rate, fade = std::min (1.0, t / 5.0);
            const double a = std::pow (10.0, db / 20.0) * fade;
            s.left[i] = (float) (a * std::sin (2.0 * pi * 440.0 * t));
            s.right[i] = (float) (a * 0.7 * std::sin (2.0 * pi * 1250.0 * t) + 0.01 * a * (random.nextDouble() - 0.5));
        }
        return s;
    }

    // libebur128 fed in 100 ms steps, its momentary and short-term loudness read after each
    // (once the window lies within the stream) for their maxima.
    ebur128_state* libebur128State (const Stereo& s, double rate, double* maxMomentary = nullptr, double* maxShortTerm = nullptr)
    {
        auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_M);
        std::vector<float> interleaved (2 * s.left.size());
        for (size_t i = 0; i < s.left.size(); ++i)
        {
            interleaved[2 * i] = s.left[i];
            interleaved[2 * i + 1] = s.right[i];
        }
        const size_t hop = ((size_t) rate + 5) / 10;
        double momentary = -HUGE_VAL, shortTerm = -HUGE_VAL, v = 0.0;
        for (size_t at = 0; at < s.left.size(); at += hop)
        {
            const size_t n = std::min (hop, s.left.size() - at);
            ebur128_add_frames_float (state, interleaved.data() + 2 * at, n);
            if (n < hop)
                break;
            if (at + n >= 4 * hop && ebur128_loudness_momentary (state, &v) == EBUR128_SUCCESS)
                momentary = std::max (momentary, v);
            if (at + n >= 30 * hop && ebur128_loudness_shortterm (state, &v) == EBUR128_SUCCESS)
                shortTerm = std::max (shortTerm, v);
        }
        if (maxMomentary != nullptr)
            *maxMomentary = momentary;
        if (maxShortTerm != nullptr)
            *maxShortTerm = shortTerm;
        return state;
    }

    std::unique_ptr<LoudnessMeter> ourMeter (const Stereo& s, double rate, int block)
    {
        auto meter = std::make_unique<LoudnessMeter> (rate, LoudnessMeter::Scope::everything);
        for (size_t at = 0; at < s.left.size(); at += (size_t) block)
            meter->add (s.left.data() + at, s.right.data() + at, (int) std::min ((size_t) block, s.left.size() - at));
        return meter;
    }

    struct Case
    {
        double rate;
        double seconds;
        int block;
    };
}

class LoudnessMeterAgainstLibebur128 : public ::testing::TestWithParam<Case> {};

TEST_P (LoudnessMeterAgainstLibebur128, ReadsEveryFigureAsItDoes)
{
    const auto c = GetParam();
    const auto programme = dynamicProgramme (c.rate, c.seconds, 7);
    double momentary = 0.0, shortTerm = 0.0;
    auto* state = libebur128State (programme, c.rate, &momentary, &shortTerm);
    const auto ours = ourMeter (programme, c.rate, c.block)->stats();

    double integrated = 0.0, range = 0.0;
    ebur128_loudness_global (state, &integrated);
    ebur128_loudness_range (state, &range);
    ebur128_destroy (&state);
    ASSERT_TRUE (ours.integratedLufs.has_value());
    EXPECT_NEAR (*ours.integratedLufs, integrated, 1.0e-9);
    ASSERT_TRUE (ours.loudnessRangeLu.has_value());
    EXPECT_NEAR (*ours.loudnessRangeLu, range, 1.0e-9);
    ASSERT_TRUE (ours.maxMomentaryLufs.has_value());
    EXPECT_NEAR (*ours.maxMomentaryLufs, momentary, 1.0e-9);
    if (c.seconds >= 3.0)
    {
        ASSERT_TRUE (ours.maxShortTermLufs.has_value());
        EXPECT_NEAR (*ours.maxShortTermLufs, shortTerm, 1.0e-9);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, LoudnessMeterAgainstLibebur128,
                          ::testing::Values (Case { 48000.0, 40.0, 512 }, Case { 44100.0, 33.3, 4096 }, Case { 22050.0, 20.0, 77 },
                                             Case { 96000.0, 12.0, 1000 }, Case { 8000.0, 3.05, 1 }),
                          [] (const auto& testInfo) { return "At" + std::to_string ((int) testInfo.param.rate); });

TEST (LoudnessMeterAlbum, GatesTheStreamsTogetherAsLibebur128Does)
{
    // A loud and a quiet stream at two rates: the quiet one's blocks fall under the relative gate
    // of the two together, not under its own.
    auto loud = dynamicProgramme (48000.0, 8.0, 1), quiet = dynamicProgramme (44100.0, 6.0, 2);
    for (auto* channel : { &quiet.left, &quiet.right })
        for (auto& v : *channel)
            v *= 0.05f;
    ebur128_state* states[] = { libebur128State (loud, 48000.0), libebur128State (quiet, 44100.0) };
    double together = 0.0;
    ebur128_loudness_global_multiple (states, 2, &together);
    for (auto* s : states)
        ebur128_destroy (&s);

    const auto a = ourMeter (loud, 48000.0, 512), b = ourMeter (quiet, 44100.0, 512);
    const auto ours = LoudnessMeter::integratedTogether ({ a.get(), b.get() });
    ASSERT_TRUE (ours.has_value());
    EXPECT_NEAR (*ours, together, 1.0e-9);
    EXPECT_FALSE (LoudnessMeter::integratedTogether ({ ourMeter ({ std::vector<float> (48000), std::vector<float> (48000) }, 48000.0, 512).get() })
                      .has_value());
}
