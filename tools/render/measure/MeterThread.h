#pragma once

#include "engine/TapThread.h"
#include "measure/LoudnessMeter.h"

// Feeds a meter one side of a render (what went into the plug-in, or what came out) on a thread of
// its own (see TapThread).
class MeterThread : public RenderTap
{
public:
    enum class Side { input, output };

    MeterThread (LoudnessMeter& meter, Side side);

    void process (const AlignedBlock& block) override { thread.process (block); }
    // Waits until the meter has taken every block; rethrows what the meter threw.
    void finish() override { thread.finish(); }

private:
    struct Feed : RenderTap
    {
        Feed (LoudnessMeter& m, Side s) : meter (m), side (s) {}
        void process (const AlignedBlock& block) override;

        LoudnessMeter& meter;
        Side side;
    };

    Feed feed;
    TapThread thread;
};
