#pragma once

#include "audio/AtomicOutput.h"
#include "measure/LoudnessMeter.h"
#include "model/CodecCheck.h"
#include "model/JobSettings.h"
#include "model/RenderStats.h"
#include "report/WaveformEnvelope.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioInput;
class HostedPlugin;
class MasterRecording;

// The render that writes a file: the plug-in at its input gain (already set), the output gain, the
// file's format, and everything measured on the way. A lossy file is decoded again once written,
// and its figures are those of the decoded stream, as a player plays it; each --codec-safe codec
// encodes and decodes the master in memory beside the render.
struct FinalRender
{
    RenderRun run;
    SignalStats signal;                           // the output's peak and RMS as the listener gets them
    std::shared_ptr<LoudnessMeter> outputMeter;   // the file as written (a lossy file as decoded)
    LoudnessStats master;                         // the master as the output gain left it (a lossy file's before its encoder)
    std::vector<CodecCheck> codecChecks;
    double decodedRate = 0.0;                     // a lossy file's, as it decodes
    std::optional<CodecSetting> lossySetting;     // a lossy file's codec and bitrate, as its encoder applied them
    double averageKbps = 0.0;                     // a lossy file's bitrate as written, on average
    std::unique_ptr<WaveformEnvelope> envelope;   // when a plot is asked for
    std::optional<AtomicOutput> output;           // finished and synced, for the run's commit

    // The loudest true peak a listener can get from this master: of the file as written or
    // decoded, and of every codec's decoded stream. Empty for silence.
    std::optional<double> loudestTruePeak() const;
    // What has it, for messages: "the 256 kbps AAC decode", "the file as it decodes".
    juce::String loudestStream() const;
};

// `preGainDb` before the plug-in, `outputGainDb` after it (and after the rate conversion, when the
// settings ask for another rate). `inputMeter`: measures the plug-in's input on the way, unless null
// (measured before). `recorded`: the plug-in's output at these gains, kept by an earlier render,
// played back instead of running the plug-in again (null: rendered). Throws RenderError or
// Interrupted; nothing of the file is kept then.
FinalRender renderFinal (HostedPlugin& plugin, AudioInput& source, const juce::File& output, const JobSettings& settings,
                         double preGainDb, double outputGainDb, LoudnessMeter* inputMeter, const std::function<void (double)>& progress,
                         const MasterRecording* recorded = nullptr);

