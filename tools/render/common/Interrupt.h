#pragma once

// SIGINT and SIGTERM only raise a flag; the render loop polls it and unwinds, so that every
// temporary file is deleted on the way out.
void installInterruptHandlers();
int pendingInterruptSignal(); // 0 when none arrived

struct Interrupted
{
    int signal;
};

// Throws Interrupted when a signal has arrived.
void throwIfInterrupted();
