#pragma once

#include "audio/OutputFile.h"
#include "engine/Renderer.h"
#include "measure/LoudnessMeter.h"
#include "search/TargetSearch.h"

#include <functional>
#include <memory>
#include <optional>

class CommitSet;
class HostedPlugin;
class InputFile;

// What every file of a run is rendered with.
struct JobSettings
{
    int blockSize = 512;
    OutputFormat format;
    double inputGainDb = 0.0;              // the plug-in's setting, unless a target chooses it
    std::optional<double> targetLufs;
    std::optional<double> maxTruePeakDbtp; // the ceiling: an output gain keeps the file's true peak under it
    bool album = false;                    // a batch's files share one input gain and one output gain
    // Gains already chosen (for an album, over all its files): no search, no ceiling measurement.
    std::optional<double> chosenInputGainDb, chosenOutputGainDb;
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
    double outputGainDb = 0.0;             // after the plug-in, before dither: the ceiling's cut
    int renders = 0;                       // renders the file needed (more than one with a target or ceiling)
    RenderStats stats;
    LoudnessStats inputLoudness, outputLoudness; // the output's as written, after dither and rounding
    std::shared_ptr<const LoudnessMeter> outputMeter; // for an album's loudness over all its files
};

// Renders one opened file through the plug-in into `output` (and the plot), measuring input and output;
// the finished files wait in `outputs` for the run's commit. With a target it first searches the
// input gain by renders that write nothing; with a ceiling alone, one such render measures the
// true peak that sets the output gain. Throws RenderError (nothing of this file kept) or
// Interrupted. `progress` gets the file's share done.
FileResult renderFile (HostedPlugin& plugin, InputFile& input, const juce::File& output,
                       const JobSettings& settings, CommitSet& outputs, const std::function<void (double)>& progress);

// The search over the plug-in's Input Gain steps for the settings' target (and ceiling).
// Throws RenderError when the plug-in has no Input Gain.
TargetSearch inputGainSearch (const HostedPlugin& plugin, const JobSettings& settings);

// A render that writes nothing: the plug-in at `inputGainDb`, its output measured by `output`
// and, if given, its input by `input`, each on a thread of its own.
RenderRun measuringRender (HostedPlugin& plugin, InputFile& source, int blockSize, double inputGainDb,
                           LoudnessMeter& output, LoudnessMeter* input, const std::function<void (double)>& progress);
