#include "common/Interrupt.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace
{
    // Read by every render thread of a batch: an atomic, which a handler may set as long as it is lock-free.
    std::atomic<int> interruptSignal { 0 };
    static_assert (std::atomic<int>::is_always_lock_free);

    constexpr int interruptSignals[] = { SIGINT, SIGTERM, SIGHUP };

    sigset_t interruptSet()
    {
        sigset_t set;
        sigemptyset (&set);
        for (auto sig : interruptSignals)
            sigaddset (&set, sig);
        return set;
    }

    // The registry of temporaries, readable from a signal handler: slots that own a copy of their
    // path, in fixed chunks linked by atomic pointers and never freed, so the handler neither
    // allocates nor locks, and never reads memory that a thread unregistering may be freeing.
    // A slot's bytes are written only while it is free, which the handler never reads; the handler
    // takes a published slot for good (sweeping), so nothing can rewrite it under its unlink.
    enum SlotState : int { freeSlot, published, sweeping };
    struct Slot
    {
        std::atomic<int> state { freeSlot };
        char path[PATH_MAX];
    };
    struct Chunk
    {
        Slot slots[16];
        std::atomic<Chunk*> next { nullptr };
    };
    Chunk firstChunk;
    std::mutex registryLock; // between registering threads only; the handler never takes it

    // Set while a ScopedSignalBlock lives: a signal that reaches another thread then must not cut
    // the step short either.
    std::atomic<int> heldBack { 0 };

    // Async-signal-safe: the default action of `sig` (termination) replaces our handler, and the
    // signal, unblocked, is raised again. _exit only if it somehow returns.
    [[noreturn]] void resetAndRaise (int sig)
    {
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset (&defaultAction.sa_mask);
        sigaction (sig, &defaultAction, nullptr);
        sigset_t just;
        sigemptyset (&just);
        sigaddset (&just, sig);
        pthread_sigmask (SIG_UNBLOCK, &just, nullptr);
        ::raise (sig);
        ::_exit (128 + sig);
    }

    // The handler: C linkage, as the kernel calls it; internal, as nothing else may.
    extern "C"
    {
        static void onInterrupt (int sig)
        {
            int expected = 0;
            if (interruptSignal.compare_exchange_strong (expected, sig) || heldBack.load() > 0)
                return;

            // The second one: remove what would be left behind and stop now.
            for (auto* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load())
                for (auto& slot : chunk->slots)
                    if (int state = published; slot.state.compare_exchange_strong (state, sweeping))
                        ::unlink (slot.path);
            resetAndRaise (sig);
        }
    }
}

void installInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // The first signal only sets a flag: a read, write or wait in a library that it lands in
    // resumes, rather than failing with EINTR where nobody expects it.
    action.sa_flags = SA_RESTART;
    // A third signal must not cut into the handler's sweep of the temporaries.
    action.sa_mask = interruptSet();
    for (auto sig : interruptSignals)
    {
        // Ignored when we start (nohup, a background job of a script): the caller wants us to go on.
        struct sigaction inherited {};
        if (sigaction (sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction (sig, &action, nullptr);
    }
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

void dieBySignal (int signal)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush (nullptr);
    resetAndRaise (signal);
}

void registerTemporaryFile (const char* path)
{
    const auto length = std::strlen (path);
    if (length >= PATH_MAX)
        return; // no file could be created under it, so none is left behind

    const std::lock_guard<std::mutex> lock (registryLock);
    for (auto* chunk = &firstChunk;; chunk = chunk->next.load())
    {
        for (auto& slot : chunk->slots)
        {
            if (slot.state.load() == freeSlot)
            {
                std::memcpy (slot.path, path, length + 1);
                slot.state.store (published); // the bytes above are visible to whoever sees this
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
    {
        for (auto& slot : chunk->slots)
        {
            // A slot the handler is sweeping stays as it is: the process is ending.
            if (int state = published; slot.state.load() == published && std::strcmp (slot.path, path) == 0
                                       && slot.state.compare_exchange_strong (state, freeSlot))
                return;
        }
    }
}

ScopedSignalBlock::ScopedSignalBlock()
{
    ++heldBack;
    const auto set = interruptSet();
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

ScopedSignalBlock::~ScopedSignalBlock()
{
    const auto set = interruptSet();
    pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
    --heldBack;
}
