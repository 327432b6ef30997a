#pragma once

#include "model/SignalStats.h"

// What one pass through the plug-in was.
struct RenderRun
{
    double sampleRate = 0.0;
    juce::int64 length = 0;       // sample frames, input and output alike
    int latency = 0;              // samples, as the plug-in reported it
    double wallSeconds = 0.0;
};

// A render as the summary, the report and the plot tell it.
struct RenderStats : RenderRun, SignalStats
{
};
