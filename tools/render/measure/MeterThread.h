#pragma once

#include "taps/TapThread.h"
#include "measure/LoudnessMeter.h"

enum class MeterSide { input, output };

// Feeds a meter one side of a render (what went into the plug-in, or what came out), on the thread
// that hands it the blocks.
class MeterFeed : public RenderTap
{
public:
    MeterFeed (LoudnessMeter& m, MeterSide s) : meter (m), side (s) {}
    void process (const AlignedBlock& block) override;

private:
    LoudnessMeter& meter;
    MeterSide side;
};

// Feeds a meter one side of a render on a thread of its own (see TapThread).
class MeterThread : public RenderTap
{
public:
    using Side = MeterSide;

    MeterThread (LoudnessMeter& meter, Side side);

    void process (const AlignedBlock& block) override { thread.process (block); }
    // Waits until the meter has taken every block; rethrows what the meter threw.
    void finish() override { thread.finish(); }

private:
    MeterFeed feed;
    TapThread thread;
};
