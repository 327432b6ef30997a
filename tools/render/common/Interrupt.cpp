#include "common/Interrupt.h"

#include <atomic>
#include <csignal>

namespace
{
    // Read by every render thread of a batch: an atomic, which a handler may set as long as it is lock-free.
    std::atomic<int> interruptSignal { 0 };
    static_assert (std::atomic<int>::is_always_lock_free);

    extern "C" void onInterrupt (int sig)
    {
        interruptSignal = sig;
    }
}

void installInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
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
