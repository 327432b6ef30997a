// The scope history: ring size, decimation across blocks, what a value holds, the lock the audio
// thread only tries, wrapping, and what preparing, resetting and releasing do to it.
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace dsptest;

namespace
{
    // A one-channel buffer passes through unprocessed, so its values land in the ring unchanged.
    Buffer ramp (int n, float first)
    {
        Buffer b (1, n);
        for (int i = 0; i < n; ++i)
            b.setSample (0, i, first + (float) i);
        return b;
    }

    float slot (const MorvaneAudioProcessor& p, int index) { return p.scopeBuffer.getSample (0, index); }

    // Holds scopeLock on another thread for as long as it lives, as the editor's timer does while copying.
    class LockHolder
    {
    public:
        explicit LockHolder (juce::CriticalSection& lock)
            : thread ([this, &lock]
                      {
                          const juce::ScopedLock held (lock);
                          locked.set_value();
                          release.get_future().wait();
                      })
        {
            locked.get_future().wait();
        }

        ~LockHolder()
        {
            release.set_value();
            thread.join();
        }

    private:
        std::promise<void> locked, release;
        std::thread thread;
    };
}

TEST (Scope, RingHoldsFiveSecondsAtOneSixteenthOfTheHostRate)
{
    struct Row { double rate; int size; };
    const Row table[] = { { 44100.0, 13781 }, { 48000.0, 15000 }, { 88200.0, 27563 }, { 96000.0, 30000 },
                          { 192000.0, 60000 }, { 384000.0, 120000 }, { 768000.0, 240000 },
                          { 22050.0, 6891 }, { 0.0, 13781 }, { -1.0, 13781 },
                          { std::numeric_limits<double>::quiet_NaN(), 13781 },
                          // Beyond any real interface the ring stops growing: 1 GHz would ask for 1.2 GB,
                          // and the larger ones for more values than an int holds.
                          { 768100.0, 240000 }, { 1.0e9, 240000 }, { 1.0e12, 240000 }, { 1.0e30, 240000 } };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.rate);
        TestProcessor t (row.rate, 64);
        EXPECT_EQ (t.p.scopeSize, row.size);
        EXPECT_EQ (t.p.scopeBuffer.getNumChannels(), 1);
        EXPECT_EQ (t.p.scopeBuffer.getNumSamples(), row.size);
        EXPECT_EQ (t.p.scopeWritePos, 0);
    }
}

TEST (Scope, StoresEverySixteenthSampleOfTheStreamAcrossBlocks)
{
    TestProcessor t;
    Buffer first = ramp (10, 1.0f);
    t.process (first);
    EXPECT_EQ (t.p.scopeWritePos, 0); // ten samples: nothing yet
    EXPECT_EQ (t.p.scopeDecimCounter, 10);

    Buffer second = ramp (10, 11.0f);
    t.process (second);
    EXPECT_EQ (t.p.scopeWritePos, 1);
    EXPECT_EQ (slot (t.p, 0), 16.0f); // the 16th sample of the stream: the second block's 6th

    Buffer rest = ramp (100, 21.0f);
    t.process (rest);
    for (int k = 1; k < 7; ++k)
        EXPECT_EQ (slot (t.p, k), 16.0f * (float) (k + 1)) << k;
    EXPECT_EQ (t.p.scopeWritePos, 7);
    EXPECT_EQ (t.p.scopeDecimCounter, 120 - 112);
}

// Whatever the path, the ring receives the mean of the block's final output, every 16th sample.
TEST (Scope, ReceivesTheMeanOfTheFinalOutput)
{
    enum Mode { hostRate, x4, bypass };
    for (Mode mode : { hostRate, x4, bypass })
    {
        SCOPED_TRACE (mode);
        TestProcessor t (48000.0, 512);
        t.setOs4 (mode == x4);
        t.set ("inputGain", 18.0f);

        StreamGenerator gen (3);
        Buffer b (2, 2000);
        gen.fill (b.getWritePointer (0), b.getWritePointer (1), 2000);
        for (int start = 0; start < 2000; start += 500)
        {
            Buffer piece = slice (b, start, 500);
            mode == bypass ? t.bypass (piece) : t.process (piece);
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom (ch, start, piece, ch, 0, 500);
        }

        ASSERT_EQ (t.p.scopeWritePos, 125);
        for (int k = 0; k < 125; ++k)
        {
            const int i = 16 * k + 15;
            ASSERT_EQ (slot (t.p, k), (b.getSample (0, i) + b.getSample (1, i)) * 0.5f) << k;
        }
    }
}

TEST (Scope, OppositeChannelsStoreZero)
{
    TestProcessor t;
    Buffer b = constant (64, 0.75f, -0.75f);
    t.bypass (b);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (bitsOf (slot (t.p, k)), bitsOf (0.0f));
    EXPECT_EQ (t.p.scopeWritePos, 4);
}

TEST (Scope, ABlockThatFindsTheLockHeldIsLeftOut)
{
    TestProcessor t;
    Buffer before = ramp (20, 1.0f);
    t.process (before);
    ASSERT_EQ (t.p.scopeWritePos, 1);
    ASSERT_EQ (t.p.scopeDecimCounter, 4);

    for (bool bypassed : { false, true })
    {
        const LockHolder editorCopying (t.p.scopeLock);
        Buffer dropped = constant (100, 0.5f, 0.5f);
        bypassed ? t.bypass (dropped) : t.process (dropped);
    }
    EXPECT_EQ (t.p.scopeWritePos, 1);
    EXPECT_EQ (t.p.scopeDecimCounter, 4);

    // The history joins the values on either side without a gap.
    Buffer after = ramp (12, 100.0f);
    t.process (after);
    EXPECT_EQ (t.p.scopeWritePos, 2);
    EXPECT_EQ (slot (t.p, 1), 111.0f);
}

TEST (Scope, WrapsOntoTheOldestValueAfterAFullRing)
{
    TestProcessor t (22050.0, 512);
    const int size = t.p.scopeSize;
    int stored = 0;
    while (stored < size)
    {
        Buffer b (1, 16 * 37);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, (i % 16 == 15) ? (float) ++stored : 0.0f);
        t.process (b);
    }
    ASSERT_EQ (stored, t.p.scopeWritePos + size); // the last block ran past the end
    const int overrun = t.p.scopeWritePos;

    // Read in time order from scopeWritePos: the oldest surviving value first, the newest last.
    for (int k = 0; k < size; ++k)
        ASSERT_EQ (slot (t.p, (t.p.scopeWritePos + k) % size), (float) (overrun + k + 1)) << k;
}

TEST (Scope, PrepareStartsAnEmptyHistoryResetAndReleaseKeepIt)
{
    TestProcessor t (48000.0, 256);
    Buffer b = ramp (1000, 1.0f);
    t.process (b);
    const int pos = t.p.scopeWritePos, counter = t.p.scopeDecimCounter;
    const float newest = slot (t.p, pos - 1);

    t.p.reset();
    t.p.releaseResources();
    EXPECT_EQ (t.p.scopeWritePos, pos);
    EXPECT_EQ (t.p.scopeDecimCounter, counter);
    EXPECT_EQ (slot (t.p, pos - 1), newest);

    t.p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (t.p.scopeSize, 30000);
    EXPECT_EQ (t.p.scopeWritePos, 0);
    EXPECT_EQ (t.p.scopeDecimCounter, 0);
    for (int k = 0; k < t.p.scopeSize; ++k)
        ASSERT_EQ (slot (t.p, k), 0.0f) << k;

    // Smaller again: the allocation may be reused, but the contents start at zero.
    t.process (b);
    t.p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (t.p.scopeSize, 13781);
    for (int k = 0; k < t.p.scopeSize; ++k)
        ASSERT_EQ (slot (t.p, k), 0.0f) << k;
}

TEST (Scope, NothingIsStoredBeforeTheFirstPrepare)
{
    MorvaneAudioProcessor p;
    juce::MidiBuffer midi;
    Buffer b = constant (64, 0.5f, 0.5f);
    p.processBlock (b, midi);
    p.processBlockBypassed (b, midi);
    EXPECT_EQ (p.scopeSize, 0);
    EXPECT_EQ (p.scopeWritePos, 0);
    EXPECT_EQ (p.scopeBuffer.getNumSamples(), 0);
}
