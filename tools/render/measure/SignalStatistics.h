#pragma once

#include "taps/RenderTap.h"
#include "measure/ClipReference.h"
#include "model/SignalStats.h"

#include <vector>

class SignalStatistics : public RenderTap
{
public:
    // `oversampled`: the plug-in's x4 switch; the input gain as the plug-in applies it (linear).
    SignalStatistics (double sampleRate, float inputGain, bool oversampled, int maximumBlockSize);

    // Also keeps the largest reduction for each of `columns` spans of an input `expectedFrames` long.
    void trackColumns (int columns, juce::int64 expectedFrames);

    // Takes the plug-in's output, for what the clip and the sidechain did.
    void process (const AlignedBlock& block) override;
    void finish() override;

    // Takes the samples as the file stores them (behind the output gain and dither), for the
    // output's peak and RMS.
    RenderTap& writtenOutput() { return written; }

    const SignalStats& result() const { return stats; }

private:
    struct WrittenOutput : RenderTap
    {
        explicit WrittenOutput (SignalStats& s) : stats (s) {}
        void process (const AlignedBlock& block) override;
        SignalStats& stats;
    };

    struct Window
    {
        float clipped = 0.0f, output = 0.0f;
        int count = 0;
        juce::int64 start = 0;
    };

    void runReference (const float* const input[2], int n);
    void measure (int channel, const float* reference, const float* output, int count);
    void close (Window& w);

    // Below -60 dBFS there is nothing the clipper acts on; such windows are not counted.
    static constexpr float signalFloor = 0.001f;

    ClipReference reference;
    int maximumBlock;
    int window;
    std::vector<float> referenceBuffer[2];
    // The output waits here until the reference, which lags by the oversampler's latency, catches up.
    std::vector<float> pendingOutput[2];
    size_t pendingHead = 0;
    juce::int64 referenceProduced = 0, paired[2] {};
    Window windows[2];
    juce::int64 expectedFrames = 1;
    SignalStats stats;
    WrittenOutput written { stats };
};
