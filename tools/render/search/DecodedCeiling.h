#pragma once

#include <optional>
#include <vector>

// How far under the true-peak ceiling a master must be chosen for every decoded stream (a lossy
// file as a player decodes it, each codec's in memory) to stay under the ceiling itself. Mostly a
// decoded peak follows the master's level decibel for decibel, a little over it. But on dense,
// clipped material libavcodec's AAC encoder puts several decibels on top of the master, by
// amounts that jump about from one level to the next, a tenth of a decibel apart.
//
// So the gains are chosen under a lowered ceiling, rendered, and the lowering corrected: while
// every try is over, the master goes under the ceiling by the most any try has put on top of it
// (its overshoot), or by the slope two tries show where the peak falls slower than the master;
// once one is under, and the tries so far fall as the lowering grows, the secant between the
// nearest try over and the best under brings the best closer. A few tries at most, each a full
// render with its encoders; the same on every run.
class DecodedCeiling
{
public:
    explicit DecodedCeiling (double ceilingDbtp) : ceiling (ceilingDbtp) {}

    // How far (dB, 0 or more) to lower the ceiling the next try's gains are chosen under.
    double lowering() const { return next; }

    // Takes what the try at lowering() gave: the loudest decoded true peak (empty for silence).
    // Returns true when this try is the best so far: under the ceiling, and the loudest such.
    bool record (const std::optional<double>& loudestDbtp);

    // Whether to stop: the best try lies close under the ceiling, or more tries cannot help.
    bool done() const;
    bool foundUnder() const { return best >= 0; }
    // The quietest peak over the ceiling seen (for a refusal), empty when every try was under.
    std::optional<double> lowestOver() const;

    static constexpr int maximumTries = 6;
    static constexpr double closeEnoughDb = 0.1; // under the ceiling by no more than this: stop
    static constexpr double aimUnderDb = 0.02;   // each correction aims this far under

private:
    struct Try
    {
        double lowering, peak;
    };

    // Whether the peaks fall (or hold) as the lowering grows, over every try.
    bool regular() const;

    double ceiling, next = 0.0;
    std::vector<Try> tries;
    int best = -1; // the loudest try under the ceiling
    bool stalled = false;
};
