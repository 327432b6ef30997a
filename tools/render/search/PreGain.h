#pragma once

#include "search/TargetSearch.h"

// A quiet source can need more gain than the plug-in's Input Gain range holds: at -38 LUFS its
// +24 dB give -14 LUFS at best, and less once the clipper acts. A loud one can need less: at 0
// LUFS its -24 dB give -24 LUFS at least. Gain before the plug-in (the pre-gain) moves the whole
// range up or down, so that the target comes within it while every parameter of the plug-in
// stays within its own range. It is added only where the range is what stops the target, never
// where the plug-in or the ceiling holds the loudness: more gain there only clips harder.
namespace pre_gain
{
    // `render` gives the output's integrated loudness with `preGainDb` before the plug-in and its
    // Input Gain at `step`, as TargetSearch::Render does.
    using Render = std::function<std::optional<double> (double preGainDb, int step, std::optional<double>* inputLufs)>;

    struct Result
    {
        double preGainDb = 0.0;
        TargetSearch::Result found; // its renders count those of every search tried
    };

    // Runs `search`; while the target is out of reach because the range ends short of it, moves
    // the pre-gain (see changeFor) and searches again, measuring the input only once. Throws as
    // TargetSearch::run does; a refusal after a pre-gain names it.
    Result search (const TargetSearch& search, const Render& render);

    // How far to move the pre-gain after a search that read `loudnessByStep` and missed its
    // target at an end of the range, in whole decibels (negative: down); none where a pre-gain
    // would not help.
    std::optional<double> changeFor (const TargetSearch& search, const std::map<int, double>& loudnessByStep);
}
