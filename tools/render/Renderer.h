#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

class LoudnessMeter;
class OutputFile;

// Peak envelopes per pixel column, gathered while rendering, for the plot.
struct WaveformEnvelope
{
    explicit WaveformEnvelope (int columns);

    int columns;
    std::vector<float> inputMin, inputMax, outputMin, outputMax;
    // Per column and channel: the peak of the clipped input and of the output, for the reduction.
    std::vector<float> clippedPeak[2], outputPeak[2];
    std::vector<bool> filled;

    // Gain reduction of one column in dB (0 where there is no signal to reduce).
    float reductionDb (int column) const;
};

struct RenderStats
{
    double sampleRate = 0.0;
    juce::int64 length = 0;       // sample frames, input and output alike
    int latency = 0;              // samples, as the plug-in reported it
    float inputPeak = 0.0f, outputPeak = 0.0f;
    double inputSumSquares = 0.0, outputSumSquares = 0.0;
    juce::int64 clippedSamples = 0; // values of either channel with |input x input gain| > 1
    double maxReductionDb = 0.0, sumReductionDb = 0.0;
    juce::int64 reductionWindows = 0;
    double wallSeconds = 0.0;

    double inputRms() const;
    double outputRms() const;
    double meanReductionDb() const { return reductionWindows > 0 ? sumReductionDb / (double) reductionWindows : 0.0; }
};

// JUCE's VST3 hosting activates and deactivates a plug-in on the message thread and takes the
// latency it reports there (from any other thread it arrives later, after a render has read a
// stale value); the edit controller also hands parameter changes to the processor there. Batch jobs
// make those calls through this, while the message thread keeps dispatching. Runs `call` directly
// on the message thread.
void onMessageThread (const std::function<void()>& call);

// Where a render's input and aligned output go; every tap is optional.
struct RenderTaps
{
    OutputFile* output = nullptr;
    LoudnessMeter* inputMeter = nullptr;
    LoudnessMeter* outputMeter = nullptr;
    WaveformEnvelope* envelope = nullptr;
    std::function<void (double fraction)> progress; // called once per block, from the rendering thread
};

// Streams the input through the plug-in block by block and hands the output on aligned with the
// input: the plug-in's reported latency is trimmed at the start and flushed with silence at the end.
// Every render starts from a freshly prepared plug-in, so it depends on the file and settings only.
RenderStats renderThroughPlugin (juce::AudioFormatReader& reader,
                                 juce::AudioPluginInstance& plugin,
                                 int blockSize,
                                 float inputGain,
                                 const RenderTaps& taps);
