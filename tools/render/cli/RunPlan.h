#pragma once

#include "audio/AudioInput.h"
#include "batch/BatchRunner.h"
#include "cli/CommandLine.h"
#include "delivery/QualityCheck.h"
#include "model/JobSettings.h"

#include <memory>
#include <vector>

class CommitSet;
class InputFile;

// What a command line asks of the files: every path resolved against the working folder, the
// settings of the job, and every destination checked before the plug-in loads, so that a run
// refused for its files never renders anything. Each plan throws RenderError naming what is wrong.

// A path as given on the command line, from the working folder; "-" is standard_stream::file().
juce::File fileFromArgument (const juce::String& path);

// The settings every file is rendered with; the plug-in's own input gain is filled in once it is
// loaded. Throws RenderError when the container cannot store the sample format.
JobSettings jobSettings (const RenderOptions& options, OutputFormat::Container container);

// --save-preset alone.
struct PresetOnlyPlan
{
    juce::File presetFile;
};
PresetOnlyPlan planPresetOnly (const RenderOptions& options);

// A single render's INPUT, opened and checked: stdin, copied whole, for "-". With "-" as the
// OUTPUT, stdout is taken for the audio first (stdout_audio::claim), so that a terminal there is
// refused before stdin is read, and nothing printed meanwhile lands in the audio. Throws
// UsageError for a terminal, RenderError for an input that cannot be rendered.
std::unique_ptr<AudioInput> openSingleInput (const RenderOptions& options);

// INPUT OUTPUT. Made once the input is open, so that a damaged input is reported first.
struct SingleRenderPlan
{
    juce::File input, output;
    JobSettings settings;
    juce::File reportFile, presetFile; // juce::File() where not asked for
    juce::File csvFile;
};
SingleRenderPlan planSingleRender (const RenderOptions& options);

// --out-dir DIR INPUT...: the folder is created in `outputs` now, so that the report may go into
// it, and goes again if nothing is kept.
struct BatchPlan
{
    juce::File folder;
    JobSettings settings;
    std::vector<batch::Item> items;
    juce::File reportFile, presetFile; // juce::File() where not asked for
    int jobs = 1;                      // plug-in instances: never more than the files
    juce::File csvFile;
};
BatchPlan planBatch (const RenderOptions& options, CommitSet& outputs);

// --check INPUT...: the files as given, the limits (a preset's, with the command line's over
// them), and the reports, which must not be any of the files.
struct CheckPlan
{
    std::vector<quality_check::Input> inputs;
    CheckLimits limits;
    juce::File reportFile, csvFile;    // juce::File() where not asked for
    int jobs = 1;                      // files measured at once
};
CheckPlan planCheck (const RenderOptions& options);
