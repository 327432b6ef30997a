#include "common/Interrupt.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace
{
    // Read by every render thread of a batch: an atomic, which a handler may set as long as it is lock-free.
    std::atomic<int> interruptSignal { 0 };
    static_assert (std::atomic<int>::is_always_lock_free);
    static_assert (std::atomic<const char*>::is_always_lock_free);

    constexpr int interruptSignals[] = { SIGINT, SIGTERM, SIGHUP };

    // The registry of temporaries, readable from a signal handler: fixed chunks of slots, linked
    // by atomic pointers and never freed, so the handler neither allocates nor locks.
    struct Chunk
    {
        std::atomic<const char*> slots[64] {};
        std::atomic<Chunk*> next { nullptr };
    };
    Chunk firstChunk;
    std::mutex registryLock; // between registering threads only; the handler never takes it

    // Set while a ScopedSignalBlock lives: a signal that reaches another thread then must not cut
    // the step short either.
    std::atomic<int> heldBack { 0 };

    extern "C" void onInterrupt (int sig)
    {
        int expected = 0;
        if (interruptSignal.compare_exchange_strong (expected, sig) || heldBack.load() > 0)
            return;

        // The second one: remove what would be left behind and stop now. unlink and _exit are
        // async-signal-safe.
        for (auto* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load())
            for (auto& slot : chunk->slots)
                if (const char* path = slot.load())
                    ::unlink (path);
        ::_exit (128 + sig);
    }
}

void installInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    for (auto sig : interruptSignals)
        sigaction (sig, &action, nullptr);
}

int pendingInterruptSignal()
{
    return interruptSignal;
}

void throwIfInterrupted()
{
    if (interruptSignal != 0)
        throw Interrupted { interruptSignal };
}

void registerTemporaryFile (const char* path)
{
    const std::lock_guard<std::mutex> lock (registryLock);
    for (auto* chunk = &firstChunk;; chunk = chunk->next.load())
    {
        for (auto& slot : chunk->slots)
        {
            if (slot.load() == nullptr)
            {
                slot = path;
                return;
            }
        }
        if (chunk->next.load() == nullptr)
            chunk->next = new Chunk(); // kept for the life of the process: the handler may be reading it
    }
}

void unregisterTemporaryFile (const char* path)
{
    const std::lock_guard<std::mutex> lock (registryLock);
    for (auto* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load())
        for (auto& slot : chunk->slots)
            if (slot.load() == path)
                slot = nullptr;
}

ScopedSignalBlock::ScopedSignalBlock()
{
    ++heldBack;
    sigset_t set;
    sigemptyset (&set);
    for (auto sig : interruptSignals)
        sigaddset (&set, sig);
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

ScopedSignalBlock::~ScopedSignalBlock()
{
    sigset_t set;
    sigemptyset (&set);
    for (auto sig : interruptSignals)
        sigaddset (&set, sig);
    pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
    --heldBack;
}
