#include "search/DecodedCeiling.h"

#include <algorithm>
#include <cmath>

bool DecodedCeiling::record (const std::optional<double>& loudestDbtp)
{
    ++tries;
    const Try t { next, loudestDbtp.value_or (-1000.0) }; // silence is under every ceiling
    bool best = false;
    if (t.peak <= ceiling)
    {
        best = ! under.has_value() || t.peak > under->peak;
        if (best)
            under = t;
    }
    else if (! over.has_value() || t.peak < over->peak)
    {
        over2 = over;
        over = t;
    }
    else if (! over2.has_value() || t.peak < over2->peak)
        over2 = t;

    const double aim = ceiling - aimUnderDb;
    if (! under.has_value())
    {
        // Decibel for decibel, or by the slope two tries over show where it is shallower (never
        // flatter than a quarter: a jump between them is no slope to follow that far).
        double slope = 1.0;
        if (over2.has_value() && std::abs (over->lowering - over2->lowering) > 1.0e-9)
            if (const double seen = (over2->peak - over->peak) / (over->lowering - over2->lowering); seen > 0.0)
                slope = std::clamp (seen, 0.25, 1.0);
        next = over->lowering + (over->peak - aim) / slope;
    }
    else if (over.has_value())
    {
        // Between the two, where the line through them meets the aim.
        const double slope = (over->peak - under->peak) / (under->lowering - over->lowering);
        next = slope > 0.0 ? over->lowering + (over->peak - aim) / slope : 0.5 * (over->lowering + under->lowering);
        const double low = std::min (over->lowering, under->lowering), high = std::max (over->lowering, under->lowering);
        next = std::clamp (next, low + 0.05 * (high - low), high - 0.05 * (high - low));
    }
    return best;
}

bool DecodedCeiling::done() const
{
    if (tries >= maximumTries)
        return true;
    if (! under.has_value())
        return false;
    // Under at the first try (the master's own ceiling already suffices), or close under it.
    return ! over.has_value() || under->peak >= ceiling - closeEnoughDb;
}

std::optional<double> DecodedCeiling::lowestOver() const
{
    return over.has_value() ? std::optional<double> (over->peak) : std::nullopt;
}
