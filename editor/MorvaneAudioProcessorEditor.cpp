#include "MorvaneAudioProcessorEditor.h"

#include "EditorLayout.h"
#include "TerminalLookAndFeel.h"

#include <cmath>

namespace
{
    // The one look-and-feel of the plug-in. It lives until the library is unloaded, so it outlives
    // every editor and its controls never need to reset it. Built on first use rather than as a
    // plain file-scope object: its framework base reads JUCE's static colours while it is built,
    // and the order in which separate files' statics are initialised is not fixed (a debug build
    // of the tests caught it being built first).
    TerminalLookAndFeel& laf()
    {
        static TerminalLookAndFeel instance;
        return instance;
    }

    constexpr const char* os4TextOn = "[X] x4 OVERSAMPLE";
    constexpr const char* os4TextOff = "[ ] x4 OVERSAMPLE";

    // 10^(6/20): a sample of this size reaches the top of the plot, which spans +-6 dBFS.
    constexpr float plotFullScale = 1.9952624f;
}

MorvaneAudioProcessorEditor::MorvaneAudioProcessorEditor (MorvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p)
{
    setResizable (true, true);
    setResizeLimits (760, 390, 1200, 720);
    setSize (840, 420);

    const auto setupSlider = [this] (juce::Slider& slider, const juce::String& caption)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setLookAndFeel (&laf());
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 104, 30);
        slider.setName (caption);
        // Handed to the text editor that opens in the value box; the box itself draws in the theme.
        slider.setColour (juce::Slider::textBoxTextColourId, laf().textPrimary);
        slider.setColour (juce::Slider::textBoxBackgroundColourId, laf().fieldFill.brighter (0.04f));
        slider.setColour (juce::Slider::textBoxOutlineColourId, laf().amberOutline.withAlpha (0.9f));
        addAndMakeVisible (slider);
    };

    setupSlider (inputGainSlider, "Input Gain");
    setupSlider (thresholdSlider, "Threshold");
    setupSlider (rangeSlider, "Range");
    setupSlider (stereoSlider, "Stereo");
    setupSlider (scHpfSlider, "SC HPF");

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    auto& apvts = processorRef.apvts;
    inputGainAttachment = std::make_unique<SliderAttachment> (apvts, "inputGain", inputGainSlider);
    thresholdAttachment = std::make_unique<SliderAttachment> (apvts, "threshold", thresholdSlider);
    rangeAttachment = std::make_unique<SliderAttachment> (apvts, "range", rangeSlider);
    stereoAttachment = std::make_unique<SliderAttachment> (apvts, "stereo", stereoSlider);
    scHpfAttachment = std::make_unique<SliderAttachment> (apvts, "scHpf", scHpfSlider);

    os4Button.setLookAndFeel (&laf());
    os4Button.setButtonText (os4TextOff);
    // Also runs when the attachment sets the state from the parameter (automation, a loaded
    // project), so the text always shows the parameter.
    os4Button.onClick = [this] { updateOs4Text(); };
    addAndMakeVisible (os4Button);

    os4Attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, "os4", os4Button);
    updateOs4Text();

    startTimer (41);
}

MorvaneAudioProcessorEditor::~MorvaneAudioProcessorEditor() = default;

void MorvaneAudioProcessorEditor::updateOs4Text()
{
    os4Button.setButtonText (os4Button.getToggleState() ? os4TextOn : os4TextOff);
}

void MorvaneAudioProcessorEditor::resized()
{
    const auto bounds = layOutControls (getWidth(), getHeight());

    inputGainSlider.setBounds (bounds.sliders[0]);
    thresholdSlider.setBounds (bounds.sliders[1]);
    rangeSlider.setBounds (bounds.sliders[2]);
    stereoSlider.setBounds (bounds.sliders[3]);
    scHpfSlider.setBounds (bounds.sliders[4]);
    os4Button.setBounds (bounds.toggle);
}

void MorvaneAudioProcessorEditor::timerCallback()
{
    const int n = juce::jlimit (160, 4096, getWidth() - 120);

    {
        // The audio thread only tries this lock, so holding it here never makes it wait: it skips
        // storing one block instead. The copy is bounded by 4096 values.
        const juce::ScopedLock lock (processorRef.scopeLock);
        const int size = processorRef.scopeSize;

        if (size <= 0)
        {
            scopeSnapshot.setSize (1, 1, false, false, true);
            scopeSnapshot.setSample (0, 0, 0.0f);
        }
        else
        {
            // Keeps its memory when large enough: a steady window size allocates nothing.
            scopeSnapshot.setSize (1, n, false, false, true);

            const float* ring = processorRef.scopeBuffer.getReadPointer (0);
            const int writePos = processorRef.scopeWritePos;
            float* out = scopeSnapshot.getWritePointer (0);
            const float step = (float) size / (float) n;
            float pos = 0.0f;

            // scopeWritePos holds the oldest value: sample 0 is the oldest, n - 1 the newest.
            for (int i = 0; i < n; ++i)
            {
                out[i] = ring[((int) pos + writePos) % size];
                pos += step;
            }
        }
    }

    repaint();
}

void MorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto p = layOutPanels (w, h);
    const auto plain = juce::Font::plain;
    const auto centredLeft = juce::Justification::centredLeft;
    const auto centredRight = juce::Justification::centredRight;

    // Window background. The three panels are opaque and cover their inside completely, so the
    // background is only drawn where it can show: around the panels and under their rounded
    // corners and antialiased edges. Same pixels, a third of the fill work at the largest size.
    {
        const juce::Graphics::ScopedSaveState saved (g);
        for (const auto& panel : { p.header, p.scope, p.controls })
        {
            g.excludeClipRegion (panel.reduced (1, 6));
            g.excludeClipRegion (panel.reduced (6, 1));
        }

        g.fillAll (laf().backgroundBottom);
        g.setGradientFill (juce::ColourGradient (laf().backgroundTop, (float) (w / 2), 0.0f,
                                                 laf().backgroundBottom, (float) (w / 2), (float) h, false));
        g.fillRect (0, 0, w, h);
    }

    // Header: title, module line, x4 status and an underline.
    drawVerticalGradient (g, p.header, laf().panelTop, laf().panelBottom);
    g.setColour (laf().amberDim.withAlpha (0.8f));
    g.drawRoundedRectangle (p.header.toFloat(), 6.0f, 1.0f);

    const int cw = juce::jmax (0, p.innerW - 24);
    const int ch = juce::jmax (0, p.headerH - 16);
    const int titleH = juce::jmin (26, ch);
    const int subH = juce::jmin (18, ch - titleH);
    const int leftW = juce::jmin (320, cw);

    g.setFont (mono (20.0f, juce::Font::bold));
    g.setColour (laf().textPrimary);
    g.drawText ("[RST] TOBRELUNDA SORVANDILUMETRIX", 24, 20, cw, titleH, centredLeft, true);

    g.setFont (mono (12.5f, plain));
    g.setColour (laf().textSecondary);
    g.drawText ("> MODULE: SIGNAL TERMINAL", 24, 20 + titleH, leftW, subH, centredLeft, true);
    g.drawText (os4Button.getToggleState() ? "OS4: ON" : "OS4: OFF",
                24 + leftW, 20 + titleH, cw - leftW, subH, centredRight, true);

    const float underlineY = (float) (12 + p.headerH - 1);
    g.setColour (laf().amberDim.withAlpha (0.75f));
    g.drawLine (22.0f, underlineY, (float) (12 + p.innerW - 10), underlineY, 1.0f);

    // Oscilloscope panel.
    drawVerticalGradient (g, p.scope, laf().panelBottom, laf().fieldFill);
    g.setColour (laf().amberDim.withAlpha (0.75f));
    g.drawRoundedRectangle (p.scope.toFloat(), 6.0f, 1.0f);

    const int sw = p.plotW;
    const int scopeTop = p.scope.getY();
    const int titleH2 = juce::jmin (20, p.scope.getHeight());
    const int leftW2 = juce::jmin (180, sw);
    const float xR = (float) (20 + sw);
    const float plotBottom = (float) (p.plotTop + p.plotH);

    const auto panelTitleFont = mono (12.0f, plain);
    g.setFont (panelTitleFont);
    g.setColour (laf().textSecondary);
    g.drawText ("> OSCILLOSCOPE", 20, scopeTop, leftW2, titleH2, centredLeft, true);
    g.drawText ("TIME: 5.0s", 20 + leftW2, scopeTop, sw - leftW2, titleH2, centredRight, true);

    for (int j = 0; j <= 8; ++j)
    {
        g.setColour (j % 2 == 0 ? laf().gridMajor : laf().gridMinor);
        g.drawVerticalLine ((int) (20.0f + (float) j * (0.125f * (float) sw)), (float) p.plotTop, plotBottom);
    }

    for (int j = 0; j <= 6; ++j)
    {
        g.setColour (j == 3 ? laf().gridMajor.withAlpha (0.8f) : laf().gridMinor);
        g.drawHorizontalLine ((int) ((float) p.plotTop + (float) j * ((float) p.plotH / 6.0f)), 20.0f, xR);
    }

    g.setColour (laf().amberBright.withAlpha (0.5f));
    g.drawHorizontalLine ((int) p.refY, 20.0f, xR);

    g.setFont (mono (11.0f, plain));
    g.setColour (laf().textSecondary);
    g.drawText ("+6dB", juce::Rectangle<float> (24.0f, (float) (p.plotTop + 1), 46.0f, 14.0f), centredLeft, true);
    g.drawText ("0dB", juce::Rectangle<float> ((float) (sw - 20), (float) ((int) p.refY - 7), 36.0f, 14.0f),
                centredRight, true);

    // Trace: the snapshot, oldest at the left edge; or, with no history yet, a slow idle ripple.
    const float midY = (float) p.midY;
    juce::Path trace;
    const int n = scopeSnapshot.getNumSamples();

    if (n > 8)
    {
        const float* s = scopeSnapshot.getReadPointer (0);
        const auto deflection = [amp = p.amp] (float v)
        {
            if (v < -plotFullScale) return -amp;
            if (v > plotFullScale)  return amp;
            return v / plotFullScale * amp;
        };

        trace.preallocateSpace (3 * n);
        trace.startNewSubPath (20.0f, midY - deflection (s[0]));
        for (int i = 1; i < n; ++i)
            trace.lineTo (20.0f + (float) i * (float) sw / (float) (n - 1), midY - deflection (s[i]));
    }
    else
    {
        const auto t = juce::Time::getMillisecondCounterHiRes() * 0.001;
        const float phase = (float) t * 1.4f;
        const int points = juce::jmax (32, sw);

        trace.preallocateSpace (3 * points);
        trace.startNewSubPath (20.0f, midY);
        for (int j = 1; j < points; ++j)
            trace.lineTo (20.0f + (float) j, midY - std::sin (0.04f * (float) j + phase) * 0.07f * p.amp);
    }

    g.setColour (laf().amber.withAlpha (0.18f));
    g.strokePath (trace, juce::PathStrokeType (3.0f));
    g.setColour (laf().amberBright.withAlpha (0.9f));
    g.strokePath (trace, juce::PathStrokeType (1.2f));

    // Scan lines over the trace, every 5 pixels.
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (22, p.plotTop + 2, juce::jmax (0, sw - 4), juce::jmax (0, p.plotH - 4));
        g.setColour (laf().amber.withAlpha (0.035f));
        for (int y = p.plotTop; y < p.plotTop + p.plotH; y += 5)
            g.drawHorizontalLine (y, 20.0f, xR);
    }

    // Controls panel and the names beside the controls.
    drawVerticalGradient (g, p.controls, laf().panelTop, laf().panelBottom);
    g.setColour (laf().amberDim.withAlpha (0.8f));
    g.drawRoundedRectangle (p.controls.toFloat(), 6.0f, 1.0f);

    const int ctrlTop = p.controls.getY();
    const int ctrlH = p.controls.getHeight();
    g.setFont (panelTitleFont);
    g.setColour (laf().textSecondary);
    g.drawText ("> PARAMETERS", 22, ctrlTop + 6, juce::jmax (0, p.innerW - 20),
                juce::jmin (18, juce::jmax (0, ctrlH - 12)), centredLeft, true);

    g.setFont (mono (13.5f, plain));
    g.setColour (laf().textPrimary);

    const std::pair<const juce::Component*, const char*> names[] {
        { &inputGainSlider, "INPUT_GAIN_DB" },
        { &thresholdSlider, "THRESHOLD_DB" },
        { &rangeSlider, "RANGE_PERCENT" },
        { &stereoSlider, "STEREO_INDEPENDENCE" },
        { &scHpfSlider, "SC_HPF_HZ" },
    };
    for (const auto& [slider, name] : names)
    {
        const auto b = slider->getBounds();
        g.drawText (name, b.getX() - 210, b.getY(), 200, b.getHeight(), centredLeft, true);
    }

    const auto t = os4Button.getBounds();
    g.drawText ("OVERSAMPLE", juce::jmax (24, t.getX() - 120), t.getY(), 110, t.getHeight(), centredRight, true);
}
