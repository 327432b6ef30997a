#pragma once

// Ctrl-C (SIGINT), closing the terminal (SIGHUP) and SIGTERM only raise a flag the first time; the
// render loop polls it and unwinds, so that every temporary file is deleted on the way out. A
// second signal stops at once: the handler deletes the registered temporaries itself and exits.
void installInterruptHandlers();
int pendingInterruptSignal(); // 0 when none arrived

struct Interrupted
{
    int signal;
};

// Throws Interrupted when a signal has arrived.
void throwIfInterrupted();

// Temporary files that a second signal must still delete. The path must stay valid (and
// unchanged) until it is unregistered. Thread-safe; registering allocates only now and then.
void registerTemporaryFile (const char* path);
void unregisterTemporaryFile (const char* path);

// Holds the interrupt signals back while it lives, for a step that must not be cut in two; one
// that arrives meanwhile is delivered when it ends.
class ScopedSignalBlock
{
public:
    ScopedSignalBlock();
    ~ScopedSignalBlock();
    ScopedSignalBlock (const ScopedSignalBlock&) = delete;
    ScopedSignalBlock& operator= (const ScopedSignalBlock&) = delete;
};
