// The per-sample clipper: coefficients, control conversions, its observable edge cases in every
// implementation, and bit-exactness of the optimised forms against the sample-by-sample yardstick.
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace dsptest;

namespace
{
    using CoreFn = void (*) (float*, float*, int, ClipperState&, const ClipperCoeffs&, const ClipperControls&) noexcept;

    // One clipper entry point under test. needsAvx2 marks the one build that SetUp skips on a
    // processor without AVX2.
    struct Implementation
    {
        const char* name;
        CoreFn fn;
        bool needsAvx2 = false;
    };

    // processSimd runs one of its two builds on this machine; both are tested wherever they can run.
    const Implementation implementations[] = {
        { "process", clipper::process },
        { "processSimd", clipper::processSimd },
        { "processSimdSse2", clipper::processSimdSse2 },
        { "processSimdAvx2", clipper::processSimdAvx2, true },
        { "processPlain", clipper::processPlain },
    };

    // Names each parameterised instance after its implementation, so a failure report says which
    // build broke.
    std::string implementationName (const ::testing::TestParamInfo<Implementation>& info) { return info.param.name; }

    // Copies the reference controls field by field into the form the implementations take, so both
    // sides run on the same values.
    ClipperControls controlsOf (const RefControls& c) { return { c.inGain, c.thrLin, c.rangeScale, c.stereoAmt }; }

    // Runs one implementation from a cleared state at 48 kHz with the sidechain corner at 2 kHz.
    class CoreTest : public ::testing::TestWithParam<Implementation>
    {
    protected:
        void SetUp() override
        {
            // Skips the AVX2 build instead of failing it, so the suite still runs on machines
            // without that instruction set.
            if (GetParam().needsAvx2 && ! clipper::hasAvx2())
                GTEST_SKIP() << "this processor has no AVX2";
        }

        ClipperState state;
        ClipperCoeffs coeffs = clipper::computeCoeffs (48000.0f, 2000.0f);
        // Unity input gain, a linear threshold of 0.125, unity range and stereoAmt 1, which
        // StereoAmountLinksOrSeparatesTheChannelGains shows to mean independent channel gains.
        ClipperControls controls { 1.0f, 0.125f, 1.0f, 1.0f };

        void run (std::vector<float>& left, std::vector<float>& right)
        {
            // Flush-to-zero for the call, so the bit comparisons do not depend on the caller's
            // floating-point mode.
            const juce::ScopedNoDenormals noDenormals;
            GetParam().fn (left.data(), right.data(), (int) left.size(), state, coeffs, controls);
        }

        // Processes one sample pair at a time and returns the smoothed gains after each.
        std::vector<std::array<float, 2>> gainsPerSample (std::vector<float>& left, std::vector<float>& right)
        {
            const juce::ScopedNoDenormals noDenormals;
            std::vector<std::array<float, 2>> gains;
            for (size_t i = 0; i < left.size(); ++i)
            {
                // One-sample calls expose the smoothed gain after every sample, which a
                // whole-block call would hide.
                GetParam().fn (&left[i], &right[i], 1, state, coeffs, controls);
                gains.push_back ({ state.gainL, state.gainR });
            }
            return gains;
        }
    };

    // Rounds to a whole count of 1e-7 steps, so coefficients compare to seven decimals; 0.7925190
    // becomes 7925190.
    long long sevenDigits (float v) { return std::llround ((double) v * 1e7); }

    // Uniform noise in [-amplitude, amplitude) from a fixed seed, so every run sees the same
    // samples.
    std::vector<float> noise (size_t n, float amplitude, uint32_t seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        std::vector<float> v (n);
        for (auto& x : v)
            x = dist (rng);
        return v;
    }
}

//==============================================================================
TEST (ClipperCoeffs, MatchTheReferenceTableToSevenDigits)
{
    struct Row { float rate, scHpf, hpf, smoothing; };
    // Smoothing depends only on the rate: all three 44.1 kHz rows share 0.7971141 whatever the
    // corner.
    const Row table[] = {
        { 44100.0f, 100.0f, 0.9859526f, 0.7971141f },
        { 44100.0f, 2000.0f, 0.7782393f, 0.7971141f },
        { 44100.0f, 10000.0f, 0.4124122f, 0.7971141f },
        { 48000.0f, 2000.0f, 0.7925190f, 0.8119363f },
        { 176400.0f, 2000.0f, 0.9334995f, 0.9448876f },
        { 192000.0f, 2000.0f, 0.9385707f, 0.9492497f },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, corner " << row.scHpf << " Hz");
        const auto c = clipper::computeCoeffs (row.rate, row.scHpf);
        EXPECT_EQ (sevenDigits (c.hpfCoeff), sevenDigits (row.hpf));
        EXPECT_EQ (sevenDigits (c.attackCoeff), sevenDigits (row.smoothing));
        // Attack and release are one coefficient, compared bit for bit.
        EXPECT_EQ (bitsOf (c.releaseCoeff), bitsOf (c.attackCoeff));
    }
}

TEST (ClipperCoeffs, CornersAtOrBelow100HzActAs100Hz)
{
    const auto at100 = clipper::computeCoeffs (48000.0f, 100.0f);
    // Corners below 100 Hz, zero, negative and NaN all give the 100 Hz coefficient, while 100.5 Hz
    // must differ, so the clamp stops at 100.
    for (float corner : { 99.9f, 50.0f, 0.0f, -300.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (corner);
        EXPECT_EQ (bitsOf (clipper::computeCoeffs (48000.0f, corner).hpfCoeff), bitsOf (at100.hpfCoeff));
    }
    EXPECT_NE (bitsOf (clipper::computeCoeffs (48000.0f, 100.5f).hpfCoeff), bitsOf (at100.hpfCoeff));
}

TEST (ClipperCoeffs, KeepCornerAndSmoothingTimeAtFourTimesTheRate)
{
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        for (float corner : { 100.0f, 2000.0f, 10000.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, corner " << corner << " Hz");
            for (float r : { rate, 4.0f * rate })
            {
                const auto c = clipper::computeCoeffs (r, corner);
                // Inverts c = RC / (dt + RC) with dt = 1 / r, and the corner is 1 / (2 pi RC);
                // this must hold within 0.01 % both at the base rate and at four times it.
                const double rc = (double) c.hpfCoeff / (1.0 - c.hpfCoeff) / r; // c = RC / (dt + RC)
                EXPECT_NEAR (1.0 / (2.0 * juce::MathConstants<double>::pi * rc), corner, corner * 1e-4);
                // A one-pole smoother with coefficient a has a time constant of -1 / (ln a x r),
                // which must stay 0.1 ms; at 48 kHz, exp(-1 / 4.8) is about 0.8119, matching the
                // table.
                EXPECT_NEAR (-1.0 / (std::log ((double) c.attackCoeff) * r), 1e-4, 1e-8); // seconds
            }
        }
    }
}

TEST (ClipperControls, ConvertTheRawParameterValues)
{
    struct Row { float inputDb, thresholdDb, rangePercent, stereoPercent; ClipperControls expected; };
    // Range maps to 100 / percent, with 0 % capped at 1e6 and anything above 200 % held at 0.5.
    // Stereo is clamped to 0..1. A threshold of -120 dB gives 0, like the input gain at the floor.
    const Row table[] = {
        { 0.0f, 0.0f, 100.0f, 100.0f, { 1.0f, 1.0f, 1.0f, 1.0f } },
        { 20.0f, -60.0f, 0.0f, 0.0f, { 10.0f, 0.001f, 1000000.0f, 0.0f } },
        { -24.0f, -18.0f, 200.0f, 50.0f, { 0.063095734f, 0.12589254f, 0.5f, 0.5f } },
        { -100.0f, -120.0f, -10.0f, -5.0f, { 0.0f, 0.0f, 1000000.0f, 0.0f } }, // -100 dB floor, limits
        { 6.0f, -6.0f, 400.0f, 250.0f, { 1.9952623f, 0.50118721f, 0.5f, 1.0f } },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (testing::Message() << row.inputDb << " dB, " << row.thresholdDb << " dB, " << row.rangePercent
                                         << " %, " << row.stereoPercent << " %");
        const auto c = clipper::computeControls (row.inputDb, row.thresholdDb, row.rangePercent, row.stereoPercent);
        EXPECT_FLOAT_EQ (c.inGain, row.expected.inGain);
        EXPECT_FLOAT_EQ (c.thrLin, row.expected.thrLin);
        EXPECT_FLOAT_EQ (c.rangeScale, row.expected.rangeScale);
        EXPECT_FLOAT_EQ (c.stereoAmt, row.expected.stereoAmt);
    }
}

//==============================================================================
INSTANTIATE_TEST_SUITE_P (Implementations, CoreTest, ::testing::ValuesIn (implementations), implementationName);

// In-range samples must come out as the bare product of sample and gain, bit for bit. The gains
// must stay at 1 and the high-pass and sidechain state at zero, so nothing moves without a clip.
TEST_P (CoreTest, UnclippedInputFromAClearedStateComesOutAsInputTimesGain)
{
    for (float gainDb : { -24.0f, 0.0f, 12.0f, 24.0f })
    {
        SCOPED_TRACE (gainDb);
        state = {};
        controls.inGain = refDecibelsToGain (gainDb);

        // Scaled so that the extreme samples land on exactly -1.0 and 1.0 after the gain, or just inside.
        auto left = noise (1031, 1.0f / controls.inGain, 1);
        auto right = noise (1031, 1.0f / controls.inGain, 2);
        left[100] = 1.0f / controls.inGain;
        right[200] = -1.0f / controls.inGain;
        // Steps each sample towards zero until its amplified magnitude is at most 1, because 1 /
        // inGain x inGain can round just above 1.
        for (auto* ch : { &left, &right })
            for (auto& x : *ch)
                while (std::fabs (x * controls.inGain) > 1.0f)
                    x = std::nextafter (x, 0.0f);

        const auto inL = left, inR = right;
        run (left, right);

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (bitsOf (left[i]), bitsOf (inL[i] * controls.inGain)) << i;
            ASSERT_EQ (bitsOf (right[i]), bitsOf (inR[i] * controls.inGain)) << i;
        }
        EXPECT_EQ (state.gainL, 1.0f);
        EXPECT_EQ (state.gainR, 1.0f);
        EXPECT_EQ (state.hpfL.y1, 0.0f);
        EXPECT_EQ (state.scPrevR, 0.0f);
    }
}

// From a cleared state, 2 clips to 1 and leaves a residual of 1, whose high-passed level is
// hpfCoeff, above the threshold.
TEST_P (CoreTest, ASampleOfTwoIsClippedToOneWithAResidualOfOne)
{
    std::vector<float> left { 2.0f }, right { -2.0f };
    run (left, right);

    EXPECT_EQ (state.hpfL.x1, 1.0f);
    EXPECT_EQ (state.hpfR.x1, -1.0f);
    EXPECT_EQ (state.hpfL.y1, coeffs.hpfCoeff); // ((0 + 1) - 0) x c
    EXPECT_EQ (state.scPrevL, coeffs.hpfCoeff);
    EXPECT_LT (state.gainL, 1.0f); // the level exceeded the 0.125 threshold
    // The gain is updated before it is applied in the same sample, so even the first clipped
    // sample is already turned down.
    EXPECT_EQ (left[0], state.gainL * 1.0f);
    EXPECT_EQ (right[0], state.gainR * -1.0f);
}

TEST_P (CoreTest, DcAboveFullScaleSettlesToTheClippedConstantAtUnityGain)
{
    // The high-pass drives the constant residual back to zero; in single precision it sticks a few
    // ulps above zero and the gain a few ulps below one, so this one is checked with a tolerance.
    for (float dc : { 1.5f, -3.0f, 1.0001f })
    {
        SCOPED_TRACE (dc);
        state = {};
        std::vector<float> left (48000, dc), right (48000, 0.25f);
        run (left, right);

        // Only a large residual lowers the first sample: for 1.5 the level is 0.5 x hpfCoeff,
        // about 0.4, but for 1.0001 it is far below 0.125.
        if (std::fabs (dc) > 1.2f)
        {
            EXPECT_LT (std::fabs (left[0]), 1.0f); // the transient turns it down at first
        }
        EXPECT_NEAR (left.back(), dc > 0 ? 1.0f : -1.0f, 1e-6);
        EXPECT_NEAR (state.gainL, 1.0f, 1e-6);
        EXPECT_LE (state.gainL, 1.0f);
        EXPECT_LT (std::fabs (state.hpfL.y1), 1e-6f);
        EXPECT_EQ (right.back(), 0.25f);           // independent channels: the right never clipped
    }
}

// At stereoAmt 0 both gains must be equal bit for bit, so the quiet channel follows the loud one
// down. At 1, the quiet channel, within 0.5, keeps unity gain and its exact samples.
TEST_P (CoreTest, StereoAmountLinksOrSeparatesTheChannelGains)
{
    const auto loud = noise (2000, 3.0f, 7);
    const auto quiet = noise (2000, 0.5f, 8);

    {
        SCOPED_TRACE ("linked");
        state = {};
        controls.stereoAmt = 0.0f;
        auto left = loud, right = quiet;
        const auto gains = gainsPerSample (left, right);
        float lowest = 1.0f;
        for (const auto& g : gains)
        {
            ASSERT_EQ (bitsOf (g[0]), bitsOf (g[1]));
            lowest = std::min (lowest, g[1]);
        }
        EXPECT_LT (lowest, 0.5f); // the quiet channel is turned down with the loud one
    }
    {
        SCOPED_TRACE ("independent");
        state = {};
        controls.stereoAmt = 1.0f;
        auto left = loud, right = quiet;
        const auto gains = gainsPerSample (left, right);
        float lowestLeft = 1.0f;
        for (size_t i = 0; i < gains.size(); ++i)
        {
            ASSERT_EQ (gains[i][1], 1.0f);
            ASSERT_EQ (bitsOf (right[i]), bitsOf (quiet[i]));
            lowestLeft = std::min (lowestLeft, gains[i][0]);
        }
        EXPECT_LT (lowestLeft, 0.5f);
    }
}

TEST_P (CoreTest, RangeScalesTheSidechainLevelBeforeTheThreshold)
{
    // One clipped sample from a cleared state gives a level of residual x hpfCoeff x rangeScale.
    const float residual = 1.5f * controls.thrLin / coeffs.hpfCoeff;
    struct Row { float rangeScale; bool turnedDown; };
    // With residual = 1.5 x threshold / hpfCoeff, the level is 1.5 x threshold at rangeScale 1,
    // which clips, and 0.75 x threshold at 0.5, which does not.
    for (const Row row : { Row { 1.0f, true }, Row { 0.5f, false } })
    {
        SCOPED_TRACE (row.rangeScale);
        state = {};
        controls.rangeScale = row.rangeScale;
        std::vector<float> left { 1.0f + residual }, right { 0.0f };
        run (left, right);
        if (row.turnedDown)
        {
            EXPECT_LT (left[0], 1.0f);
        }
        else
        {
            EXPECT_EQ (left[0], 1.0f); // 200 %: the halved level stays under the threshold
        }
    }
}

TEST_P (CoreTest, RangeZeroDrivesTheGainToTheFloorButNeverBelow)
{
    // Clipping by 1 % every sample, alternating in sign so the high-pass keeps the residual alive.
    struct Row { float rangeScale; float lowestAtMost; float lowestAtLeast; };
    // rangeScale 1e6 (range 0 %) pushes even a 1 % residual past the threshold, so the gain heads
    // for the floor. At rangeScale 1 the level stays under 0.125 and the gain stays at exactly 1.
    for (const Row row : { Row { 1000000.0f, 2.0f * clipper::gainFloor, clipper::gainFloor }, Row { 1.0f, 1.0f, 1.0f } })
    {
        SCOPED_TRACE (row.rangeScale);
        state = {};
        controls.rangeScale = row.rangeScale;
        std::vector<float> left (2000), right (2000, 0.5f);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = i % 2 == 0 ? 1.01f : -1.01f;
        const auto gains = gainsPerSample (left, right);

        // The very first clipped sample already aims at the floor.
        EXPECT_EQ (gains[0][0], row.rangeScale > 1.0f ? (1.0f - clipper::gainFloor) * coeffs.attackCoeff + clipper::gainFloor : 1.0f);

        float lowest = 1.0f;
        for (const auto& g : gains)
        {
            // At every sample the gain must lie within [gainFloor, 1], not only at the end.
            ASSERT_LE (g[0], 1.0f);
            ASSERT_GE (g[0], clipper::gainFloor);
            lowest = std::min (lowest, g[0]);
        }
        EXPECT_LE (lowest, row.lowestAtMost);
        EXPECT_GE (lowest, row.lowestAtLeast);
    }
}

// Random controls over 400 blocks, with samples near float's limit whose amplified value
// overflows. Outputs must still stay within ±1 and gains within [gainFloor, 1].
TEST_P (CoreTest, OutputStaysWithinFullScaleForAnyFiniteInput)
{
    StreamGenerator gen (11);
    std::vector<float> left (256), right (256);
    for (int block = 0; block < 400; ++block)
    {
        controls = controlsOf (refControls (gen.uniform (-24.0f, 24.0f), gen.uniform (-60.0f, 0.0f),
                                            gen.uniform (0.0f, 200.0f), gen.uniform (0.0f, 100.0f)));
        gen.fill (left.data(), right.data(), 256);
        left[3] = 3.0e38f;  // finite, but infinite once amplified
        right[5] = -std::numeric_limits<float>::max();
        run (left, right);

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_LE (std::fabs (left[i]), 1.0f) << block << ":" << i;
            ASSERT_LE (std::fabs (right[i]), 1.0f) << block << ":" << i;
        }
        for (float g : { state.gainL, state.gainR })
        {
            ASSERT_GE (g, clipper::gainFloor);
            ASSERT_LE (g, 1.0f);
        }
    }
}

// NaN, -inf and a sample that overflows after the x4 gain must give exactly what zeros in their
// places give, in output and final gain, so they neither poison the smoother nor leave it turned
// down.
TEST_P (CoreTest, NonFiniteInputCountsAsSilenceAndLeavesNoLastingMute)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    controls.inGain = 4.0f;

    auto left = noise (600, 0.2f, 5), right = noise (600, 0.2f, 6);
    auto cleanL = left, cleanR = right;
    for (int i : { 10, 11, 12, 300 }) { left[(size_t) i] = nan; cleanL[(size_t) i] = 0.0f; }
    for (int i : { 20, 301 })         { right[(size_t) i] = -inf; cleanR[(size_t) i] = 0.0f; }
    left[400] = 1.0e38f; cleanL[400] = 0.0f; // becomes infinite after the input gain

    // The clean run starts from its own cleared state, like state, so both runs begin alike.
    ClipperState cleanState;
    {
        const juce::ScopedNoDenormals noDenormals;
        GetParam().fn (cleanL.data(), cleanR.data(), (int) cleanL.size(), cleanState, coeffs, controls);
    }
    run (left, right);

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (bitsOf (left[i]), bitsOf (cleanL[i])) << i;
        ASSERT_EQ (bitsOf (right[i]), bitsOf (cleanR[i])) << i;
    }
    EXPECT_EQ (state.gainL, 1.0f);
}

//==============================================================================
// Long random streams with every kind of signal, random block lengths, and control and coefficient
// changes between blocks: each implementation must give the yardstick's bits, output and state.
TEST_P (CoreTest, MatchesThePlainFormulationBitForBit)
{
    // A fixed seed makes any mismatch reproducible; the failing block and sample are printed.
    StreamGenerator gen (20240601);
    RefState ref;
    const float rates[] { 44100.0f, 48000.0f, 96000.0f, 176400.0f, 192000.0f };

    std::vector<float> left (1600), right (1600), refL (1600), refR (1600);
    RefCoeffs refK = refCoeffs (48000.0f, 2000.0f);
    RefControls refC;
    long long total = 0;

    // Runs until two million samples have been compared. About a quarter of the blocks change rate
    // and corner, a third change the controls, and a quarter are 1 to 7 samples long, to reach the
    // short-block paths.
    for (int block = 0; total < 2000000; ++block)
    {
        if (gen.uniformInt (0, 3) == 0)
        {
            const float rate = rates[gen.uniformInt (0, 4)];
            // One corner in five sits exactly on the 100 Hz clamp.
            const float corner = gen.uniformInt (0, 4) == 0 ? 100.0f : gen.uniform (100.0f, 10000.0f);
            coeffs = clipper::computeCoeffs (rate, corner);
            refK = refCoeffs (rate, corner);
        }
        if (gen.uniformInt (0, 2) == 0)
        {
            // Range 0 %, 200 % and 100 % hit the 1e6 cap, the 0.5 limit and unity. Stereo is
            // exactly 0 or 100 % a third of the time.
            const float extremes[] { 0.0f, 200.0f, 100.0f };
            refC = refControls (gen.uniform (-24.0f, 24.0f),
                                gen.uniform (-60.0f, 0.0f),
                                gen.uniformInt (0, 3) == 0 ? extremes[gen.uniformInt (0, 2)] : gen.uniform (0.0f, 200.0f),
                                gen.uniformInt (0, 2) == 0 ? (float) (gen.uniformInt (0, 1) * 100) : gen.uniform (0.0f, 100.0f));
            controls = controlsOf (refC);
        }

        const int n = gen.uniformInt (0, 3) == 0 ? gen.uniformInt (1, 7) : gen.uniformInt (1, 1600);
        gen.fill (left.data(), right.data(), n);
        std::copy_n (left.begin(), n, refL.begin());
        std::copy_n (right.begin(), n, refR.begin());

        {
            // Both run under the same flush-to-zero mode, so denormal handling cannot split their
            // bits.
            const juce::ScopedNoDenormals noDenormals;
            refProcess (refL.data(), refR.data(), n, ref, refK, refC);
            GetParam().fn (left.data(), right.data(), n, state, coeffs, controls);
        }

        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (bitsOf (left[(size_t) i]), bitsOf (refL[(size_t) i])) << "block " << block << ", sample " << i;
            ASSERT_EQ (bitsOf (right[(size_t) i]), bitsOf (refR[(size_t) i])) << "block " << block << ", sample " << i;
        }
        // The state must match too, so a divergence that has not yet reached the output still
        // fails at its block.
        ASSERT_TRUE (sameBits (state, ref)) << "block " << block;
        total += n;
    }
}

// With its output placed `delay` samples on, the core must give the bits it gives in place, shifted:
// inside the block, and past its end in the tails; the state the same. Block lengths around the
// core's chunks and the delay itself, every delay it accepts at the edges and the plug-in's own.
TEST (ClipperPlacedOutput, IsTheInPlaceOutputShiftedByTheDelay)
{
    const auto coeffs = clipper::computeCoeffs (48000.0f, 2000.0f);
    const ClipperControls controls { 1.5f, 0.125f, 1.0f, 0.5f };

    // Delays 1, 6 and the largest accepted, against lengths around 16 and 32 and around the delay
    // itself.
    for (const int delay : { 1, 6, clipper::maxOutputDelay })
    {
        for (const int n : { 1, 5, 6, 15, 16, 17, 31, 32, 33, 48, 64, 100, 511 })
        {
            SCOPED_TRACE (::testing::Message() << "delay " << delay << ", " << n << " samples");
            StreamGenerator gen ((uint32_t) (delay * 1000 + n));
            std::vector<float> left ((size_t) n), right ((size_t) n);
            ClipperState placedState, inPlaceState;
            for (int block = 0; block < 3; ++block) // from a cleared state, and from wherever that left it
            {
                gen.fill (left.data(), right.data(), n);
                auto inPlaceL = left, inPlaceR = right;
                // Tails are pre-filled with -7, which no output within ±1 can take, so any slot
                // left untouched shows.
                std::vector<float> tailL ((size_t) delay, -7.0f), tailR ((size_t) delay, -7.0f);
                {
                    const juce::ScopedNoDenormals noDenormals;
                    clipper::processSimd (left.data(), right.data(), n, placedState, coeffs, controls, { delay, tailL.data(), tailR.data() });
                    clipper::processSimd (inPlaceL.data(), inPlaceR.data(), n, inPlaceState, coeffs, controls);
                }

                for (int i = 0; i < n; ++i)
                {
                    // Input sample i belongs at i + delay: in the block while that is below n,
                    // else at tail slot i + delay - n. With delay 6 and n 5, sample 0 goes to
                    // tail[1] and sample 4 to tail[5], leaving tail[0] as -7.
                    const int to = i + delay;
                    ASSERT_EQ (bitsOf (to < n ? left[(size_t) to] : tailL[(size_t) (to - n)]), bitsOf (inPlaceL[(size_t) i])) << i;
                    ASSERT_EQ (bitsOf (to < n ? right[(size_t) to] : tailR[(size_t) (to - n)]), bitsOf (inPlaceR[(size_t) i])) << i;
                }
                for (int t = 0; t < delay - n; ++t) // tail slots before the block's overhang stay the caller's
                    ASSERT_EQ (tailL[(size_t) t], -7.0f);
                // A byte comparison of the states: placing the output must not change what the
                // core carries into the next block.
                ASSERT_EQ (std::memcmp (&placedState, &inPlaceState, sizeof placedState), 0);
            }
        }
    }
}

// A gain that comes back from a reduction at 48 kHz rounds its way to 1 - 2^-23 and stays there.
// The settled shortcut must cover that state and still apply that gain, not 1.
TEST (ClipperFastPath, MatchesWhenTheGainSettlesJustBelowOne)
{
    const auto coeffs = clipper::computeCoeffs (48000.0f, 2000.0f);
    const ClipperControls controls { 1.0f, 0.125f, 1.0f, 1.0f };
    ClipperState state;

    {
        const juce::ScopedNoDenormals noDenormals;
        auto left = noise (200, 4.0f, 9), right = noise (200, 4.0f, 10);
        clipper::process (left.data(), right.data(), 200, state, coeffs, controls);
        std::vector<float> silence (4800, 0.0f), silenceR (4800, 0.0f);
        // 200 loud samples force a reduction, then 4800 silent samples (100 ms at 48 kHz) let the
        // gain recover as far as it goes.
        clipper::process (silence.data(), silenceR.data(), 4800, state, coeffs, controls);
    }

    // The recovered gain stops at 1 - 2^-23, not 1, so the shortcut must keep applying it.
    const float settled = 1.0f - std::ldexp (1.0f, -23);
    ASSERT_EQ (state.gainL, settled);
    ASSERT_EQ (state.gainR, settled);
    ASSERT_TRUE (clipper::isSettled (state, coeffs)); // so the shortcut is what runs below

    // The reference continues from a copy of that exact state, so any difference can only come
    // from the shortcut.
    RefState ref = toRef (state);
    const RefCoeffs refK = refCoeffs (48000.0f, 2000.0f);
    const RefControls refC { 1.0f, 0.125f, 1.0f, 1.0f };
    auto left = noise (512, 0.9f, 12), right = noise (512, 0.9f, 13);
    auto refL = left, refR = right;
    {
        const juce::ScopedNoDenormals noDenormals;
        clipper::process (left.data(), right.data(), 512, state, coeffs, controls);
        refProcess (refL.data(), refR.data(), 512, ref, refK, refC);
    }

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (bitsOf (left[i]), bitsOf (refL[i])) << i;
        ASSERT_EQ (bitsOf (right[i]), bitsOf (refR[i])) << i;
    }
    EXPECT_TRUE (sameBits (state, ref));
    EXPECT_EQ (state.gainL, settled);
}

// The settled shortcut decides "clips or not" without multiplying each sample by the input gain: a
// sample at the largest magnitude that stays within full scale after the gain must take it, the next
// float up must not, whichever channel, block position (vector body or tail) and sign it has.
TEST (ClipperFastPath, DecidesExactlyAtTheLargestUnclippedSample)
{
    const auto coeffs = clipper::computeCoeffs (48000.0f, 2000.0f);
    const RefCoeffs refK = refCoeffs (48000.0f, 2000.0f);
    const float inf = std::numeric_limits<float>::infinity();

    for (const float inputGainDb : { 0.0f, -24.0f, -7.3f, 3.1f, 24.0f })
    {
        const RefControls refC = refControls (inputGainDb, -20.0f, 100.0f, 50.0f);
        const ClipperControls controls { refC.inGain, refC.thrLin, refC.rangeScale, refC.stereoAmt };

        // The largest sample whose amplified magnitude is at most 1: step down until it fits, then
        // step up while the next float still fits. At 0 dB this is 1.0.
        float largest = 1.0f / refC.inGain; // found by stepping, independently of the code under test
        while (! (std::fabs (largest * refC.inGain) <= 1.0f))
            largest = std::nextafter (largest, 0.0f);
        while (std::fabs (std::nextafter (largest, inf) * refC.inGain) <= 1.0f)
            largest = std::nextafter (largest, inf);

        // Covers the sample that just fits and the float above it, both channels, three positions
        // in a 511-sample block, and both signs.
        for (const bool above : { false, true })
            for (const int channel : { 0, 1 })
                for (const int at : { 3, 300, 510 })
                    for (const float sign : { 1.0f, -1.0f })
                    {
                        SCOPED_TRACE (::testing::Message() << inputGainDb << " dB, " << (above ? "above" : "at") << ", channel "
                                                           << channel << ", sample " << at << ", sign " << sign);
                        // Background noise at half that magnitude never clips, so only the placed
                        // sample can decide.
                        auto left = noise (511, 0.5f * largest, 31), right = noise (511, 0.5f * largest, 32);
                        (channel == 0 ? left : right)[(size_t) at] = sign * (above ? std::nextafter (largest, inf) : largest);
                        auto refL = left, refR = right;
                        ClipperState state;
                        RefState ref;
                        {
                            const juce::ScopedNoDenormals noDenormals;
                            clipper::process (left.data(), right.data(), 511, state, coeffs, controls);
                            refProcess (refL.data(), refR.data(), 511, ref, refK, refC);
                        }
                        for (size_t i = 0; i < left.size(); ++i)
                        {
                            ASSERT_EQ (bitsOf (left[i]), bitsOf (refL[i])) << i;
                            ASSERT_EQ (bitsOf (right[i]), bitsOf (refR[i])) << i;
                        }
                        ASSERT_TRUE (sameBits (state, ref));
                    }
    }
}
