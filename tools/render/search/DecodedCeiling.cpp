#include "search/DecodedCeiling.h"

#include <algorithm>
#include <cmath>

bool DecodedCeiling::record (const std::optional<double>& loudestDbtp)
{
    tries.push_back ({ next, loudestDbtp.value_or (-1000.0) }); // silence is under every ceiling
    const auto& t = tries.back();
    const bool isBest = t.peak <= ceiling && (best < 0 || t.peak > tries[(size_t) best].peak);
    if (isBest)
        best = (int) tries.size() - 1;

    // The quietest two tries over the ceiling, the quietest first.
    const Try* over = nullptr;
    const Try* over2 = nullptr;
    double deepest = 0.0, overshoot = -1000.0;
    for (const auto& x : tries)
    {
        deepest = std::max (deepest, x.lowering);
        if (x.peak <= ceiling)
            continue;
        overshoot = std::max (overshoot, x.peak - (ceiling - x.lowering)); // over the master, which sits at the lowered ceiling
        if (over == nullptr || x.peak < over->peak)
        {
            over2 = over;
            over = &x;
        }
        else if (over2 == nullptr || x.peak < over2->peak)
            over2 = &x;
    }

    const double aim = ceiling - aimUnderDb;
    if (best < 0)
    {
        // Under the ceiling by the most any try has put on top of the master, or further where
        // two tries show the peak falling slower than the lowering (never flatter than half: a
        // jump between them is no slope to follow far).
        double slope = 1.0;
        if (over2 != nullptr && std::abs (over->lowering - over2->lowering) > 1.0e-9)
            if (const double seen = (over2->peak - over->peak) / (over->lowering - over2->lowering); seen > 0.0)
                slope = std::clamp (seen, 0.5, 1.0);
        next = std::max (overshoot + aimUnderDb, over->lowering + (over->peak - aim) / slope);
        // A try where one was made already learns nothing: go deeper than any yet.
        if (next <= deepest + 0.005)
            next = deepest + std::max (0.1, t.peak - aim);
        return isBest;
    }

    const auto& under = tries[(size_t) best];
    if (over == nullptr || ! regular())
        return isBest;
    // The nearest try over on the shallow side of the best under, and the line through them.
    const Try* near = nullptr;
    for (const auto& x : tries)
        if (x.peak > ceiling && x.lowering < under.lowering && (near == nullptr || x.lowering > near->lowering))
            near = &x;
    if (near == nullptr)
        return isBest;
    const double slope = (near->peak - under.peak) / (under.lowering - near->lowering);
    const double low = near->lowering, high = under.lowering;
    next = std::clamp (near->lowering + (near->peak - aim) / slope, low + 0.05 * (high - low), high - 0.05 * (high - low));
    for (const auto& x : tries)
        if (std::abs (next - x.lowering) < 0.005)
            stalled = true;
    return isBest;
}

bool DecodedCeiling::regular() const
{
    auto sorted = tries;
    std::sort (sorted.begin(), sorted.end(), [] (const Try& a, const Try& b) { return a.lowering < b.lowering; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].peak > sorted[i - 1].peak + 0.05)
            return false;
    return true;
}

bool DecodedCeiling::done() const
{
    if ((int) tries.size() >= maximumTries || stalled)
        return true;
    if (best < 0)
        return false;
    // Under at the first try (the master's own ceiling suffices), close under, or no line to follow closer.
    const auto& under = tries[(size_t) best];
    const bool anyOver = std::any_of (tries.begin(), tries.end(), [&] (const Try& x) { return x.peak > ceiling; });
    return ! anyOver || under.peak >= ceiling - closeEnoughDb || ! regular();
}

std::optional<double> DecodedCeiling::lowestOver() const
{
    std::optional<double> lowest;
    for (const auto& x : tries)
        if (x.peak > ceiling)
            lowest = std::min (lowest.value_or (x.peak), x.peak);
    return lowest;
}
