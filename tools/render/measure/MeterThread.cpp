#include "measure/MeterThread.h"

#include <chrono>

namespace
{
    // How long either side sleeps when the other has nothing for it: short beside a block's
    // worth of metering, long enough not to spin a core that the render needs.
    void waitABit()
    {
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}

MeterThread::MeterThread (LoudnessMeter& m, Side s) : meter (m), side (s)
{
    for (auto& r : ring)
        r.resize (capacity);
    worker = std::thread ([this] { drain(); });
}

MeterThread::~MeterThread()
{
    stop();
}

void MeterThread::process (const AlignedBlock& block)
{
    const auto* const* channels = side == Side::input ? block.input : block.output;
    int done = 0;
    while (done < block.frames)
    {
        const size_t w = written.load (std::memory_order_relaxed);
        const size_t room = capacity - (w - read.load (std::memory_order_acquire));
        if (room == 0)
        {
            if (ended.load())
                return; // the meter failed: finish() says so
            waitABit();
            continue;
        }
        // Up to the end of the ring, then around.
        const size_t at = w % capacity;
        const int n = (int) juce::jmin ((size_t) (block.frames - done), room, capacity - at);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (channels[ch] + done, channels[ch] + done + n, ring[ch].data() + at);
        written.store (w + (size_t) n, std::memory_order_release);
        done += n;
    }
}

void MeterThread::drain()
{
    try
    {
        for (;;)
        {
            const bool last = ended.load (std::memory_order_acquire);
            const size_t w = written.load (std::memory_order_acquire);
            const size_t r = read.load (std::memory_order_relaxed);
            if (w == r)
            {
                if (last)
                    return;
                waitABit();
                continue;
            }
            const size_t at = r % capacity;
            // A few thousand frames at a time: the writer gets room back as the meter goes.
            const size_t n = juce::jmin (w - r, capacity - at, (size_t) 8192);
            meter.add (ring[0].data() + at, ring[1].data() + at, (int) n);
            read.store (r + n, std::memory_order_release);
        }
    }
    catch (...)
    {
        failure = std::current_exception();
        ended = true;
    }
}

void MeterThread::stop()
{
    ended = true;
    if (worker.joinable())
        worker.join();
}

void MeterThread::finish()
{
    stop();
    if (failure != nullptr)
        std::rethrow_exception (failure);
}
