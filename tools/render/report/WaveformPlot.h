#pragma once

#include "model/RenderStats.h"
#include "report/WaveformEnvelope.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// The picture --plot writes: input and output peak envelopes over time (full scale marked),
// underneath the gain reduction the sidechain applied (largest per column), and at the bottom the
// short-term loudness of input and output (with the target, when there is one).
namespace waveform_plot
{
    constexpr int width = 1400;
    constexpr int height = 960;

    // Short-term loudness in LUFS every `stepSeconds` (-inf where silent).
    struct LoudnessTraces
    {
        const std::vector<float>* input = nullptr;
        const std::vector<float>* output = nullptr;
        double stepSeconds = 0.1;
        std::optional<double> targetLufs;
    };

    // Pixel columns of the time axis: one envelope column each.
    int envelopeColumns();

    juce::Image draw (const WaveformEnvelope& envelope, const RenderStats& stats, const LoudnessTraces& loudness,
                      const juce::String& title);
}
