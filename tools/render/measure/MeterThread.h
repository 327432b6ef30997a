#pragma once

#include "engine/RenderTap.h"
#include "measure/LoudnessMeter.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

// Feeds a meter one side of a render (what went into the plug-in, or what came out) on a thread of
// its own, so that measuring runs beside rendering instead of after every block. The rendering
// thread copies each block into a ring that the meter's thread empties: one writer, one reader,
// and no lock between them; when the ring is full the writer waits for room (the meter is behind).
class MeterThread : public RenderTap
{
public:
    enum class Side { input, output };

    MeterThread (LoudnessMeter& meter, Side side);
    ~MeterThread() override;

    void process (const AlignedBlock& block) override;
    // Waits until the meter has taken every block; rethrows what the meter threw.
    void finish() override;

private:
    void drain();
    void stop();

    static constexpr size_t capacity = 1 << 16; // frames: over a second at 48 kHz

    LoudnessMeter& meter;
    Side side;
    std::vector<float> ring[2];
    std::atomic<size_t> written { 0 }, read { 0 };
    std::atomic<bool> ended { false };
    std::exception_ptr failure;
    std::thread worker;
};
