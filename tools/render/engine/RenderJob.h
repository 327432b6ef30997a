#pragma once

#include "audio/OutputFile.h"
#include "engine/Renderer.h"
#include "measure/LoudnessMeter.h"

#include <functional>
#include <optional>

class HostedPlugin;

// What every file of a run is rendered with.
struct JobSettings
{
    int blockSize = 512;
    OutputFormat format;
    double inputGainDb = 0.0;              // the plug-in's setting, unless a target chooses it
    std::optional<double> targetLufs;
    juce::File plotFile;                   // single renders only
};

// One file's outcome, for the summary, the batch lines and the JSON report.
struct FileResult
{
    juce::File input, output;
    bool ok = false;
    juce::String error;
    juce::StringArray warnings;            // what is wrong with an input that still rendered (one line each)
    int inputChannels = 0;
    double inputGainDb = 0.0;
    int renders = 0;                       // renders the file needed (more than one with a target)
    RenderStats stats;
    LoudnessStats inputLoudness, outputLoudness;
};

// Renders one file through the plug-in into `output` (and the plot), measuring input and output.
// With a target it first searches the input gain by renders that write nothing. Throws
// RenderError (nothing of this file written) or Interrupted. `progress` gets the file's share done.
FileResult renderFile (HostedPlugin& plugin, const juce::File& input, const juce::File& output,
                       const JobSettings& settings, const std::function<void (double)>& progress);
