// The road of a block through processBlock and processBlockBypassed: latency, the x4 switch,
// oversized blocks, non-finite input, bypass, reset and bad preparation values.
#include "DspTestSupport.h"

#include <functional>

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
    ::testing::AssertionResult sameBits (const Buffer& a, const Buffer& b)
    {
        // Shapes are checked first so the sample loop never reads past either buffer. Samples are
        // then compared through bitsOf rather than float ==, so the first differing sample fails
        // with its channel, index and both values.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return ::testing::AssertionFailure() << "shapes differ";
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (bitsOf (a.getSample (ch, i)) != bitsOf (b.getSample (ch, i)))
                    return ::testing::AssertionFailure() << "channel " << ch << ", sample " << i << ": "
                                                         << a.getSample (ch, i) << " vs " << b.getSample (ch, i);
        return ::testing::AssertionSuccess();
    }

    // The same n and seed give a buffer from a StreamGenerator started the same way. Both channels
    // are filled in one call.
    Buffer randomStereo (int n, uint32_t seed)
    {
        StreamGenerator gen (seed);
        Buffer b (2, n);
        gen.fill (b.getWritePointer (0), b.getWritePointer (1), n);
        return b;
    }

    // Each sample is uniform in [-amplitude, amplitude) from an mt19937 seeded with seed, filled
    // channel by channel, so a seed always gives the same noise. An amplitude above 1 drives the
    // clipper into gain reduction.
    Buffer noiseStereo (int n, float amplitude, uint32_t seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        Buffer b (2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                b.setSample (ch, i, dist (rng));
        return b;
    }

    // The phase is zero at sample 0. The right channel is the left scaled by -0.5, so the two
    // channels always differ in sign and level.
    Buffer sine (int n, double rate, double hz, float amplitude)
    {
        Buffer b (2, n);
        for (int i = 0; i < n; ++i)
        {
            const auto v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
            b.setSample (0, i, v);
            b.setSample (1, i, -0.5f * v);
        }
        return b;
    }

    // Largest difference between out[i] and in[i - shift] where both exist.
    float errorAtShift (const Buffer& in, const Buffer& out, int shift)
    {
        // The first shift + 2000 samples of out are skipped. For example, with shift 40 the
        // comparison starts at out[2040] against in[2000], so start-up settling of the filters
        // does not count. in must be at least as long as out.
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = shift + 2000; i < out.getNumSamples(); ++i)
                worst = std::max (worst, std::fabs (out.getSample (ch, i) - in.getSample (ch, i - shift)));
        return worst;
    }

    // Each sample from start to start + n - 1 in every channel must have the same bitsOf as 0.0f,
    // not merely compare equal to zero.
    bool allZero (const Buffer& b, int start, int n)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = start; i < start + n; ++i)
                if (bitsOf (b.getSample (ch, i)) != bitsOf (0.0f))
                    return false;
        return true;
    }
}

//==============================================================================
TEST (Pipeline, EmptyBlocksChangeNothing)
{
    // The warm-up moves the clipper state and the scope counters off their starting values.
    // Without it, an empty block that reset them would still pass.
    TestProcessor t;
    Buffer warm = randomStereo (100, 1);
    t.process (warm);
    const auto core = t.p.core;
    const int pos = t.p.scopeWritePos, counter = t.p.scopeDecimCounter;

    // The snapshot is compared after each pass, including the pass right after the switch to x4.
    // Empty blocks must leave the state untouched even across a mode change.
    for (bool os4 : { false, true })
    {
        t.setOs4 (os4);
        Buffer empty (2, 0);
        t.process (empty);
        t.bypass (empty);
        EXPECT_TRUE (sameBits (t.p.core, toRef (core)));
        EXPECT_EQ (t.p.scopeWritePos, pos);
        EXPECT_EQ (t.p.scopeDecimCounter, counter);
    }
}

// Full input gain and samples of amplitude 3 would change a processed signal. The one-channel
// buffer must come back bit for bit. gainL staying at 1 shows that no gain reduction ran.
TEST (Pipeline, OneChannelBufferPassesUnchanged)
{
    for (bool os4 : { false, true })
    {
        TestProcessor t;
        t.setOs4 (os4);
        t.set ("inputGain", 24.0f);
        Buffer mono (1, 300);
        for (int i = 0; i < 300; ++i)
            mono.setSample (0, i, 3.0f * std::sin (0.1f * i));
        const Buffer in = mono;
        t.process (mono);
        EXPECT_TRUE (sameBits (mono, in));
        EXPECT_EQ (t.p.core.gainL, 1.0f);
    }
}

//==============================================================================
// The processor at the host rate must be the clipper, delayed by the reported latency, bit for bit,
// whatever the block sizes and parameter changes.
static void expectClipperDelayedByTheLatency (int blocks, const std::function<int (StreamGenerator&)>& blockSize)
{
    // The reference refProcess runs on a copy of each block. Its output is appended to history,
    // and every output sample must equal the history sample latency samples earlier, or zero
    // before that. setOs4 is never called here.
    TestProcessor t (48000.0, 512);
    const int latency = t.latency();
    ASSERT_GT (latency, 0);

    // One seeded generator drives the block sizes, the parameter changes and the audio, so any
    // failure reproduces exactly.
    StreamGenerator gen (77);
    RefState ref;
    std::vector<float> history[2]; // the clipper's output, to be met again `latency` samples later
    long long produced = 0;

    for (int block = 0; block < blocks; ++block)
    {
        // Parameters change before a block only when uniformInt (0, 2) gives 0. Every value is
        // drawn as an integer and scaled by 0.1, so values come in steps of a tenth.
        if (gen.uniformInt (0, 2) == 0)
        {
            t.set ("inputGain", (float) gen.uniformInt (-240, 240) * 0.1f);
            t.set ("threshold", (float) gen.uniformInt (-600, 0) * 0.1f);
            // When uniformInt (0, 4) gives 0, range takes one of the endpoints 0 or 200. Otherwise
            // it takes a tenth-step value in 0 to 200, so both extremes come up regularly.
            t.set ("range", gen.uniformInt (0, 4) == 0 ? (float) gen.uniformInt (0, 1) * 200.0f : (float) gen.uniformInt (0, 2000) * 0.1f);
            t.set ("stereo", (float) gen.uniformInt (0, 1000) * 0.1f);
            t.set ("scHpf", (float) gen.uniformInt (100, 10000));
        }

        const int n = blockSize (gen);
        Buffer buffer (2, n);
        gen.fill (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
        Buffer expected = buffer;

        {
            // Denormals are flushed while the reference runs. Bit-for-bit agreement needs both
            // sides to treat tiny values alike.
            const juce::ScopedNoDenormals noDenormals;
            // Coefficients come from the current raw scHpf at 48000 each block, so the reference
            // follows every parameter change.
            refProcess (expected.getWritePointer (0), expected.getWritePointer (1), n, ref,
                        refCoeffs (48000.0f, t.raw ("scHpf")), t.controls());
        }
        t.process (buffer);

        for (int ch = 0; ch < 2; ++ch)
            history[ch].insert (history[ch].end(), expected.getReadPointer (ch), expected.getReadPointer (ch) + n);

        for (int i = 0; i < n; ++i, ++produced)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                // produced counts samples across all blocks. With latency 40, overall samples 0 to
                // 39 must be zero, and sample 45 must equal reference sample 5, even when that
                // sample lands in a later block.
                const float want = produced < latency ? 0.0f : history[ch][(size_t) (produced - latency)];
                ASSERT_EQ (bitsOf (buffer.getSample (ch, i)), bitsOf (want)) << "block " << block << ", sample " << i;
            }
        }
        // The processor's clipper state must match the reference state after every block, not only
        // its output.
        ASSERT_TRUE (sameBits (t.p.core, ref)) << "block " << block;
    }
}

TEST (Pipeline, HostRateOutputIsTheClipperDelayedByTheLatencyBitForBit)
{
    expectClipperDelayedByTheLatency (3000, [] (StreamGenerator& gen)
    {
        // When uniformInt (0, 9) gives 0, the block is 513 to 900 samples, longer than the
        // prepared 512. Other blocks are 1 to 512 samples.
        return gen.uniformInt (0, 9) == 0 ? gen.uniformInt (513, 900) : gen.uniformInt (1, 512);
    });
}

// Runs of blocks shorter than the latency, and blocks just around it and around the core's chunks:
// the delayed output then lands partly or wholly past the block's end.
TEST (Pipeline, HostRateDelayHoldsForBlocksAroundTheLatency)
{
    expectClipperDelayedByTheLatency (2000, [] (StreamGenerator& gen)
    {
        // Half the blocks are 1 to 8 samples long and half are 9 to 50.
        return gen.uniformInt (0, 1) == 0 ? gen.uniformInt (1, 8) : gen.uniformInt (9, 50);
    });
}

TEST (Pipeline, LatencyIsTrueInEveryModeAndNotReportedAgainOnTheX4Switch)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        TestProcessor t (rate, 256);
        const int latency = t.latency();
        // The latency reported at host rate must equal the oversampler's latency, rounded.
        EXPECT_EQ (latency, (int) std::round (t.p.oversampling.getLatencyInSamples()));
        EXPECT_GT (latency, 0);

        const Buffer in = sine (16384, rate, 300.0, 0.25f); // never clips: the clipper is transparent
        for (bool os4 : { false, true })
        {
            SCOPED_TRACE (os4 ? "x4" : "host rate");
            // The reset before each mode makes both runs start from cleared state.
            t.p.reset();
            t.setOs4 (os4);
            Buffer out = in;
            t.processInBlocks (out, 256);
            // The reported latency must stay the same after the mode switch.
            EXPECT_EQ (t.latency(), latency);

            if (! os4)
            {
                EXPECT_EQ (errorAtShift (in, out, latency), 0.0f);
            }
            else
            {
                // The filters are not linear-phase, but at low frequencies the delay is the whole latency.
                const float best = errorAtShift (in, out, latency);
                // The error at exactly the reported latency must be below 2e-3. A shift of one
                // sample either way must give at least ten times that error, which pins the delay
                // to the reported value.
                EXPECT_LT (best, 2e-3f);
                EXPECT_GT (errorAtShift (in, out, latency - 1), 10.0f * best);
                EXPECT_GT (errorAtShift (in, out, latency + 1), 10.0f * best);
            }
        }
    }
}

TEST (Pipeline, X4OutputStaysWithinFullScale)
{
    TestProcessor t (44100.0, 128);
    t.setOs4 (true);
    // Maximum input gain, range 200 and threshold 0 drive heavy clipping. The filters' overshoot
    // after downsampling must still end within plus or minus 1.
    t.set ("inputGain", 24.0f);
    t.set ("range", 200.0f);
    t.set ("threshold", 0.0f);
    Buffer b = randomStereo (20000, 5);
    // In the left channel every third sample alternates +4 and -4: index 0 is +4, 3 is -4, 6 is
    // +4.
    for (int i = 0; i < b.getNumSamples(); i += 3)
        b.setSample (0, i, 4.0f * (i % 2 == 0 ? 1.0f : -1.0f)); // square-ish bursts ring the filters
    t.processInBlocks (b, 128);
    EXPECT_LE (b.findMinMax (0, 0, b.getNumSamples()).getEnd(), 1.0f);
    EXPECT_GE (b.findMinMax (0, 0, b.getNumSamples()).getStart(), -1.0f);
    EXPECT_LE (b.findMinMax (1, 0, b.getNumSamples()).getEnd(), 1.0f);
    EXPECT_GE (b.findMinMax (1, 0, b.getNumSamples()).getStart(), -1.0f);
}

// At x4 the processor must be the plain clipper between the framework's oversampler's up- and
// down-sampling, with non-finite values taken out on both sides and the final limit, bit for bit:
// random block lengths (odd ones too), parameter changes and the odd NaN or infinity in the input.
TEST (Pipeline, X4OutputIsThePlainClipperInsideTheOversamplerBitForBit)
{
    TestProcessor t (48000.0, 512);
    t.setOs4 (true);
    // The framework oversampler is built for 2 channels with 2 stages of half-band polyphase IIR,
    // which gives a factor of 4. It uses maximum quality and integer latency and is prepared for
    // the same 512-sample blocks.
    juce::dsp::Oversampling<float> os (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    os.initProcessing (512);
    os.reset();

    StreamGenerator gen (4242);
    RefState ref;
    // Each NaN or infinity is replaced by 0 in place. The lambda reports whether it replaced any.
    const auto zeroNonFinite = [] (float* data, int n)
    {
        bool replaced = false;
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f, replaced = true;
        return replaced;
    };

    for (int block = 0; block < 400; ++block)
    {
        if (gen.uniformInt (0, 3) == 0)
        {
            t.set ("inputGain", (float) gen.uniformInt (-240, 240) * 0.1f);
            t.set ("threshold", (float) gen.uniformInt (-600, 0) * 0.1f);
            t.set ("range", (float) gen.uniformInt (0, 2000) * 0.1f);
            t.set ("stereo", (float) gen.uniformInt (0, 1000) * 0.1f);
        }

        const int n = gen.uniformInt (1, 512);
        Buffer buffer (2, n);
        gen.fill (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
        // When uniformInt (0, 40) gives 0, one sample at a random channel and position becomes NaN
        // or -inf.
        if (gen.uniformInt (0, 40) == 0)
            buffer.setSample (gen.uniformInt (0, 1), gen.uniformInt (0, n - 1),
                              gen.uniformInt (0, 1) == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity());
        Buffer expected = buffer;

        {
            const juce::ScopedNoDenormals noDenormals;
            float* channels[2] { expected.getWritePointer (0), expected.getWritePointer (1) };
            // The reference path zeroes non-finite input and upsamples. It notes any non-finite
            // upsampled value, runs the clipper with 192000 coefficients and downsamples. It then
            // zeroes non-finite output, clips to plus or minus 1, and resets the oversampler if
            // anything non-finite was seen.
            for (auto* ch : channels)
                zeroNonFinite (ch, n);
            juce::dsp::AudioBlock<float> io (channels, 2, (size_t) n);
            auto up = os.processSamplesUp (io);
            const int upCount = (int) up.getNumSamples();
            bool sawNonFinite = false;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < upCount; ++i)
                    sawNonFinite = sawNonFinite || ! std::isfinite (up.getSample (ch, i));
            refProcess (up.getChannelPointer (0), up.getChannelPointer (1), upCount, ref,
                        refCoeffs (192000.0f, t.raw ("scHpf")), t.controls());
            os.processSamplesDown (io);
            for (auto* ch : channels)
            {
                // zeroNonFinite is called first so it runs on the second channel even when
                // sawNonFinite is already true.
                sawNonFinite = zeroNonFinite (ch, n) || sawNonFinite;
                juce::FloatVectorOperations::clip (ch, ch, -1.0f, 1.0f, n);
            }
            // The reset keeps non-finite filter state out of later blocks. The processor must
            // reset at the same block for the bits to keep matching.
            if (sawNonFinite)
                os.reset();
        }
        t.process (buffer);

        ASSERT_TRUE (sameBits (buffer, expected)) << "block " << block << ", " << n << " samples";
        ASSERT_TRUE (sameBits (t.p.core, ref)) << "block " << block;
    }
}

// Switching x4 resets the oversampler but hands the clipper's state on: the blocks after the switch
// sound exactly as from a fresh oversampler with the same clipper state.
TEST (Pipeline, X4SwitchResetsTheOversamplerAndKeepsTheClipperState)
{
    // Input gain 12 and noise of amplitude 2 leave the clipper mid-reduction when the mode goes
    // back to host rate.
    TestProcessor t (48000.0, 256);
    t.set ("inputGain", 12.0f);
    t.setOs4 (true);
    Buffer first = noiseStereo (256, 2.0f, 8);
    t.process (first);
    t.setOs4 (false);
    Buffer second = noiseStereo (256, 2.0f, 9);
    t.process (second);
    const ClipperState carried = t.p.core;
    EXPECT_LT (carried.gainL, 1.0f); // a reduction in progress crosses the switch

    TestProcessor fresh (48000.0, 256);
    fresh.set ("inputGain", 12.0f);
    fresh.setOs4 (true);
    // The carried state is copied straight in, so fresh differs from t only in having a never-used
    // oversampler.
    fresh.p.core = carried;

    t.setOs4 (true);
    Buffer third = randomStereo (1024, 10);
    Buffer expected = third;
    t.processInBlocks (third, 256);
    fresh.processInBlocks (expected, 256);
    // Identical output shows that switching t back to x4 left its oversampler as a new one, while
    // its clipper state went on.
    EXPECT_TRUE (sameBits (third, expected));
}

//==============================================================================
struct OversizedCase
{
    // prepared is the block size given at preparation. It may be 0.
    int prepared;
    int blockSize;
    bool os4;
};

class OversizedBlocks : public ::testing::TestWithParam<OversizedCase> {};

// The cases cover one sample over, several times over, prepared sizes 1 and 0, and both modes.
INSTANTIATE_TEST_SUITE_P (Sizes, OversizedBlocks,
                          ::testing::Values (OversizedCase { 64, 65, true }, OversizedCase { 64, 199, true },
                                             OversizedCase { 100, 1000, true }, OversizedCase { 1, 37, true },
                                             OversizedCase { 0, 16, true }, OversizedCase { 64, 199, false },
                                             OversizedCase { 0, 16, false }));

// A block longer than prepared runs in prepared-size pieces and sounds exactly like those pieces.
TEST_P (OversizedBlocks, SoundExactlyLikeTheSameAudioInPreparedSizePieces)
{
    const auto c = GetParam();
    // With prepared 0, the expected pieces are single samples.
    const int pieceSize = std::max (1, c.prepared);
    TestProcessor big (48000.0, c.prepared), pieces (48000.0, c.prepared);
    for (auto* t : { &big, &pieces })
    {
        t->setOs4 (c.os4);
        t->set ("inputGain", 9.0f);
    }

    // Four consecutive blocks check that the state carried between calls also matches.
    for (uint32_t block = 0; block < 4; ++block)
    {
        Buffer a = randomStereo (c.blockSize, 40 + block);
        Buffer b = a;
        big.process (a);
        pieces.processInBlocks (b, pieceSize);
        ASSERT_TRUE (sameBits (a, b)) << "block " << block;
        ASSERT_TRUE (sameBits (big.p.core, toRef (pieces.p.core)));
    }
}

//==============================================================================
// Non-finite input sounds exactly like silence in its place, in both modes, and processing goes on.
TEST (Pipeline, NonFiniteInputSoundsLikeSilenceInItsPlace)
{
    // dirty gets a 400-sample NaN run in the left channel, spanning several 128-sample blocks. It
    // also gets plus or minus infinity at four points in the right (5 is -inf, 2000 is +inf).
    // clean gets zeros at the same places.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (bool os4 : { false, true })
    {
        SCOPED_TRACE (os4 ? "x4" : "host rate");
        TestProcessor dirty (48000.0, 128), clean (48000.0, 128);
        for (auto* t : { &dirty, &clean })
        {
            t->setOs4 (os4);
            t->set ("inputGain", 6.0f);
        }

        Buffer a = randomStereo (4096, 3);
        Buffer b = a;
        for (int i = 1000; i < 1400; ++i)
        {
            a.setSample (0, i, nan);
            b.setSample (0, i, 0.0f);
        }
        for (int i : { 5, 2000, 2001, 3000 })
        {
            a.setSample (1, i, i % 2 == 0 ? inf : -inf);
            b.setSample (1, i, 0.0f);
        }

        dirty.processInBlocks (a, 128);
        clean.processInBlocks (b, 128);
        EXPECT_TRUE (sameBits (a, b));
    }
}

// Finite samples near the float limit overflow inside the filters; the stream must come back.
TEST (Pipeline, OverflowingInputLeavesNoLastingMute)
{
    // Every third left sample is the most negative float and the rest are the largest. The right
    // channel is the opposite. The output must stay finite and within plus or minus 1, and a
    // one-second 0.25 sine afterwards must come through.
    for (bool os4 : { false, true })
    {
        SCOPED_TRACE (os4 ? "x4" : "host rate");
        TestProcessor t (48000.0, 256);
        t.setOs4 (os4);

        Buffer bad (2, 1024);
        for (int i = 0; i < 1024; ++i)
        {
            const float v = (i % 3 == 0 ? -1.0f : 1.0f) * std::numeric_limits<float>::max();
            bad.setSample (0, i, v);
            bad.setSample (1, i, -v);
        }
        t.processInBlocks (bad, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1024; ++i)
                ASSERT_TRUE (std::isfinite (bad.getSample (ch, i)) && std::fabs (bad.getSample (ch, i)) <= 1.0f);

        Buffer good = sine (48000, 48000.0, 440.0, 0.25f);
        const Buffer in = good;
        t.processInBlocks (good, 256);
        // Only the last 8192 samples are measured, so any recovery time and the latency shift at
        // the start do not count. A sine's RMS does not depend on that shift.
        const int tail = 8192;
        EXPECT_NEAR (good.getRMSLevel (0, 48000 - tail, tail), in.getRMSLevel (0, 48000 - tail, tail), 0.01f);
        EXPECT_NEAR (good.getRMSLevel (1, 48000 - tail, tail), in.getRMSLevel (1, 48000 - tail, tail), 0.01f);
    }
}

//==============================================================================
TEST (Pipeline, BypassPassesWhatTheHostSentDelayedByTheLatency)
{
    TestProcessor t (48000.0, 128);
    const int latency = t.latency();
    // NaN, -inf and 7.5, beyond full scale, are placed in the input. Bypass must pass them
    // unchanged, apart from the delay, and must not zero or clip them.
    t.set ("inputGain", 24.0f); // would change the sound if it were applied

    Buffer in = randomStereo (1000, 12);
    in.setSample (0, 300, std::numeric_limits<float>::quiet_NaN());
    in.setSample (1, 301, -std::numeric_limits<float>::infinity());
    in.setSample (0, 302, 7.5f);

    Buffer out = in;
    for (int start = 0; start < 1000; start += 100)
    {
        // The input is fed in 100-sample pieces and each result is copied back into out at the
        // same position.
        Buffer piece = slice (out, start, 100);
        t.bypass (piece);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, piece, ch, 0, 100);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (bitsOf (out.getSample (ch, i)), bitsOf (i < latency ? 0.0f : in.getSample (ch, i - latency))) << ch << ":" << i;
}

// The delay line starts empty on each change of mode, as the oversampler does on the x4 switch.
TEST (Pipeline, ModeChangesStartTheDelayLineEmpty)
{
    // Each case runs 256-sample constant blocks through its modes, at level 0.5 and with the last
    // at 0.25. A delay line that starts empty leaves the last block's first latency samples at
    // zero. One that carries on fills them with the 0.5 tail.
    enum Mode { hostRate, x4, bypass };
    struct Case { const char* name; std::vector<Mode> modes; bool lastStartsSilent; };
    const Case cases[] = {
        { "processed to bypass", { hostRate, bypass }, true },
        { "bypass to processed", { bypass, hostRate }, true },
        { "through x4 and back", { hostRate, x4, hostRate }, true },
        { "through x4 into bypass", { bypass, x4, bypass }, true },
        { "host rate on", { hostRate, hostRate }, false },
        { "bypass on", { bypass, bypass }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor t (48000.0, 256);
        const int latency = t.latency();
        Buffer b;
        for (size_t step = 0; step < c.modes.size(); ++step)
        {
            // step + 1 == size marks the last block.
            const float level = step + 1 == c.modes.size() ? 0.25f : 0.5f;
            b = constant (256, level, -level);
            t.setOs4 (c.modes[step] == x4);
            // Bypass steps also call setOs4 (false).
            c.modes[step] == bypass ? t.bypass (b) : t.process (b);
        }

        EXPECT_EQ (allZero (b, 0, latency), c.lastStartsSilent);
        // The sample at index latency is the last block's own first sample, so it is 0.25 in every
        // case. This needs latency below 256.
        EXPECT_EQ (b.getSample (0, latency), 0.25f);
    }
}

// A host may stop and resume processing without preparing again: nothing from before the stop remains.
TEST (Pipeline, ReleaseLeavesNoStaleSamplesInTheDelayLine)
{
    for (bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypass" : "host rate");
        TestProcessor t (48000.0, 256);
        const int latency = t.latency();
        Buffer b = constant (256, 0.5f, -0.5f);
        // One block of 0.5 fills the delay line before releaseResources. There is no new prepare,
        // and the next block must start with latency zeros and then its own 0.25.
        bypassed ? t.bypass (b) : t.process (b);

        t.p.releaseResources();
        b = constant (256, 0.25f, -0.25f);
        bypassed ? t.bypass (b) : t.process (b);
        EXPECT_TRUE (allZero (b, 0, latency));
        EXPECT_EQ (b.getSample (0, latency), 0.25f);
    }
}

TEST (Pipeline, ResetSoundsLikeAFreshPrepare)
{
    for (bool os4 : { false, true })
    {
        SCOPED_TRACE (os4 ? "x4" : "host rate");
        TestProcessor used (48000.0, 128), fresh (48000.0, 128);
        for (auto* t : { &used, &fresh })
        {
            t->setOs4 (os4);
            t->set ("inputGain", 15.0f);
        }

        Buffer warm = randomStereo (1000, 21);
        used.processInBlocks (warm, 128);
        // pos must be above zero after the 1000-sample warm-up for pos - 1 to address the newest
        // scope sample.
        const int pos = used.p.scopeWritePos;
        const float newest = used.p.scopeBuffer.getSample (0, pos - 1);

        // reset must return the clipper to a default RefState with both gains at 1, while leaving
        // the scope buffer and its write position as they were.
        used.p.reset();
        EXPECT_EQ (used.p.core.gainL, 1.0f);
        EXPECT_EQ (used.p.core.gainR, 1.0f);
        EXPECT_TRUE (sameBits (used.p.core, RefState {}));
        EXPECT_EQ (used.p.scopeWritePos, pos);
        EXPECT_EQ (used.p.scopeBuffer.getSample (0, pos - 1), newest);

        Buffer a = randomStereo (1000, 22);
        Buffer b = a;
        used.processInBlocks (a, 128);
        fresh.processInBlocks (b, 128);
        // After the reset, the used processor must sound exactly like one that was never used.
        EXPECT_TRUE (sameBits (a, b));
    }
}

TEST (Pipeline, BadSampleRatesActAs44100)
{
    const auto expected = clipper::computeCoeffs (44100.0f, 2000.0f);
    // Zero, negative, NaN and infinite rates must each give the 44100 host rate and the fourfold
    // 176400. They must also give the same scope size and coefficients, bit for bit, as
    // computeCoeffs (44100, 2000).
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (rate);
        TestProcessor t (rate, 64);
        EXPECT_EQ (t.p.hostRate, 44100.0f);
        EXPECT_EQ (t.p.osRate, 176400.0f);
        EXPECT_EQ (t.p.scopeSize, 13781);
        EXPECT_EQ (bitsOf (t.p.coeffs.hpfCoeff), bitsOf (expected.hpfCoeff));
        EXPECT_EQ (bitsOf (t.p.coeffs.attackCoeff), bitsOf (expected.attackCoeff));
    }
}

TEST (Pipeline, EachBlockSetsTheCoefficientsForTheRateItRunsAt)
{
    TestProcessor t (48000.0, 64);
    t.set ("scHpf", 5000.0f);
    // x4 runs first, so the host-rate block must replace the 192000 coefficients with the 48000
    // ones. Coefficients follow the mode each block runs in.
    for (bool os4 : { true, false })
    {
        t.setOs4 (os4);
        Buffer b = constant (64, 0.1f, 0.1f);
        t.process (b);
        const auto expected = refCoeffs (os4 ? 192000.0f : 48000.0f, 5000.0f);
        EXPECT_EQ (bitsOf (t.p.coeffs.hpfCoeff), bitsOf (expected.hpf));
        EXPECT_EQ (bitsOf (t.p.coeffs.attackCoeff), bitsOf (expected.attack));
        EXPECT_EQ (bitsOf (t.p.coeffs.releaseCoeff), bitsOf (expected.release));
    }
}
