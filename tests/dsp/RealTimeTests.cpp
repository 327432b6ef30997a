// The audio thread's rules: after prepareToPlay, processing allocates nothing and never waits for
// scopeLock. Global operator new and delete are replaced in this binary to count what happens while
// a counter is armed.
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

// The replacements below pair malloc with free themselves; GCC cannot see that through inlining.
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace
{
    // Per thread: the framework's own threads (its timer thread starting, say) may allocate meanwhile.
    thread_local bool armed = false;
    // The count includes frees as well as allocations, and only from threads whose armed flag is
    // set. It is atomic so another thread can read it.
    std::atomic<int> allocations { 0 };

    // A zero size becomes 1 so a request still returns its own block. Over-aligned requests go to
    // posix_memalign and the rest to malloc. Failure gives null, which the throwing forms of new
    // turn into bad_alloc.
    void* allocate (std::size_t size, std::size_t alignment = 0)
    {
        if (armed)
            allocations.fetch_add (1, std::memory_order_relaxed);
        size = size == 0 ? 1 : size;
        void* p = nullptr;
        if (alignment > alignof (std::max_align_t))
        {
            if (posix_memalign (&p, alignment, size) != 0)
                p = nullptr;
        }
        else
        {
            p = std::malloc (size);
        }
        return p;
    }

    void release (void* p) noexcept
    {
        // Deleting a null pointer is not counted.
        if (p != nullptr && armed)
            allocations.fetch_add (1, std::memory_order_relaxed);
        std::free (p);
    }

    // Counts every allocation and deallocation its thread makes while it lives.
    struct AllocationCounter
    {
        // Constructing resets the shared count and arms only the constructing thread. The
        // destructor disarms it. Only one counter should be live at a time, since the count is
        // shared.
        AllocationCounter() { allocations = 0; armed = true; }
        ~AllocationCounter() { armed = false; }
        int count() const { return allocations.load(); }
    };
}

// Every global form of new and delete goes through allocate and release, so nothing the armed
// thread allocates escapes the count.
void* operator new (std::size_t size) { if (auto* p = allocate (size)) return p; throw std::bad_alloc(); }
void* operator new[] (std::size_t size) { if (auto* p = allocate (size)) return p; throw std::bad_alloc(); }
void* operator new (std::size_t size, std::align_val_t a) { if (auto* p = allocate (size, (std::size_t) a)) return p; throw std::bad_alloc(); }
void* operator new[] (std::size_t size, std::align_val_t a) { if (auto* p = allocate (size, (std::size_t) a)) return p; throw std::bad_alloc(); }
// The nothrow forms return null on failure instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }

using namespace dsptest;

namespace
{
    struct Step
    {
        int blockSize;
        bool os4;
        bool bypassed;
    };

    // Runs the steps with the counter armed around each processing call only.
    int allocationsWhileProcessing (TestProcessor& t, const std::vector<Step>& steps, int largestBlock)
    {
        StreamGenerator gen (5);
        // storage is allocated before any counter is armed. Each step's Buffer refers to its
        // channel pointers and is built before arming.
        Buffer storage (2, largestBlock);
        int total = 0;
        for (const auto& step : steps)
        {
            t.setOs4 (step.os4);
            t.set ("inputGain", gen.uniform (-24.0f, 24.0f));
            gen.fill (storage.getWritePointer (0), storage.getWritePointer (1), step.blockSize);
            float* channels[2] { storage.getWritePointer (0), storage.getWritePointer (1) };
            Buffer block (channels, 2, step.blockSize);

            // Only the process or bypass call is counted. setOs4 and set run before the counter is
            // armed.
            const AllocationCounter counter;
            step.bypassed ? t.bypass (block) : t.process (block);
            total += counter.count();
        }
        return total;
    }
}

TEST (RealTime, TheAllocationCounterSeesAllocations)
{
    // Without this the tests below would pass with the hook missing.
    int seen = 0;
    {
        const AllocationCounter counter;
        auto* p = new int (3);
        delete p;
        { std::vector<float> v (100); }
        seen = counter.count();
    }
    // new int and its delete count 2. The vector's allocation and free count 2 more.
    EXPECT_EQ (seen, 4);
}

struct RealTimeCase
{
    const char* name;
    int prepared;
};

class NoAllocation : public ::testing::TestWithParam<RealTimeCase> {};

INSTANTIATE_TEST_SUITE_P (PreparedSizes, NoAllocation,
                          ::testing::Values (RealTimeCase { "blocks512", 512 }, RealTimeCase { "blocks64", 64 },
                                             RealTimeCase { "blocks1", 1 }),
                          [] (const ::testing::TestParamInfo<RealTimeCase>& param) { return std::string (param.param.name); });

TEST_P (NoAllocation, AtEveryBlockSizeInBothModesAndInBypass)
{
    // Every block size from 1 to prepared runs in each of the four mode and bypass combinations,
    // so 2048 steps when prepared is 512.
    const int prepared = GetParam().prepared;
    TestProcessor t (44100.0, prepared);

    std::vector<Step> steps;
    for (bool os4 : { false, true })
        for (bool bypassed : { false, true })
            for (int n = 1; n <= prepared; ++n)
                steps.push_back ({ n, os4, bypassed });
    EXPECT_EQ (allocationsWhileProcessing (t, steps, prepared), 0);
}

TEST_P (NoAllocation, ForOversizedBlocksAndWhileSwitchingModes)
{
    const int prepared = GetParam().prepared;
    TestProcessor t (96000.0, prepared);
    // Blocks go up to four times the prepared size plus 3, so 259 when prepared is 64. Modes
    // change at random between steps, and uniformInt (0, 3) == 0 picks bypass.
    const int largest = 4 * prepared + 3;

    std::vector<Step> steps;
    StreamGenerator gen (17);
    for (int i = 0; i < 600; ++i)
        steps.push_back ({ gen.uniformInt (1, largest), gen.uniformInt (0, 1) == 1, gen.uniformInt (0, 3) == 0 });
    EXPECT_EQ (allocationsWhileProcessing (t, steps, largest), 0);
}

// While the editor's side holds scopeLock, processing still returns: the audio thread only tries it.
TEST (RealTime, ProcessingReturnsWhileAnotherThreadHoldsTheScopeLock)
{
    for (const char* mode : { "host rate", "x4", "bypass" })
    {
        SCOPED_TRACE (mode);
        TestProcessor t (48000.0, 256);
        t.setOs4 (std::string (mode) == "x4");
        Buffer warm = constant (40, 0.5f, 0.5f);
        t.process (warm);
        // The 40-sample warm-up moves the scope counters off their start, and they are snapshotted
        // before the lock is taken.
        const int pos = t.p.scopeWritePos, counter = t.p.scopeDecimCounter;

        std::promise<void> locked, release;
        std::future<void> processed;
        std::thread holder ([&]
                            {
                                const juce::ScopedLock held (t.p.scopeLock);
                                locked.set_value();
                                release.get_future().wait();
                            });
        // Processing starts only after the holder owns scopeLock, so the block cannot take the
        // lock first.
        locked.get_future().wait();

        Buffer block = constant (256, 0.25f, -0.5f);
        processed = std::async (std::launch::async, [&]
                                {
                                    const AllocationCounter allocationsInBlock;
                                    std::string (mode) == "bypass" ? t.bypass (block) : t.process (block);
                                    EXPECT_EQ (allocationsInBlock.count(), 0);
                                });

        // Generous: a processBlock that waited for the lock would never finish while it is held.
        const auto status = processed.wait_for (std::chrono::seconds (20));
        // These are read before the lock is released, so they show what the block did without the
        // lock: no scope write and no count toward decimation.
        const int posWhileHeld = t.p.scopeWritePos, counterWhileHeld = t.p.scopeDecimCounter;
        release.set_value();
        holder.join();
        // The async task must finish before t and block go out of scope.
        processed.wait();

        EXPECT_EQ (status, std::future_status::ready);
        EXPECT_EQ (posWhileHeld, pos);
        EXPECT_EQ (counterWhileHeld, counter);
    }
}
