/*
 * Hands a render's blocks to a loudness meter, feeding it the input side's channel pair or the
 * output side's.
 */
#include "measure/MeterThread.h"

MeterThread::MeterThread (LoudnessMeter& meter, Side side)
    : feed (meter, side), thread ({ &feed }, side == Side::input ? TapThread::Sides::input : TapThread::Sides::output)
{
}

void MeterFeed::process (const AlignedBlock& block)
{
    // Only the first two channels of the chosen side reach the meter; its own channel count
    // decides whether the right is read.
    const auto* const* channels = side == MeterSide::input ? block.input : block.output;
    meter.add (channels[0], channels[1], block.frames);
}
