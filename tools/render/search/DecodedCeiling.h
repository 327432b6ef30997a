#pragma once

#include <optional>

// How far under the true-peak ceiling a master must be chosen for every decoded stream (a lossy
// file as a player decodes it, each codec's in memory) to stay under the ceiling itself. A
// decoded peak moves with the master's level about decibel for decibel, but not exactly: the
// encoder's choices move too, and on dense, bright material libavcodec's AAC encoder can put
// several decibels on top of the master, by amounts that jump from one level to the next. So the
// gains are chosen under a lowered ceiling, rendered, and the lowering corrected from what the
// loudest decoded stream did: by its excess while every try is over (more, where two tries show
// the peak falling slower than the lowering), and by the secant between the nearest try over and
// the best under while that lies far below the ceiling.
// A few tries at most, each a full render with its encoders; the same on every run.
class DecodedCeiling
{
public:
    explicit DecodedCeiling (double ceilingDbtp) : ceiling (ceilingDbtp) {}

    // How far (dB, 0 or more) to lower the ceiling the next try's gains are chosen under.
    double lowering() const { return next; }

    // Takes what the try at lowering() gave: the loudest decoded true peak (empty for silence).
    // Returns true when this try is the best so far: under the ceiling, and the loudest such.
    bool record (const std::optional<double>& loudestDbtp);

    // Whether to stop: the best try lies close under the ceiling, or the tries are used up.
    bool done() const;
    bool foundUnder() const { return under.has_value(); }
    // The loudest peak over the ceiling seen (for a refusal), empty when every try was under.
    std::optional<double> lowestOver() const;

    static constexpr int maximumTries = 4;
    static constexpr double closeEnoughDb = 0.1; // under the ceiling by no more than this: stop
    static constexpr double aimUnderDb = 0.02;   // each correction aims this far under

private:
    struct Try
    {
        double lowering, peak;
    };

    double ceiling, next = 0.0;
    int tries = 0;
    std::optional<Try> under;      // the loudest try under the ceiling
    std::optional<Try> over, over2; // the two quietest tries over it, the quietest first
};
