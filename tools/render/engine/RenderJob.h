#pragma once

#include "engine/Renderer.h"
#include "measure/LoudnessMeter.h"
#include "model/FileResult.h"
#include "model/JobSettings.h"
#include "search/TargetSearch.h"

#include <functional>
#include <memory>
#include <optional>

class CommitSet;
class HostedPlugin;
class AudioInput;
class MasterRecording;

// Renders one opened file through the plug-in into `output` (and the plot), measuring input and output;
// the finished files wait in `outputs` for the run's commit. With a target it first searches the
// input gain (and, for a source too quiet for its range, a pre-gain) by renders that write nothing;
// with a ceiling alone, one such render measures the true peak that sets the output gain. Every
// output figure is that of the file at the rate it is written at. Throws RenderError (nothing of this file kept) or
// Interrupted. `progress` gets the file's share done.
FileResult renderFile (HostedPlugin& plugin, AudioInput& input, const juce::File& output,
                       const JobSettings& settings, CommitSet& outputs, const std::function<void (double)>& progress);

// The search over the plug-in's Input Gain steps for the settings' target (and ceiling).
// Throws RenderError when the plug-in has no Input Gain.
TargetSearch inputGainSearch (const HostedPlugin& plugin, const JobSettings& settings);

// Whether the true-peak ceiling must hold on what a listener decodes too: a lossy output, or codecs to check.
bool ceilingHoldsOnDecoded (const JobSettings& settings);

// A render that writes nothing: `preGainDb` before the plug-in, the plug-in at `inputGainDb`, its
// output (at the settings' output rate, as it will be written) measured by `output` and, if
// given, its input by `input`, each on a thread of its own; the plug-in's output kept in `record`,
// if given, for a file written from it later.
RenderRun measuringRender (HostedPlugin& plugin, AudioInput& source, const JobSettings& settings, double preGainDb, double inputGainDb,
                           LoudnessMeter& output, LoudnessMeter* input, const std::function<void (double)>& progress,
                           MasterRecording* record = nullptr);

// A render that writes nothing at these gains: the master as the file would hold it (at the
// output rate), through every codec the settings check and, for a lossy output, its own encoder,
// each encoded and decoded in memory. Returns the loudest decoded true peak (empty for silence),
// and in `loudestStream`, if given, which decode has it ("the 256 kbps AAC decode").
std::optional<double> decodedPeakRender (HostedPlugin& plugin, AudioInput& source, const JobSettings& settings,
                                         double preGainDb, double inputGainDb, double outputGainDb, juce::String* loudestStream = nullptr);
