#pragma once

#include "common/RenderError.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>

// Finds the input gain at which the output's integrated loudness meets a target, by real renders:
// the clipper is not linear, so the loudness at a gain is only known once that gain is rendered.
// Nor is it monotonic: on dense material the loudness rises with the gain, peaks inside the range
// and falls again as the sidechain turns the signal down harder than the gain adds. So the search
// scans the range from its lowest gain on a coarse grid, skipping what the loudness cannot reach
// (it rises at most a decibel per decibel of gain), brackets the lowest crossing it finds, and
// looks for a crest between the grid points before it refuses.
//
// Gains are steps of the plug-in's Input Gain (gain = minimumDb + step * stepDb); a render reads
// as no value when the output has no integrated loudness (silence).
struct TargetSearch
{
    double targetLufs = -14.0;
    double minimumDb = -24.0, stepDb = 0.1;
    int steps = 480;            // the last step is minimumDb + steps * stepDb
    int startStep = 240;        // the gain the settings give: the grid passes through it
    double toleranceLu = 0.1;   // what the result must meet
    double gridDb = 8.0;        // the coarse scan's spacing
    // Under a true-peak ceiling the loudness is that after the ceiling's output gain; a refusal
    // then names the loudest result the ceiling allows.
    std::optional<double> ceilingDbtp;
    // How a refusal names that ceiling, where it is not the one asked for ("the master's ceiling
    // lowered to -6.6 dBTP so that the AAC decode stays under -1.0 dBTP"); empty: as asked.
    juce::String ceilingText;
    juce::String subject = "this file";   // what a refusal says the range is of

    struct Result
    {
        int step = 0;
        double gainDb = 0.0;
        double loudnessLufs = 0.0;
        int renders = 0;
    };

    // `render` returns the output's integrated loudness at a step, and in `inputLufs` the input's
    // (only asked on the first render). Throws RenderError for a silent input or a target no
    // step lands within the tolerance of, and TargetOutOfReach for a target out of reach (naming
    // the reachable range: the lowest and highest loudness seen over the whole range).
    using Render = std::function<std::optional<double> (int step, std::optional<double>* inputLufs)>;
    Result run (const Render& render) const;

    double gainAt (int step) const { return minimumDb + step * stepDb; }
};

// A target that no step of the range reaches, with what every render of the search read (step ->
// LUFS, -inf for silence): whoever can widen the range (a gain before the plug-in) learns from it
// whether that would help.
struct TargetOutOfReach : RenderError
{
    TargetOutOfReach (const juce::String& message, std::map<int, double> loudness, double preGain = 0.0)
        : RenderError (message), loudnessByStep (std::move (loudness)), preGainDb (preGain) {}

    std::map<int, double> loudnessByStep;
    double preGainDb = 0.0; // before the plug-in, at every step read
};
