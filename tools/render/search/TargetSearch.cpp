#include "search/TargetSearch.h"

#include "common/RenderError.h"

#include <cmath>
#include <map>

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
}

TargetSearch::Result TargetSearch::run (const Render& render) const
{
    // Silence reads below every target.
    std::map<int, double> seen;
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
    auto best = [&]
    {
        auto chosen = seen.begin();
        for (auto it = seen.begin(); it != seen.end(); ++it)
            if (std::abs (it->second - targetLufs) < std::abs (chosen->second - targetLufs))
                chosen = it;
        return Result { chosen->first, gainAt (chosen->first), chosen->second, (int) seen.size() };
    };
    // Half the tolerance: a step of 0.1 dB moves the loudness by 0.1 LU at most, so the nearest
    // step is this close, and the search stops only when a further render could not do better.
    const double goodEnough = 0.5 * toleranceLu;
    auto close = [&] (double lufs) { return std::abs (lufs - targetLufs) <= goodEnough; };

    const int start = juce::jlimit (0, steps, startStep);
    double atStart = loudnessAt (start);
    if (! inputLufs.has_value())
        throw RenderError ("the input has no integrated loudness (it is silent, or shorter than one 400 ms gating block):"
                           " no input gain reaches " + juce::String (targetLufs, 1) + " LUFS");
    if (close (atStart))
        return best();

    // Below full scale a decibel of gain is a decibel of loudness: step by the difference, and then
    // along the slope measured between the last two renders, a few times before bracketing.
    int previous = start, current = juce::jlimit (0, steps, start + (int) std::lround ((targetLufs - atStart) / stepDb));
    for (int guess = 0; guess < 3 && current != previous; ++guess)
    {
        const double l = loudnessAt (current);
        if (close (l))
            return best();
        const double lp = seen[previous];
        if ((l < targetLufs) != (lp < targetLufs) || ! std::isfinite (l) || ! std::isfinite (lp))
            break;
        const double slope = juce::jlimit (0.05, 1.5, (l - lp) / ((current - previous) * stepDb));
        previous = current;
        current = juce::jlimit (0, steps, current + (int) std::lround ((targetLufs - l) / slope / stepDb));
    }

    // The bracket: the highest step that reads below the target and the lowest above it.
    auto bracket = [&] (int& below, int& above)
    {
        below = -1;
        above = steps + 1;
        for (const auto& [step, lufs] : seen)
        {
            if (lufs < targetLufs)
                below = juce::jmax (below, step);
            else
                above = juce::jmin (above, step);
        }
    };
    int below = 0, above = 0;
    bracket (below, above);
    if (below < 0 || above > steps)
    {
        const auto lowest = loudnessAt (0), highest = loudnessAt (steps);
        bracket (below, above);
        if (below < 0 || above > steps)
            throw RenderError ("target " + juce::String (targetLufs, 1) + " LUFS is out of reach: input gains from "
                               + dbText (gainAt (0)) + " to " + dbText (gainAt (steps)) + " give "
                               + lufsText (lowest) + " to " + lufsText (highest) + " on this file");
    }
    if (close (seen[below]) || close (seen[above]))
        return best();

    // Regula falsi on the steps, with a halving whenever the same end moved twice running, so that
    // a curved stretch cannot hold the search at one end.
    int lastMoved = 0;
    bool halve = false;
    while (above - below > 1)
    {
        const double lb = seen[below], la = seen[above];
        int next = (below + above) / 2;
        if (! halve && std::isfinite (lb) && la > lb)
            next = below + (int) std::lround ((targetLufs - lb) / (la - lb) * (above - below));
        next = juce::jlimit (below + 1, above - 1, next);

        const double l = loudnessAt (next);
        if (close (l))
            return best();
        const int moved = l < targetLufs ? -1 : 1;
        (moved < 0 ? below : above) = next;
        halve = moved == lastMoved && ! halve;
        lastMoved = moved;
    }

    const auto result = best();
    if (std::abs (result.loudnessLufs - targetLufs) > toleranceLu)
        throw RenderError ("no input gain lands within " + juce::String (toleranceLu, 1) + " LU of "
                           + juce::String (targetLufs, 1) + " LUFS: " + dbText (gainAt (below)) + " gives "
                           + lufsText (seen[below]) + ", " + dbText (gainAt (above)) + " gives " + lufsText (seen[above]));
    return result;
}
