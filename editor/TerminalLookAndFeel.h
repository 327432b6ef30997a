// The amber-on-black terminal theme: the fourteen colours that the controls and the editor's own
// painting share, segmented sliders, boxed value readouts and a text-only toggle. Included only by
// the editor's source file, which owns the one instance.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "MonoFont.h"

#include <cmath>

namespace
{
    // A rounded panel (corner 6) filled from `top` at its upper edge to `bottom` at its lower edge.
    //
    // Filling a large panel through the renderer's gradient filler costs a blend per pixel and was
    // most of a repaint. A vertical gradient has one colour per row, so for opaque colours at one
    // device pixel per unit the inside of the panel (every pixel the rounded outline covers fully)
    // is filled row by row with solid colours that the renderer itself computed into a one-pixel
    // column; the rows' colour depends only on the distance from the panel's top, which an integer
    // offset keeps. The rounded rim is filled as before. The result is the same pixels.
    void drawVerticalGradient (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour top, juce::Colour bottom)
    {
        const juce::ColourGradient gradient (top, (float) area.getX(), (float) area.getY(),
                                             bottom, (float) area.getX(), (float) area.getBottom(), false);
        const auto inside = area.reduced (6, 1);

        if (inside.isEmpty() || ! top.isOpaque() || ! bottom.isOpaque()
            || ! juce::approximatelyEqual (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f))
        {
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (area.toFloat(), 6.0f);
            return;
        }

        juce::Image column (juce::Image::ARGB, 1, area.getHeight(), false, juce::SoftwareImageType());
        {
            juce::Graphics cg (column);
            cg.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) area.getHeight(), false));
            cg.fillRect (0, 0, 1, area.getHeight());
        }

        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.excludeClipRegion (inside);
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (area.toFloat(), 6.0f);
        }

        const juce::Image::BitmapData rows (column, juce::Image::BitmapData::readOnly);
        for (int y = inside.getY(); y < inside.getBottom(); ++y)
        {
            g.setColour (rows.getPixelColour (0, y - area.getY()));
            g.fillRect (inside.getX(), y, inside.getWidth(), 1);
        }
    }

    class TerminalLookAndFeel final : public juce::LookAndFeel_V4
    {
    public:
        TerminalLookAndFeel() = default;
        ~TerminalLookAndFeel() override = default;

        const juce::Colour backgroundBottom { 0xff040405 };
        const juce::Colour backgroundTop { 0xff0a0a0c };
        const juce::Colour panelBottom { 0xff0d0d10 };
        const juce::Colour panelTop { 0xff101014 };
        const juce::Colour fieldFill { 0xff070709 };
        const juce::Colour amber { 0xffff9f39 };
        const juce::Colour amberBright { 0xffffc878 };
        const juce::Colour amberOutline { 0xffd9964f };
        const juce::Colour amberDim { 0xff7f5427 };
        const juce::Colour textPrimary { 0xffffc07a };
        const juce::Colour textSecondary { 0xffe2a45d };
        const juce::Colour gridMajor { 0x36ff9f39 };
        const juce::Colour gridMinor { 0x14ff9f39 };
        const juce::Colour focusOutline { 0xb0ffcc85 };

        // The toggle's own text ("[X] ..." or "[ ] ...") carries its state: no box, no tick.
        void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                               bool shouldDrawButtonAsHighlighted, bool) override
        {
            g.setFont (mono (14.0f, juce::Font::plain));
            g.setColour (shouldDrawButtonAsHighlighted || button.hasKeyboardFocus (true) ? amberBright : textPrimary);
            g.drawText (button.getButtonText(),
                        juce::Rectangle<float> (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight()),
                        juce::Justification::centredLeft, true);
        }

        // The sliders' value boxes. The label's own colours and font are ignored on purpose: the
        // box always reads in the theme, also while its text editor is open over it.
        void drawLabel (juce::Graphics& g, juce::Label& label) override
        {
            const auto w = label.getWidth();
            const auto h = label.getHeight();
            const bool hovered = label.isMouseOverOrDragging();
            const juce::Rectangle<float> box (0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1));

            g.setColour (fieldFill.withAlpha (0.95f));
            g.fillRoundedRectangle (box, 3.0f);
            g.setColour (hovered ? amberBright.withAlpha (0.95f) : amberOutline.withAlpha (0.85f));
            g.drawRoundedRectangle (box, 3.0f, 1.0f);

            g.setColour (textPrimary);
            g.setFont (mono (14.0f, juce::Font::plain));
            g.drawFittedText (label.getText(), juce::Rectangle<int> (6, 0, juce::jmax (0, w - 12), juce::jmax (0, h)),
                              juce::Justification::centredRight, 1);
        }

        // Used by the text editor that opens in a value box.
        juce::Font getLabelFont (juce::Label&) override
        {
            return mono (15.0f, juce::Font::plain);
        }

        // A bracketed bar of 28 segments, lit up to the value, with a mark on the last lit one.
        void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                               float sliderPos, float, float, juce::Slider::SliderStyle, juce::Slider& slider) override
        {
            const float p = (sliderPos - (float) x) / (float) juce::jmax (1, width);
            int k = 0;
            if (p > 1.0f)
                k = 27;
            else if (p >= 0.0f)
                k = juce::jlimit (0, 27, (int) std::roundf (p * 27.0f));

            const int segW = juce::jmax (3, (width - 78) / 28);
            const int segH = juce::jmax (8, height / 3);
            const int segY = y + (height - segH) / 2;

            g.setColour (amberDim.withAlpha (0.65f));
            g.setFont (mono (juce::jmin (16.0f, (float) height - 8.0f), juce::Font::plain));
            g.drawText ("[", juce::Rectangle<float> ((float) x, (float) y, 10.0f, (float) height),
                        juce::Justification::centred, true);
            g.drawText ("]", juce::Rectangle<float> ((float) (x + width - 10), (float) y, 10.0f, (float) height),
                        juce::Justification::centred, true);

            const auto lit = amber.withAlpha ((juce::uint8) 0xf2);
            const auto unlit = amberDim.withAlpha ((juce::uint8) 0x73);
            for (int j = 0; j < 28; ++j)
            {
                g.setColour (j <= k ? lit : unlit);
                g.fillRect (x + 12 + j * (segW + 2), segY, segW, segH);
            }

            const int cx = x + 12 + k * (segW + 2) + segW / 2;
            g.setColour (amberBright.withAlpha (0.9f));
            g.drawLine ((float) cx, (float) (segY - 3), (float) cx, (float) (segY + segH + 3), 1.2f);

            if (slider.hasKeyboardFocus (true) || slider.isMouseOverOrDragging())
            {
                g.setColour (focusOutline);
                g.drawRoundedRectangle (juce::Rectangle<float> ((float) (x + 1), (float) (y + 2),
                                                                (float) (width - 2), (float) (height - 4)),
                                        4.0f, 1.0f);
            }
        }
    };
}
