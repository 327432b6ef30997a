/*
 * Writes output to a hidden sibling temporary named with the process id, which commit renames onto
 * the target and which is otherwise deleted on destruction. SIGINT and SIGTERM handlers only
 * record the signal, and commit checks it before renaming.
 */
#include "AtomicOutput.h"

#include "CommandLine.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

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

AtomicOutput::AtomicOutput (const juce::File& t)
    : target (t),
      temp (t.getSiblingFile ("." + t.getFileName() + "." + juce::String ((int) ::getpid()) + ".partial"))
{
    // Removes any leftover file of the same name before anything is written to it.
    temp.deleteFile();
}

AtomicOutput::~AtomicOutput()
{
    if (! committed)
        temp.deleteFile();
}

void AtomicOutput::commit()
{
    throwIfInterrupted();
    // The temporary sits in the target's folder, so rename replaces the target in one step. If the
    // rename fails, committed stays false and the destructor deletes the temporary.
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        throw RenderError ("cannot move the finished file to " + target.getFullPathName());
    committed = true;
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
