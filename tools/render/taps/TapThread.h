#pragma once

#include "taps/RenderTap.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

// Runs taps (a meter, the statistics, the output stage and its file) on a thread of their own, so
// that their work runs beside the render instead of after every block. The rendering thread copies
// each block into a ring that the tap's thread empties: one writer, one reader and no lock between
// them; when the ring is full the writer waits for room (the taps are behind). The taps see the
// same samples in the same order, in blocks of other lengths (a few thousand frames at most).
class TapThread : public RenderTap
{
public:
    // What the taps read of a block; a side not carried reaches them as null pointers.
    enum class Sides { input, output, both };

    TapThread (std::vector<RenderTap*> taps, Sides sides);
    ~TapThread() override; // abandons what is still in the ring (a render that failed)

    // Throws what a tap threw, as soon as the rendering thread hands over the next block.
    void process (const AlignedBlock& block) override;
    // Waits until the taps have taken every block, then finishes them here; rethrows what they threw.
    void finish() override;

private:
    void drain();
    void stop (bool abandon);
    void rethrowFailure();

    static constexpr size_t capacity = 1 << 16; // frames: over a second at 48 kHz
    static constexpr size_t largestBlock = 8192;

    std::vector<RenderTap*> taps;
    bool carriesInput, carriesOutput;
    std::vector<float> ring[4];                  // input left, right, output left, right
    juce::int64 firstFrame = -1;                 // of the render, as the first block gave it
    std::atomic<size_t> written { 0 }, read { 0 };
    std::atomic<bool> ended { false }, abandoned { false }, failed { false };
    std::exception_ptr failure;
    std::thread worker;
};
