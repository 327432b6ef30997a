#pragma once

#include "Renderer.h"

#include <juce_graphics/juce_graphics.h>

// The picture --plot writes: input and output peak envelopes over time (full scale marked) and,
// underneath, the gain reduction of the output against the clipped input.
namespace waveform_plot
{
    constexpr int width = 1400;
    constexpr int height = 700;

    // Pixel columns of the time axis: one envelope column each.
    int envelopeColumns();

    juce::Image draw (const WaveformEnvelope& envelope, const RenderStats& stats, const juce::String& title);
}
