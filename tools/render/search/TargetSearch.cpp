#include "search/TargetSearch.h"

#include "common/RenderError.h"

#include <cmath>
#include <map>
#include <vector>

namespace
{
    juce::String lufsText (double lufs)
    {
        return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("silence");
    }

    juce::String dbText (double db)
    {
        return (db > 0.0 ? "+" : "") + juce::String (db, 1) + " dB";
    }

    // The loudness rises by at most this much per decibel of gain: a clipper only ever takes away,
    // and under a ceiling the output gain only falls as the drive rises. A margin over 1 keeps
    // the scan from stepping over a crossing where measurement noise bends the curve.
    constexpr double steepestRise = 1.25;
}

TargetSearch::Result TargetSearch::run (const Render& render) const
{
    std::map<int, double> seen; // silence reads below every target
    std::optional<double> inputLufs;
    const double silence = -HUGE_VAL;

    auto loudnessAt = [&] (int step)
    {
        step = juce::jlimit (0, steps, step);
        if (const auto it = seen.find (step); it != seen.end())
            return it->second;
        const auto lufs = render (step, seen.empty() ? &inputLufs : nullptr);
        return seen[step] = lufs.value_or (silence);
    };
    // Half the tolerance: a step of 0.1 dB moves the loudness by 0.1 LU at most, so the nearest
    // step is this close, and the search stops only when a further render could not do better.
    const double goodEnough = 0.5 * toleranceLu;
    auto close = [&] (double lufs) { return std::abs (lufs - targetLufs) <= goodEnough; };
    auto reaches = [&] (double lufs) { return lufs >= targetLufs; };
    // The step closest to the target among those rendered from `from` to `to`.
    auto best = [&] (int from, int to)
    {
        auto chosen = seen.end();
        for (auto it = seen.lower_bound (from); it != seen.end() && it->first <= to; ++it)
            if (chosen == seen.end() || std::abs (it->second - targetLufs) < std::abs (chosen->second - targetLufs))
                chosen = it;
        return Result { chosen->first, gainAt (chosen->first), chosen->second, (int) seen.size() };
    };

    // Between a step that reaches the target and one that does not, in either order: regula
    // falsi on the steps, with a halving whenever the same end moved twice running, so that a
    // curved stretch cannot hold the search at one end.
    auto bracketed = [&] (int low, int high)
    {
        const int from = low, to = high;
        int lastMoved = 0;
        bool halve = false;
        while (high - low > 1 && ! close (seen[low]) && ! close (seen[high]))
        {
            const double ll = seen[low], lh = seen[high];
            int next = (low + high) / 2;
            if (! halve && std::isfinite (ll) && std::isfinite (lh) && std::abs (lh - ll) > 1.0e-9)
                next = low + (int) std::lround ((targetLufs - ll) / (lh - ll) * (high - low));
            next = juce::jlimit (low + 1, high - 1, next);

            const double l = loudnessAt (next);
            const int moved = reaches (l) == reaches (ll) ? -1 : 1;
            (moved < 0 ? low : high) = next;
            halve = moved == lastMoved && ! halve;
            lastMoved = moved;
        }
        const auto result = best (from, to);
        if (std::abs (result.loudnessLufs - targetLufs) > toleranceLu)
            throw RenderError ("no input gain lands within " + juce::String (toleranceLu, 1) + " LU of "
                               + juce::String (targetLufs, 1) + " LUFS: " + dbText (gainAt (low)) + " gives "
                               + lufsText (seen[low]) + ", " + dbText (gainAt (high)) + " gives " + lufsText (seen[high]));
        return result;
    };

    // The coarse grid, through the settings' own gain and both ends of the range.
    const int spacing = juce::jmax (1, (int) std::lround (gridDb / stepDb));
    std::vector<int> grid;
    for (int step = juce::jlimit (0, steps, startStep) % spacing; step <= steps; step += spacing)
        grid.push_back (step);
    if (grid.front() != 0)
        grid.insert (grid.begin(), 0);
    if (grid.back() != steps)
        grid.push_back (steps);

    const double atBottom = loudnessAt (0);
    if (! inputLufs.has_value())
        throw RenderError ("the input has no integrated loudness (it is silent, or shorter than one 400 ms gating block):"
                           " no input gain reaches " + juce::String (targetLufs, 1) + " LUFS");
    if (close (atBottom))
        return best (0, 0);

    // Up the grid to the first crossing. Below the target, the loudness cannot reach it before
    // the gain has risen by the difference: those grid points are skipped.
    int previous = 0;
    for (size_t i = 1; i < grid.size(); ++i)
    {
        const double lp = seen[previous];
        if (! reaches (lp) && std::isfinite (lp) && grid[i] < steps
            && gainAt (grid[i]) < gainAt (previous) + (targetLufs - lp) / steepestRise)
            continue;
        const double l = loudnessAt (grid[i]);
        if (reaches (l) != reaches (lp))
            return bracketed (previous, grid[i]);
        previous = grid[i];
    }

    // Every step rendered lies on one side of the target. A crest (or trough) between two of
    // them may still cross it: follow the parabola through the extreme and its neighbours.
    const bool above = reaches (atBottom);
    auto extreme = [&]
    {
        auto chosen = seen.begin();
        for (auto it = seen.begin(); it != seen.end(); ++it)
            if (above ? it->second < chosen->second : it->second > chosen->second)
                chosen = it;
        return chosen;
    };
    for (int round = 0; round < 4; ++round)
    {
        const auto middle = extreme();
        if (middle == seen.begin() || std::next (middle) == seen.end() || ! std::isfinite (middle->second))
            break;
        const auto left = std::prev (middle), right = std::next (middle);
        if (! std::isfinite (left->second) || ! std::isfinite (right->second))
            break;
        const double x0 = left->first, x1 = middle->first, x2 = right->first;
        const double y0 = left->second, y1 = middle->second, y2 = right->second;
        const double d01 = (y1 - y0) / (x1 - x0), d12 = (y2 - y1) / (x2 - x1);
        const double curvature = (d12 - d01) / (x2 - x0);
        // The crest of the parabola through the three, or else the middle of the wider side.
        const double vertex = std::abs (curvature) > 1.0e-12 ? 0.5 * (x0 + x1) - d01 / (2.0 * curvature) : x1;
        int step = juce::jlimit ((int) x0 + 1, (int) x2 - 1, (int) std::lround (vertex));
        if (seen.count (step) != 0)
            step = x2 - x1 > x1 - x0 ? (int) (x1 + x2) / 2 : (int) (x0 + x1) / 2;
        if (step <= x0 || step >= x2 || seen.count (step) != 0)
            break;
        const double l = loudnessAt (step);
        if (reaches (l) != above)
        {
            // The lowest crossing lies between this step and the rendered step below it.
            const auto at = seen.find (step);
            return bracketed (std::prev (at)->first, step);
        }
    }

    // The crest (or trough) itself may lie within the tolerance.
    if (const auto nearest = best (0, steps); std::abs (nearest.loudnessLufs - targetLufs) <= toleranceLu)
        return nearest;

    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    int loudestStep = 0;
    for (const auto& [step, lufs] : seen)
    {
        lowest = juce::jmin (lowest, lufs);
        if (lufs > highest)
        {
            highest = lufs;
            loudestStep = step;
        }
    }
    juce::String message ("target " + juce::String (targetLufs, 1) + " LUFS is out of reach");
    if (ceilingDbtp.has_value())
        message << " under " << (ceilingText.isNotEmpty() ? ceilingText : "the true-peak ceiling of " + juce::String (*ceilingDbtp, 1) + " dBTP");
    message << ": input gains from " << dbText (gainAt (0)) << " to " << dbText (gainAt (steps)) << " give "
            << lufsText (lowest) << " to " << lufsText (highest) << " on " << subject;
    if (ceilingDbtp.has_value() && std::isfinite (highest))
        message << "; the loudest the ceiling allows is " << lufsText (highest) << ", at input gain " << dbText (gainAt (loudestStep));
    throw TargetOutOfReach (message, seen);
}
