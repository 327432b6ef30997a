/*
 * Moves aligned blocks from the rendering thread to a worker thread that feeds them to the taps,
 * through one single-producer, single-consumer ring per carried channel. The producer advances
 * `written` and the worker advances `read`, both counting frames since the first block, so their
 * difference is the fill and a count modulo capacity is a slot. An exception thrown by a tap on
 * the worker is kept and rethrown on the rendering thread at its next process or at finish. finish
 * waits for the ring to empty, then calls each tap's finish on the calling thread.
 */
#include "taps/TapThread.h"

#include <chrono>

namespace
{
    // How long either side sleeps when the other has nothing for it: short beside a block's
    // worth of work, long enough not to spin a core that the render needs.
    void waitABit()
    {
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}

TapThread::TapThread (std::vector<RenderTap*> t, Sides sides)
    : taps (std::move (t)), carriesInput (sides != Sides::output), carriesOutput (sides != Sides::input)
{
    // Channels 0–1 carry input and 2–3 output; a side that is not carried gets no buffer, which
    // drain passes to the taps as null pointers.
    for (int ch = 0; ch < 4; ++ch)
        if (ch < 2 ? carriesInput : carriesOutput)
            ring[ch].resize (capacity);
    // The worker starts last, once the rings are sized.
    worker = std::thread ([this] { drain(); });
}

TapThread::~TapThread()
{
    stop (true);
}

void TapThread::process (const AlignedBlock& block)
{
    if (firstFrame < 0)
        firstFrame = block.start;
    jassert (block.start == firstFrame + (juce::int64) written.load (std::memory_order_relaxed)); // blocks follow each other

    int done = 0;
    while (done < block.frames)
    {
        if (failed.load (std::memory_order_acquire))
            rethrowFailure();
        const size_t w = written.load (std::memory_order_relaxed);
        // Free slots are capacity minus unread frames; the acquire pairs with the worker's release
        // of `read`, so slots it has finished with may be overwritten.
        const size_t room = capacity - (w - read.load (std::memory_order_acquire));
        if (room == 0)
        {
            waitABit();
            continue;
        }
        // Up to the end of the ring, then around.
        const size_t at = w % capacity;
        const auto n = (int) juce::jmin ((size_t) (block.frames - done), room, capacity - at);
        for (int ch = 0; ch < 2; ++ch)
        {
            if (carriesInput)
                std::copy (block.input[ch] + done, block.input[ch] + done + n, ring[ch].data() + at);
            if (carriesOutput)
                std::copy (block.output[ch] + done, block.output[ch] + done + n, ring[2 + ch].data() + at);
        }
        // The release makes the copied samples visible to the worker before the new count is.
        written.store (w + (size_t) n, std::memory_order_release);
        done += n;
    }
}

void TapThread::drain()
{
    try
    {
        for (;;)
        {
            if (abandoned.load (std::memory_order_acquire))
                return;
            const bool last = ended.load (std::memory_order_acquire);
            const size_t w = written.load (std::memory_order_acquire);
            const size_t r = read.load (std::memory_order_relaxed);
            // Because `ended` is loaded before `written`, seeing it set means every frame written
            // before stop is counted, so the ring is fully drained before returning.
            if (w == r)
            {
                if (last)
                    return;
                waitABit();
                continue;
            }
            const size_t at = r % capacity;
            // A few thousand frames at a time: the writer gets room back as the taps go.
            const size_t n = juce::jmin (w - r, capacity - at, largestBlock);
            auto channel = [&] (int ch) { return ring[ch].empty() ? nullptr : ring[ch].data() + at; };
            const AlignedBlock block { { channel (0), channel (1) }, { channel (2), channel (3) },
                                       firstFrame + (juce::int64) r, (int) n };
            for (auto* tap : taps)
                tap->process (block);
            read.store (r + n, std::memory_order_release);
        }
    }
    catch (...)
    {
        failure = std::current_exception();
        failed.store (true, std::memory_order_release);
    }
}

// Abandoning makes the worker return at its next check with frames left unread; setting only
// `ended` lets it drain everything first.
void TapThread::stop (bool abandon)
{
    if (abandon)
        abandoned = true;
    ended = true;
    if (worker.joinable())
        worker.join();
}

void TapThread::rethrowFailure()
{
    stop (true);
    std::rethrow_exception (failure);
}

void TapThread::finish()
{
    stop (false);
    if (failure != nullptr)
        std::rethrow_exception (failure);
    for (auto* tap : taps)
        tap->finish();
}
