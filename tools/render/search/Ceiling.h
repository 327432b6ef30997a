#pragma once

#include "audio/OutputFile.h"

#include <optional>

// The true-peak ceiling: one output gain for a whole file (or album) after the plug-in.
namespace ceiling
{
    // The gain in dB (0 or less) that brings a true peak measured before the output stage under
    // `ceilingDbtp` once the samples are stored in `format`: the smallest cut, with a margin for
    // what rounding and dither can add between the samples (a few steps of the format).
    double outputGainDb (const std::optional<double>& truePeakDbtp, double ceilingDbtp, const OutputFormat& format);

    // That margin in dB: how far under `ceilingDbtp` a master is kept before `format` stores it.
    double marginDb (double ceilingDbtp, const OutputFormat& format);
}
