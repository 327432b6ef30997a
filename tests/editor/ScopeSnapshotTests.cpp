// The timer's copy of the processor's scope ring, resampled to the window width.
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
    class ScopeSnapshot : public EditorFixture
    {
    protected:
        // Every slot holds its own index, so a snapshot value names the slot it was taken from.
        void prepareIndexedRing (double sampleRate, int writePos)
        {
            processor.prepareToPlay (sampleRate, 512);
            const juce::ScopedLock lock (processor.scopeLock);
            auto* ring = processor.scopeBuffer.getWritePointer (0);
            for (int i = 0; i < processor.scopeSize; ++i)
                ring[i] = (float) i;
            processor.scopeWritePos = writePos;
        }

        // How many values before the newest the slot lies: 0 for the oldest, size - 1 for the newest.
        int ageOrder (float slot) const
        {
            return ((int) slot - processor.scopeWritePos + processor.scopeSize) % processor.scopeSize;
        }
    };
}

TEST_F (ScopeSnapshot, OneSampleOfZeroBeforeTheProcessorIsPrepared)
{
    openEditor();
    for (int tick = 0; tick < 3; ++tick)
    {
        editor->timerCallback();
        ASSERT_EQ (editor->getScopeSnapshot().getNumChannels(), 1);
        ASSERT_EQ (editor->getScopeSnapshot().getNumSamples(), 1);
        EXPECT_EQ (editor->getScopeSnapshot().getSample (0, 0), 0.0f);
    }
}

TEST_F (ScopeSnapshot, LengthFollowsTheWindowWidth)
{
    struct Case { int width; int expectedN; };
    const Case cases[] {
        { 760, 640 }, { 840, 720 }, { 1000, 880 }, { 1200, 1080 }, // the allowed widths
        { 200, 160 }, { 5000, 4096 },                              // bounds, only outside the limits
    };

    prepareIndexedRing (44100.0, 0);
    openEditor();

    for (const auto& c : cases)
    {
        editor->setSize (c.width, 420);
        editor->timerCallback();
        EXPECT_EQ (editor->getScopeSnapshot().getNumSamples(), c.expectedN) << c.width;
    }
}

// 13781 values (44.1 kHz) at width 840: 720 samples, every 19th or 20th value, oldest first,
// wrapping at the write position.
TEST_F (ScopeSnapshot, OldestFirstEveryNineteenthOrTwentiethValueAcrossTheWrap)
{
    for (const int writePos : { 0, 1, 5000, 13780 })
    {
        SCOPED_TRACE (writePos);
        prepareIndexedRing (44100.0, writePos);
        ASSERT_EQ (processor.scopeSize, 13781);
        openEditor();
        editor->timerCallback();

        const auto& snapshot = editor->getScopeSnapshot();
        ASSERT_EQ (snapshot.getNumSamples(), 720);
        EXPECT_EQ (snapshot.getSample (0, 0), (float) writePos); // the oldest value comes first

        for (int i = 1; i < 720; ++i)
        {
            const int step = ageOrder (snapshot.getSample (0, i)) - ageOrder (snapshot.getSample (0, i - 1));
            ASSERT_TRUE (step == 19 || step == 20) << "sample " << i << " step " << step;
        }
        // The last sample is within one step of the newest value.
        EXPECT_GE (ageOrder (snapshot.getSample (0, 719)), 13781 - 20);
    }
}

TEST_F (ScopeSnapshot, CopiesWhatTheProcessorWrote)
{
    // A constant level below full scale passes the clipper unchanged; the ring stores it.
    processor.prepareToPlay (48000.0, 480);
    openEditor();

    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int i = 0; i < 48000 * 6 / 480; ++i) // six seconds: more than the ring holds
    {
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.25f, 480);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), 0.25f, 480);
        processor.processBlock (block, midi);
    }

    editor->timerCallback();
    const auto& snapshot = editor->getScopeSnapshot();
    ASSERT_EQ (snapshot.getNumSamples(), 720);

    // After six seconds of one level the whole five-second history holds the settled output.
    for (const int i : { 0, 360, 719 })
        EXPECT_NEAR (snapshot.getSample (0, i), 0.25f, 1.0e-6f) << i;
}

TEST_F (ScopeSnapshot, ANewPrepareStartsAnEmptyHistory)
{
    prepareIndexedRing (44100.0, 77);
    openEditor();
    processor.prepareToPlay (96000.0, 512);
    editor->timerCallback();

    const auto& snapshot = editor->getScopeSnapshot();
    ASSERT_EQ (snapshot.getNumSamples(), 720);
    for (int i = 0; i < 720; ++i)
        ASSERT_EQ (snapshot.getSample (0, i), 0.0f) << i;
}
