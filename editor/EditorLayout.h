// Where things go in the editor at a given size: the six controls (resized) and the three panels
// with the oscilloscope's plot area (paint). Pure integer arithmetic on the window size, so the same
// numbers come out of both and the tests can check them without a window.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace
{
    struct ControlBounds
    {
        // Rows 1 to 5, top to bottom: input gain, threshold, range, stereo, SC HPF.
        std::array<juce::Rectangle<int>, 5> sliders;
        juce::Rectangle<int> toggle;
    };

    // Cuts strips off the top of a column the way Rectangle::removeFromTop does.
    struct Column
    {
        int top;
        int remaining;

        int take (int n)
        {
            const int taken = juce::jmin (n, remaining);
            top += taken;
            remaining -= taken;
            return taken;
        }
    };

    inline ControlBounds layOutControls (int width, int height)
    {
        const int cw0 = juce::jmax (0, width - 24);
        Column content { 12, juce::jmax (0, height - 24) };

        content.take (76); // header panel and the gap below it
        const int h1 = content.remaining;
        const int scopeH = h1 < 200 ? 100 : juce::jmin (h1 / 2, juce::jmax (100, h1 - 228));
        content.take (scopeH);
        content.take (8);

        const int cw = juce::jmax (0, cw0 - 20);
        Column rows { content.top + 8, juce::jmax (0, content.remaining - 16) };
        rows.take (20); // the panel's title row
        const int hc = rows.remaining;

        const int gap = hc < 140 ? 5 : juce::jmin (10, hc / 28);
        const int rowH = juce::jmax (24, (hc - 5 * gap) / 6);

        const int labelW = juce::jlimit (180, 230, cw / 3);
        const int valueW = juce::jlimit (96, 120, cw / 7);
        const int sliderW = juce::jmax (220, cw - labelW - valueW - 10);

        ControlBounds result;
        for (int row = 0; row < 6; ++row)
        {
            if (row > 0)
                rows.take (gap);

            const int rowTop = rows.top;
            const int taken = rows.take (rowH);

            if (row < 5)
            {
                // Sliders always get the full row height, even where the column ran out.
                result.sliders[(size_t) row] = { 22 + labelW, rowTop, sliderW, rowH };
            }
            else
            {
                const int buttonW = juce::jlimit (140, 260, cw / 3);
                result.toggle = { juce::jmax (22, 12 + cw - buttonW), rowTop, buttonW, taken };
            }
        }
        return result;
    }

    struct PanelLayout
    {
        int innerW, headerH;
        juce::Rectangle<int> header, scope, controls;

        // The oscilloscope's plot: x from 20 to xR = 20 + plotW, y from plotTop for plotH.
        int plotW, plotTop, plotH;
        int midY;
        float amp;  // pixels for +6 dBFS
        float refY; // where 0 dBFS is drawn
    };

    inline PanelLayout layOutPanels (int width, int height)
    {
        PanelLayout p {};
        p.innerW = juce::jmax (0, width - 24);
        const int innerH = juce::jmax (0, height - 24);
        p.headerH = juce::jmin (68, innerH);
        const int gap1 = juce::jmin (8, innerH - p.headerH);
        const int r = innerH - p.headerH - gap1;
        const int asked = r <= 199 ? 100 : juce::jmin (r / 2, juce::jmax (r - 228, 100));
        const int scopeTop = 12 + p.headerH + gap1;
        const int scopeH = juce::jmin (asked, r);
        const int gap2 = juce::jmin (8, r - scopeH);
        const int ctrlTop = scopeTop + scopeH + gap2;

        p.header = { 12, 12, p.innerW, p.headerH };
        p.scope = { 12, scopeTop, p.innerW, scopeH };
        p.controls = { 12, ctrlTop, p.innerW, r - scopeH - gap2 };

        const int titleH = juce::jmin (20, scopeH);
        p.plotW = juce::jmax (0, p.innerW - 16);
        p.plotTop = scopeTop + titleH + 6;
        p.plotH = juce::jmax (0, scopeH - titleH - 12);
        p.midY = p.plotTop + p.plotH / 2;
        p.amp = 0.45f * (float) p.plotH;
        p.refY = (float) p.midY - 0.5011872f * p.amp;
        return p;
    }
}
