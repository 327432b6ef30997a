// The batch plan and the quantiser, in-process: what a batch will write before it renders, and the
// codes a float sample becomes.
#include "RenderTestSupport.h"

#include "audio/Dither.h"
#include "batch/BatchRunner.h"
#include "common/RenderError.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace render_test;

//==============================================================================
TEST (BatchPlan, PairsInputsWithOutputsAndRefusesWhatWouldBeLost)
{
    ScratchFolder dir;
    for (auto* name : { "a/Take.wav", "b/take.wav", "b/song.aiff", "c/song.flac", "out/kept.wav" })
    {
        dir[name].getParentDirectory().createDirectory();
        dir[name].replaceWithText ("audio");
    }
    const auto out = dir["out"];
    auto plan = [&] (std::initializer_list<const char*> names, bool force = false)
    {
        juce::StringArray inputs;
        for (auto* n : names)
            inputs.add (dir.path (n));
        return batch::plan (inputs, out, "wav", force);
    };
    auto refusal = [&] (std::initializer_list<const char*> names, bool force = false) -> std::string
    {
        try
        {
            plan (names, force);
        }
        catch (const RenderError& e)
        {
            return e.what();
        }
        return "(accepted)";
    };

    const auto items = plan ({ "a/Take.wav", "b/take.wav", "b/song.aiff" });
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].output, out.getChildFile ("Take.wav"));
    EXPECT_EQ (items[1].output, out.getChildFile ("take.wav")) << "names in other case are other files here";
    EXPECT_EQ (items[2].output, out.getChildFile ("song.wav"));

    EXPECT_NE (refusal ({ "b/song.aiff", "c/song.flac" }).find ("would both be written to"), std::string::npos);
    EXPECT_NE (refusal ({ "out/kept.wav" }, true).find ("would replace its input"), std::string::npos);
    EXPECT_NE (refusal ({ "c/song.flac", "b/song.aiff" }).find ("would both be written"), std::string::npos);

    out.getChildFile ("song.wav").replaceWithText ("an earlier render");
    EXPECT_NE (refusal ({ "b/song.aiff" }).find ("exists; pass --force"), std::string::npos);
    EXPECT_EQ (plan ({ "b/song.aiff" }, true).size(), 1u);
    out.getChildFile ("Take.wav").createDirectory();
    EXPECT_NE (refusal ({ "a/Take.wav" }, true).find ("is a folder"), std::string::npos);

    // The five inputs and the earlier render: planning leaves no file of its own behind.
    EXPECT_EQ (dir.dir.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size(), 6);
}

//==============================================================================
struct QuantiserCase
{
    float sample;
    int bits;
    int code; // without dither
};

class QuantiserRounding : public ::testing::TestWithParam<QuantiserCase> {};

TEST_P (QuantiserRounding, RoundsToTheNearestCodeAndHoldsFullScale)
{
    const auto& c = GetParam();
    Quantiser q (c.bits, false);
    int out = 0;
    q.quantise (0, &c.sample, &out, 1);
    EXPECT_EQ (out >> (32 - c.bits), c.code) << c.sample;
    EXPECT_EQ (out & ((1 << (32 - c.bits)) - 1), 0) << "left-justified";
}

INSTANTIATE_TEST_SUITE_P (
    Codes, QuantiserRounding,
    ::testing::Values (QuantiserCase { 0.0f, 16, 0 }, QuantiserCase { 0.5f, 16, 16384 }, QuantiserCase { -0.5f, 16, -16384 },
                       QuantiserCase { 1.0f, 16, 32767 }, QuantiserCase { -1.0f, 16, -32768 }, QuantiserCase { 3.0f, 16, 32767 },
                       QuantiserCase { -3.0f, 16, -32768 }, QuantiserCase { 1.4f / 32768.0f, 16, 1 },
                       QuantiserCase { 1.6f / 32768.0f, 16, 2 }, QuantiserCase { 1.0f, 24, 8388607 },
                       QuantiserCase { -1.0f, 24, -8388608 }, QuantiserCase { 0.25f, 24, 2097152 },
                       QuantiserCase { std::numeric_limits<float>::quiet_NaN(), 16, 0 }));

TEST (QuantiserDither, TriangularWithinOneStepZeroMeanAndTheSameEveryRun)
{
    constexpr int n = 100000;
    std::vector<float> in ((size_t) n);
    for (int i = 0; i < n; ++i)
        in[(size_t) i] = 0.3f * (float) std::sin (0.001 * i);

    std::vector<int> a ((size_t) n), b ((size_t) n), otherChannel ((size_t) n);
    Quantiser first (16, true), second (16, true);
    first.quantise (0, in.data(), a.data(), n);
    second.quantise (0, in.data(), b.data(), n / 2);
    second.quantise (0, in.data() + n / 2, b.data() + n / 2, n - n / 2);
    first.quantise (1, in.data(), otherChannel.data(), n);
    EXPECT_EQ (a, b) << "the noise depends on the position only, not on the blocks";
    EXPECT_NE (a, otherChannel) << "each channel has its own noise";

    double sum = 0.0, sumSquares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double error = (a[(size_t) i] >> 16) - (double) in[(size_t) i] * 32768.0;
        ASSERT_LE (std::abs (error), 1.5) << i;
        sum += error;
        sumSquares += error * error;
    }
    // TPDF of +-1 LSB plus rounding: mean 0, power 1/6 + 1/12 = 1/4 of a step squared.
    EXPECT_NEAR (sum / n, 0.0, 0.01);
    EXPECT_NEAR (sumSquares / n, 0.25, 0.01);
}

// Digital silence stays silent under dither: exact zeros of either sign give code 0, while every
// other sample gets the noise it would get anyway (the zeros still draw theirs), so only the zeros
// differ from dithering silence too.
TEST (QuantiserDither, ExactZerosStaySilentAndTheRestIsDitheredAsBefore)
{
    constexpr int n = 4096;
    std::vector<float> in ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const bool silent = i < 1000 || (i >= 2000 && i < 2100) || i >= 3500;
        in[(size_t) i] = silent ? (i % 2 == 0 ? 0.0f : -0.0f) : 0.3f * (float) std::sin (0.01 * i);
    }
    in[1500] = 1.0e-30f; // not silence: far below a step, but not zero
    in[1501] = std::numeric_limits<float>::quiet_NaN(); // written as 0, dithered like any sample

    for (const int bits : { 16, 24 })
        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<int> kept ((size_t) n), dithered ((size_t) n);
            Quantiser (bits, true).quantise (ch, in.data(), kept.data(), n);
            Quantiser (bits, true, Quantiser::Silence::dithered).quantise (ch, in.data(), dithered.data(), n);
            int zerosDithered = 0;
            for (int i = 0; i < n; ++i)
            {
                if (std::fpclassify (in[(size_t) i]) == FP_ZERO)
                {
                    ASSERT_EQ (kept[(size_t) i], 0) << bits << " bits, channel " << ch << ", sample " << i;
                    zerosDithered += dithered[(size_t) i] != 0;
                }
                else
                {
                    ASSERT_EQ (kept[(size_t) i], dithered[(size_t) i]) << bits << " bits, channel " << ch << ", sample " << i;
                }
            }
            // TPDF of +-1 step moves a zero to a neighbouring code a quarter of the time (about 420 here).
            EXPECT_GT (zerosDithered, 300) << bits << " bits: --dither-silence dithers the zeros";
        }
}

TEST (QuantiserFastPaths, GiveThePlainFormsCodesForEveryBlockSplit)
{
    // Values that reach each branch of the rounding: halves, the clamp at both ends, infinities,
    // NaN, values below one step, and plain programme with stretches of digital silence of both
    // signs in it, some shorter than a vector and some longer, at every alignment.
    std::vector<float> in;
    for (float v : { 0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -7.0f, std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                     0.5f / 32768.0f, -0.5f / 32768.0f, 1.5f / 32768.0f, 2.5f / 8388608.0f, 1.0e-30f })
        in.push_back (v);
    for (int i = 0; i < 20000; ++i)
        in.push_back (1.2f * (float) std::sin (0.0137 * i) + 1.0e-4f * (float) (i % 7));
    for (int i = 0, stretch = 1; i + 3 * stretch < 20000; i += 3 * stretch, stretch = stretch % 37 + 1)
        for (int k = 0; k < stretch; ++k)
            in[(size_t) (14 + i + k)] = (k % 3 == 1) ? -0.0f : 0.0f;

    std::vector<Quantiser::Build> builds;
    if (__builtin_cpu_supports ("avx2"))
        builds.push_back (Quantiser::Build::avx2);
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq"))
        builds.push_back (Quantiser::Build::avx512);
    if (builds.empty())
        GTEST_SKIP() << "this processor runs the plain form only";

    for (const auto build : builds)
        for (const int bits : { 16, 24 })
            for (const bool dither : { false, true })
                for (const auto silence : { Quantiser::Silence::staysSilent, Quantiser::Silence::dithered })
                {
                    Quantiser plain (bits, dither, silence, Quantiser::fixedSeed, Quantiser::Build::plain);
                    Quantiser fast (bits, dither, silence, Quantiser::fixedSeed, build);
                    std::vector<int> expected (in.size()), actual (in.size());
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        plain.quantise (ch, in.data(), expected.data(), (int) in.size());
                        // Blocks of odd lengths, so that the fast path's groups of samples and the
                        // generator's position fall differently in each.
                        size_t done = 0;
                        for (size_t block = 1; done < in.size(); block = block * 3 + 1)
                        {
                            const size_t n = std::min (block % 1021, in.size() - done);
                            fast.quantise (ch, in.data() + done, actual.data() + done, (int) n);
                            done += n;
                        }
                        ASSERT_EQ (actual, expected) << "build " << (int) build << ", " << bits << " bits, dither " << dither
                                                     << ", silence dithered " << (silence == Quantiser::Silence::dithered) << ", channel " << ch;
                    }
                }
}
