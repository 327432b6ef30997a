// The threads that meet in a running plug-in: the audio thread processing, the editor's timer copying
// the scope under scopeLock, and the host saving and restoring the state. Built under ThreadSanitizer
// by scripts/tests.d/20-thread-sanitizer, where any data race fails the run.
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace dsptest;

namespace
{
    using Clock = std::chrono::steady_clock;

    // Saved states with random settings, the x4 switch among them, made before the threads start.
    std::vector<juce::MemoryBlock> makeStates (int count)
    {
        TestProcessor source;
        StreamGenerator gen (4);
        std::vector<juce::MemoryBlock> states;
        for (int i = 0; i < count; ++i)
        {
            source.set ("inputGain", gen.uniform (-24.0f, 24.0f));
            source.set ("threshold", gen.uniform (-60.0f, 0.0f));
            source.set ("range", gen.uniform (0.0f, 200.0f));
            source.set ("stereo", gen.uniform (0.0f, 100.0f));
            source.set ("scHpf", gen.uniform (100.0f, 10000.0f));
            source.setOs4 (i % 2 == 1);
            states.emplace_back();
            source.p.getStateInformation (states.back());
        }
        return states;
    }
}

TEST (Concurrency, AudioScopeCopyAndStateCallsRunTogether)
{
    TestProcessor t (48000.0, 256);
    const auto states = makeStates (8);

    std::atomic<bool> audioDone { false };
    std::atomic<int> blocksDone { 0 };
    std::atomic<bool> timedOut { false };
    int heldRounds = 0, heldRoundsThatMoved = 0, copies = 0;
    const auto deadline = Clock::now() + std::chrono::seconds (120); // only against a hang

    std::thread audio ([&]
    {
        StreamGenerator gen (1);
        Buffer storage (2, 512);
        for (int block = 0; block < 4000 && ! timedOut; ++block)
        {
            const int n = gen.uniformInt (1, 512); // past 256 now and then: oversized blocks too
            gen.fill (storage.getWritePointer (0), storage.getWritePointer (1), n);
            float* channels[2] { storage.getWritePointer (0), storage.getWritePointer (1) };
            Buffer view (channels, 2, n);
            gen.uniformInt (0, 7) == 0 ? t.bypass (view) : t.process (view);
            blocksDone.fetch_add (1);
        }
        audioDone = true;
    });

    // The editor's timer: copy the ring under the lock. Every fourth round it keeps the lock until the
    // audio thread has finished three more blocks, which it can only do if it never waits for the lock.
    std::thread scopeReader ([&]
    {
        std::vector<float> snapshot;
        snapshot.reserve (60000);
        for (int round = 0; ! audioDone; ++round)
        {
            const juce::ScopedLock lock (t.p.scopeLock);
            const int size = t.p.scopeSize;
            const int pos = t.p.scopeWritePos;
            snapshot.clear();
            for (int k = 0; k < size; ++k)
                snapshot.push_back (t.p.scopeBuffer.getSample (0, (pos + k) % size));
            ++copies;

            if (round % 4 == 3)
            {
                const int start = blocksDone.load();
                while (blocksDone.load() < start + 3 && ! audioDone)
                {
                    if (Clock::now() > deadline)
                    {
                        timedOut = true;
                        break;
                    }
                    std::this_thread::yield();
                }
                ++heldRounds;
                if (t.p.scopeWritePos != pos)
                    ++heldRoundsThatMoved;
            }
        }
    });

    std::thread host ([&]
    {
        for (size_t i = 0; ! audioDone; ++i)
        {
            const auto& state = states[i % states.size()];
            t.p.setStateInformation (state.getData(), (int) state.getSize());
            juce::MemoryBlock saved;
            t.p.getStateInformation (saved);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    audio.join();
    scopeReader.join();
    host.join();

    EXPECT_FALSE (timedOut);
    EXPECT_EQ (blocksDone.load(), 4000);
    EXPECT_GT (heldRounds, 0);
    EXPECT_GT (copies, 0);
    EXPECT_EQ (heldRoundsThatMoved, 0); // blocks that met the held lock stored nothing
}
