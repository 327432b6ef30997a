// The taps' own threads in-process: what the rendering thread hands over arrives in order, sample
// for sample, and a tap's failure reaches the rendering thread.
#include "common/RenderError.h"
#include "taps/TapThread.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // Keeps everything it is given, checking that each block starts where the last one ended.
    struct Recorder : RenderTap
    {
        void process (const AlignedBlock& block) override
        {
            EXPECT_EQ (block.start, next);
            next = block.start + block.frames;
            for (int ch = 0; ch < 2; ++ch)
            {
                if (block.input[ch] != nullptr)
                    input[ch].insert (input[ch].end(), block.input[ch], block.input[ch] + block.frames);
                if (block.output[ch] != nullptr)
                    output[ch].insert (output[ch].end(), block.output[ch], block.output[ch] + block.frames);
            }
        }
        void finish() override { finished = true; }

        juce::int64 next = 0;
        std::vector<float> input[2], output[2];
        bool finished = false;
    };

    struct FailsAfter : RenderTap
    {
        explicit FailsAfter (juce::int64 frames) : limit (frames) {}
        void process (const AlignedBlock& block) override
        {
            if (block.start + block.frames > limit)
                throw RenderError ("cannot write the output: is the disk full?");
        }
        juce::int64 limit;
    };

    // Hands `total` frames over in blocks of uneven lengths, each channel a ramp of its own.
    void feed (RenderTap& tap, int total)
    {
        std::vector<float> channels[4];
        int done = 0;
        for (int block = 1; done < total; block = block * 7 % 5003 + 1)
        {
            const int n = juce::jmin (block, total - done);
            for (int ch = 0; ch < 4; ++ch)
            {
                channels[ch].resize ((size_t) n);
                for (int i = 0; i < n; ++i)
                    channels[ch][(size_t) i] = (float) (done + i) + 0.25f * (float) ch;
            }
            const AlignedBlock b { { channels[0].data(), channels[1].data() }, { channels[2].data(), channels[3].data() }, done, n };
            tap.process (b);
            done += n;
        }
    }
}

TEST (TapThread, DeliversEveryFrameInOrderOfTheSidesItCarries)
{
    // More frames than the ring holds, so that the rendering thread waits for room on the way.
    constexpr int total = 300000;
    for (const auto sides : { TapThread::Sides::input, TapThread::Sides::output, TapThread::Sides::both })
    {
        Recorder recorder;
        {
            TapThread thread ({ &recorder }, sides);
            feed (thread, total);
            thread.finish();
        }
        EXPECT_TRUE (recorder.finished);
        const bool input = sides != TapThread::Sides::output, output = sides != TapThread::Sides::input;
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_EQ (recorder.input[ch].size(), input ? (size_t) total : 0u);
            ASSERT_EQ (recorder.output[ch].size(), output ? (size_t) total : 0u);
            for (size_t i = 0; input && i < (size_t) total; i += 997)
                ASSERT_EQ (recorder.input[ch][i], (float) i + 0.25f * (float) ch) << i;
            for (size_t i = 0; output && i < (size_t) total; i += 997)
                ASSERT_EQ (recorder.output[ch][i], (float) i + 0.25f * (float) (2 + ch)) << i;
        }
    }
}

TEST (TapThread, ATapsFailureReachesTheRenderingThread)
{
    // Early: a later block handed over throws it. Within the last blocks: finishing throws it.
    for (const juce::int64 failAt : { (juce::int64) 1000, (juce::int64) 299990 })
    {
        FailsAfter failing (failAt);
        TapThread thread ({ &failing }, TapThread::Sides::output);
        try
        {
            feed (thread, 300000);
            thread.finish();
            ADD_FAILURE() << "no error at " << failAt;
        }
        catch (const RenderError& e)
        {
            EXPECT_STREQ (e.what(), "cannot write the output: is the disk full?");
        }
    }
}
