#pragma once

// Ctrl-C (SIGINT), closing the terminal (SIGHUP) and SIGTERM only raise a flag the first time; the
// render loop polls it and unwinds, so that every temporary file is deleted on the way out, and
// the command then dies by the signal (dieBySignal), so that a shell loop of renders stops too. A
// second signal stops at once: the handler deletes the registered temporaries itself and dies by
// it. A signal ignored when the command starts (nohup) stays ignored.
void installInterruptHandlers();
int pendingInterruptSignal(); // 0 when none arrived

struct Interrupted
{
    int signal;
};

// Throws Interrupted when a signal has arrived.
void throwIfInterrupted();

// Ends the process by `signal` at its default action, as if no handler had caught it: the shell
// sees a command killed by it (130 after Ctrl-C) and stops a loop or script. Call once everything
// is cleaned up; stdout and stderr are flushed first.
[[noreturn]] void dieBySignal (int signal);

// Temporary files that a second signal must still delete. The path is copied in (up to PATH_MAX
// bytes; a longer one could not have been created). Thread-safe; registering allocates only now
// and then.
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
