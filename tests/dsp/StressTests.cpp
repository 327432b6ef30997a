// A host gone wild: random block sizes, parameter changes, x4 and bypass toggling, resets and
// re-preparations at odd rates and sizes, one-channel and empty buffers. The output must stay finite
// and within full scale for finite input, and the scope ring consistent.
#include "DspTestSupport.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
    // Recomputes the ring size from the processor's current hostRate as five seconds at one
    // sixteenth of that rate, never below one slot; for example 44100 gives 5 * 44100 / 16 =
    // 13781.25, which rounds to 13781. It then checks that the write position and the decimation
    // counter are in range and that no stored value is larger in magnitude than the largest input
    // the test feeds in.
    void expectScopeConsistent (const MorvaneAudioProcessor& p, float largestInput, int step)
    {
        const int expectedSize = std::max (1, (int) std::round (5.0f * p.hostRate * 0.0625f));
        ASSERT_EQ (p.scopeSize, expectedSize) << step;
        ASSERT_EQ (p.scopeBuffer.getNumSamples(), p.scopeSize) << step;
        ASSERT_GE (p.scopeWritePos, 0) << step;
        ASSERT_LT (p.scopeWritePos, p.scopeSize) << step;
        ASSERT_GE (p.scopeDecimCounter, 0) << step;
        // The counter counts the samples since the last stored value, so it resets before it
        // reaches 16.
        ASSERT_LT (p.scopeDecimCounter, 16) << step;
        for (int k = 0; k < p.scopeSize; ++k)
            ASSERT_LE (std::fabs (p.scopeBuffer.getSample (0, k)), largestInput) << step << ", slot " << k;
    }
}

TEST (Stress, RandomHostBehaviourKeepsOutputAndScopeSane)
{
    // Zero, negative and NaN rates test what prepareToPlay does with rates a host should never
    // send.
    const double rates[] { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0,
                           0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() };
    const int blockSizes[] { 0, 1, 7, 64, 256, 512, 1024 };
    constexpr float largestInput = 1.0e6f;

    TestProcessor t (48000.0, 512);
    StreamGenerator gen (99);
    // Tracks the block size last given to prepareToPlay; it starts at 512 to match the
    // TestProcessor above.
    int prepared = 512;
    Buffer buffer (2, 4096);

    for (int step = 0; step < 6000; ++step)
    {
        // Picks one action per step: 0 to 2 re-prepare, 3 to 5 reset, 6 release, 7 to 19 change
        // parameters, 20 to 27 flip x4, 28 to 31 a one-channel block, and the rest stereo blocks,
        // of which 90 to 99 go through bypass.
        const int action = gen.uniformInt (0, 99);
        if (action < 3)
        {
            prepared = blockSizes[gen.uniformInt (0, 6)];
            t.p.prepareToPlay (rates[gen.uniformInt (0, 9)], prepared);
            // A prepared size of zero becomes one, so the later uniformInt ranges never run from 0
            // down to -1.
            prepared = std::max (prepared, 1);
        }
        else if (action < 6)
        {
            t.p.reset();
        }
        else if (action < 7)
        {
            t.p.releaseResources();
        }
        else if (action < 20)
        {
            t.set ("inputGain", gen.uniform (-24.0f, 24.0f));
            t.set ("threshold", gen.uniform (-60.0f, 0.0f));
            t.set ("range", gen.uniform (0.0f, 200.0f));
            t.set ("stereo", gen.uniform (0.0f, 100.0f));
            t.set ("scHpf", gen.uniform (100.0f, 10000.0f));
        }
        else if (action < 28)
        {
            t.setOs4 (t.raw ("os4") < 0.5f);
        }
        else if (action < 32)
        {
            // A one-channel buffer must come back unchanged, since the processor passes it through
            // unprocessed.
            Buffer mono (1, gen.uniformInt (0, prepared));
            for (int i = 0; i < mono.getNumSamples(); ++i)
                mono.setSample (0, i, gen.uniform (-2.0f, 2.0f));
            const Buffer in = mono;
            t.process (mono);
            for (int i = 0; i < mono.getNumSamples(); ++i)
                ASSERT_EQ (mono.getSample (0, i), in.getSample (0, i)) << step;
        }
        else
        {
            const bool oversized = gen.uniformInt (0, 9) == 0;
            // About one stereo block in ten is larger than the prepared size, up to four times it
            // but no more than the 4096 samples that buffer holds.
            const int n = oversized ? gen.uniformInt (prepared, std::min (4 * prepared, 4096)) : gen.uniformInt (0, prepared);
            gen.fill (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
            // About one block in twenty gets a single sample of up to ±1e6.
            if (gen.uniformInt (0, 19) == 0 && n > 0)
                buffer.setSample (gen.uniformInt (0, 1), gen.uniformInt (0, n - 1), gen.uniform (-largestInput, largestInput));

            float* channels[2] { buffer.getWritePointer (0), buffer.getWritePointer (1) };
            // The block reuses buffer's two channel pointers, limited to n samples.
            Buffer block (channels, 2, n);
            const bool bypassed = action >= 90;
            bypassed ? t.bypass (block) : t.process (block);

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float v = block.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (v)) << step;
                    // Processed output must stay within full scale even after the huge sample,
                    // while bypass may pass it back, so bypassed output is only bounded by
                    // largestInput.
                    ASSERT_LE (std::fabs (v), bypassed ? largestInput : 1.0f) << step << (t.raw ("os4") >= 0.5f ? " x4" : "");
                }
            }
            for (float g : { t.p.core.gainL, t.p.core.gainR })
            {
                ASSERT_GE (g, clipper::gainFloor) << step;
                ASSERT_LE (g, 1.0f) << step;
            }
        }

        // The ring is also checked right after every re-prepare, because that is when its size
        // changes.
        if (step % 50 == 0 || action < 3)
            expectScopeConsistent (t.p, largestInput, step);
    }
}
