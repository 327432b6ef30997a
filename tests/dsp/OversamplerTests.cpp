// The vectorised x4 oversampler against JUCE's, which it stands in for: the same latency, and the
// same output bits for every kind of signal, block pattern, reset and overflow, on both builds of its
// kernels; then the whole processor with either oversampler, driven as a host drives it.
#include "DspTestSupport.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
    using JuceOversampler = juce::dsp::Oversampling<float>;

    struct BuildCase
    {
        const char* name;
        HalfBandOversampler::Build build;
        bool needsAvx2;
    };

    const BuildCase builds[] = {
        { "sse2", HalfBandOversampler::Build::sse2, false },
        { "avx2", HalfBandOversampler::Build::avx2, true },
    };

    std::string buildName (const ::testing::TestParamInfo<BuildCase>& info) { return info.param.name; }

    class OversamplerBuild : public ::testing::TestWithParam<BuildCase>
    {
    protected:
        void SetUp() override
        {
            if (GetParam().needsAvx2 && ! clipper::hasAvx2())
                GTEST_SKIP() << "this processor has no AVX2 (or SORVANDILUMETRIX_NO_AVX2 is set)";
        }
    };

    ::testing::AssertionResult sameBits (const float* mine, const float* juce, int n)
    {
        for (int i = 0; i < n; ++i)
            if (bitsOf (mine[i]) != bitsOf (juce[i]))
                return ::testing::AssertionFailure() << "sample " << i << ": " << mine[i] << " vs JUCE's " << juce[i];
        return ::testing::AssertionSuccess();
    }

    bool allFinite (const float* data, int n)
    {
        return std::all_of (data, data + n, [] (float v) { return std::isfinite (v); });
    }

    // What the input of a block holds beyond the ordinary signals: values near the float limit that
    // overflow inside the filters, infinities, or infinities and NaNs.
    enum class Extra { overflow, infinite, nonFinite };

    void addExtra (Extra extra, float* left, float* right, int n, StreamGenerator& gen)
    {
        float* channels[2] { left, right };
        const int count = gen.uniformInt (1, std::min (n, 8));
        for (int k = 0; k < count; ++k)
        {
            float& v = channels[gen.uniformInt (0, 1)][gen.uniformInt (0, n - 1)];
            if (extra == Extra::overflow)
                v = (gen.uniformInt (0, 1) == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max() * gen.uniform (0.5f, 1.0f);
            else
                v = extra == Extra::nonFinite && gen.uniformInt (0, 2) == 0 ? std::numeric_limits<float>::quiet_NaN()
                                               : (gen.uniformInt (0, 1) == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Builds, OversamplerBuild, ::testing::ValuesIn (builds), buildName);

TEST (HalfBandOversampler, ReportsJucesLatencyAWholeNumber)
{
    JuceOversampler juce (2, 2, JuceOversampler::filterHalfBandPolyphaseIIR, true, true);
    juce.initProcessing (64);
    const HalfBandOversampler mine;
    ASSERT_TRUE (mine.isUsable());
    EXPECT_EQ (bitsOf (mine.getLatencyInSamples()), bitsOf (juce.getLatencyInSamples()));
    EXPECT_EQ (mine.getLatencyInSamples(), std::round (mine.getLatencyInSamples()));
}

// Random streams of every kind of signal in blocks of every length up to the prepared size, odd and
// changing, from several prepared sizes; resets at random, the overflow reset the processor does,
// and infinite input. Between up and down both get the same change, as the core makes one.
// No NaN goes in: where two NaNs meet, x86 returns the one that the compiler happened to make the
// first operand, which C++ leaves open, so a NaN's sign and payload may differ from JUCE's scalar
// code. Overflow and infinities only ever make the one default NaN, and the processor replaces NaN
// input by 0 before the oversampler; the processor test below sends NaNs too.
TEST_P (OversamplerBuild, MatchesJucesOversamplerBitForBit)
{
    StreamGenerator gen (20240917);

    for (int prepared : { 1, 2, 7, 64, 511, 512, 1031 })
    {
        SCOPED_TRACE ("prepared for " + std::to_string (prepared));
        JuceOversampler juce (2, 2, JuceOversampler::filterHalfBandPolyphaseIIR, true, true);
        juce.initProcessing ((size_t) prepared);
        HalfBandOversampler mine (GetParam().build);
        mine.prepare (prepared);

        std::vector<float> left ((size_t) prepared), right ((size_t) prepared), mineL, mineR;
        long long total = 0;
        for (int block = 0; total < 150000; ++block)
        {
            SCOPED_TRACE ("block " + std::to_string (block));
            const int n = gen.uniformInt (0, 2) == 0 ? gen.uniformInt (1, std::min (prepared, 9)) : gen.uniformInt (1, prepared);
            total += n;
            gen.fill (left.data(), right.data(), n);
            const int pick = gen.uniformInt (0, 99);
            if (pick < 3)
                addExtra (Extra::overflow, left.data(), right.data(), n, gen);
            else if (pick < 6)
                addExtra (Extra::infinite, left.data(), right.data(), n, gen);
            else if (pick < 9)
            {
                juce.reset();
                mine.reset();
            }
            mineL.assign (left.begin(), left.begin() + n);
            mineR.assign (right.begin(), right.begin() + n);

            const juce::ScopedNoDenormals noDenormals;
            float* channels[2] { left.data(), right.data() };
            juce::dsp::AudioBlock<float> io (channels, 2, (size_t) n);
            auto up = juce.processSamplesUp (io);
            mine.processUp (mineL.data(), mineR.data(), n);
            ASSERT_EQ ((int) up.getNumSamples(), 4 * n);
            ASSERT_TRUE (sameBits (mine.upLeft(), up.getChannelPointer (0), 4 * n));
            ASSERT_TRUE (sameBits (mine.upRight(), up.getChannelPointer (1), 4 * n));

            const float drive = gen.uniform (0.5f, 4.0f);
            for (int ch = 0; ch < 2; ++ch)
            {
                float* samples = up.getChannelPointer ((size_t) ch);
                for (int i = 0; i < 4 * n; ++i)
                    samples[i] = juce::jlimit (-1.0f, 1.0f, samples[i] * drive);
            }
            std::copy_n (up.getChannelPointer (0), 4 * n, mine.upLeft());
            std::copy_n (up.getChannelPointer (1), 4 * n, mine.upRight());

            juce.processSamplesDown (io);
            mine.processDown (mineL.data(), mineR.data(), n);
            ASSERT_TRUE (sameBits (mineL.data(), left.data(), n));
            ASSERT_TRUE (sameBits (mineR.data(), right.data(), n));

            if (! allFinite (left.data(), n) || ! allFinite (right.data(), n))
            {
                juce.reset();
                mine.reset();
            }
        }
    }
}

// A long silence after a burst takes every memory down to JUCE's snapping threshold and below: the
// memories are zeroed at the same block ends, so even the last tiny values agree.
TEST_P (OversamplerBuild, DecaysIntoSilenceLikeJuces)
{
    JuceOversampler juce (2, 2, JuceOversampler::filterHalfBandPolyphaseIIR, true, true);
    juce.initProcessing (128);
    HalfBandOversampler mine (GetParam().build);
    mine.prepare (128);

    std::vector<float> left (128), right (128);
    for (int block = 0; block < 200; ++block)
    {
        const int n = 1 + (block * 37) % 128;
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        if (block == 0)
            left[0] = right[3] = 0.9f;
        std::vector<float> mineL (left.begin(), left.begin() + n), mineR (right.begin(), right.begin() + n);

        float* channels[2] { left.data(), right.data() };
        juce::dsp::AudioBlock<float> io (channels, 2, (size_t) n);
        auto up = juce.processSamplesUp (io); // with denormals allowed, as a host thread may leave them
        mine.processUp (mineL.data(), mineR.data(), n);
        ASSERT_TRUE (sameBits (mine.upLeft(), up.getChannelPointer (0), 4 * n)) << block;
        ASSERT_TRUE (sameBits (mine.upRight(), up.getChannelPointer (1), 4 * n)) << block;
        juce.processSamplesDown (io);
        mine.processDown (mineL.data(), mineR.data(), n);
        ASSERT_TRUE (sameBits (mineL.data(), left.data(), n)) << block;
        ASSERT_TRUE (sameBits (mineR.data(), right.data(), n)) << block;
    }
}

//==============================================================================
// The processor with the vectorised oversampler against the processor with JUCE's, block by block as
// a host would drive them: rates, prepared sizes, blocks up to and past the prepared size, parameter
// changes, x4 on and off, bypass, reset, release and re-preparation, non-finite and overflowing input.
TEST (X4Oversampler, TheProcessorSoundsTheSameWithEitherOversampler)
{
    const double rates[] { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    const int sizes[] { 1, 3, 64, 441, 512 };
    StreamGenerator gen (777);

    TestProcessor fast, plain;
    fast.p.oversampling.useJuceOversampler (false);
    plain.p.oversampling.useJuceOversampler (true);
    int prepared = 0;
    Buffer a (2, 1200), b (2, 1200);

    for (int step = 0; step < 3000; ++step)
    {
        SCOPED_TRACE ("step " + std::to_string (step));
        const int action = gen.uniformInt (0, 99);
        if (step == 0 || action < 2)
        {
            const double rate = rates[gen.uniformInt (0, 4)];
            prepared = sizes[gen.uniformInt (0, 4)];
            for (auto* t : { &fast, &plain })
                t->p.prepareToPlay (rate, prepared);
            ASSERT_EQ (fast.latency(), plain.latency());
        }
        else if (action < 4)
        {
            fast.p.reset();
            plain.p.reset();
        }
        else if (action < 5)
        {
            fast.p.releaseResources();
            plain.p.releaseResources();
        }
        else if (action < 15)
        {
            const float values[] { gen.uniform (-24.0f, 24.0f), gen.uniform (-60.0f, 0.0f), gen.uniform (0.0f, 200.0f),
                                   gen.uniform (0.0f, 100.0f), gen.uniform (100.0f, 10000.0f) };
            for (auto* t : { &fast, &plain })
            {
                t->set ("inputGain", values[0]);
                t->set ("threshold", values[1]);
                t->set ("range", values[2]);
                t->set ("stereo", values[3]);
                t->set ("scHpf", values[4]);
            }
        }
        else if (action < 25)
        {
            const bool on = gen.uniformInt (0, 3) != 0;
            fast.setOs4 (on);
            plain.setOs4 (on);
        }

        const int n = gen.uniformInt (0, 9) == 0 ? gen.uniformInt (1, 2 * prepared + 3) : gen.uniformInt (1, prepared);
        a.setSize (2, n, false, false, true);
        gen.fill (a.getWritePointer (0), a.getWritePointer (1), n);
        if (action >= 90)
            addExtra (action >= 95 ? Extra::overflow : Extra::nonFinite, a.getWritePointer (0), a.getWritePointer (1), n, gen);
        b.makeCopyOf (a, true);

        if (action >= 85 && action < 88)
        {
            fast.bypass (a);
            plain.bypass (b);
        }
        else
        {
            fast.process (a);
            plain.process (b);
        }
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_TRUE (sameBits (a.getReadPointer (ch), b.getReadPointer (ch), n)) << "channel " << ch << ", " << n << " samples";
        ASSERT_TRUE (dsptest::sameBits (fast.p.core, toRef (plain.p.core)));
    }
}
