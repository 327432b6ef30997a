/*
 * Renders the plot image: a title and legend over three stacked panels that share one time axis,
 * showing peak envelopes of input and output, gain reduction per column, and short-term loudness.
 * draw() lays out fixed pixel rectangles from the image size and margins and fills them. Each
 * panel then draws its own gridlines, labels and data. The time axis comes afterwards, so its
 * vertical lines cross all three panels, and borders are drawn last. Tick spacing everywhere comes
 * from niceStep. envelopeColumns() equals the panels' width, so one envelope column is one pixel.
 */
#include "report/WaveformPlot.h"

#include <cmath>
#include <tuple>

namespace
{
    // Pixel margins around the panels and the gap between them. Tick labels are drawn in the left
    // margin, right-aligned against the panels.
    constexpr int left = 78, right = 24, top = 52, bottom = 46, gap = 34;

    const juce::Colour background { 0xff111416 };
    const juce::Colour panel { 0xff191d21 };
    const juce::Colour grid { 0xff2c3238 };
    const juce::Colour text { 0xffc9d1d9 };
    const juce::Colour dimText { 0xff8b949e };
    const juce::Colour inputColour { 0xff4f7ea8 };
    const juce::Colour outputColour { 0xffffb000 };
    const juce::Colour fullScaleColour { 0xffe5534b };
    const juce::Colour reductionColour { 0xffe5534b };
    const juce::Colour targetColour { 0xff57ab5a };

    juce::Font font (float size, bool bold = false)
    {
        return juce::Font (juce::FontOptions (size, bold ? juce::Font::bold : juce::Font::plain));
    }

    // 1, 2 or 5 times a power of ten, so that about `wanted` ticks fit in `span`.
    double niceStep (double span, int wanted)
    {
        // Span 26 with 4 wanted: raw 6.5, power 1, and the first multiple to reach it is 10. Span
        // 1.08 with 3 wanted: raw 0.36, power 0.1, step 0.5.
        const double raw = span / juce::jmax (1, wanted);
        const double power = std::pow (10.0, std::floor (std::log10 (raw)));
        for (double m : { 1.0, 2.0, 5.0, 10.0 })
            if (raw <= m * power)
                return m * power;
        return 10.0 * power;
    }

    juce::String formatTick (double value, double step)
    {
        // Enough decimals to show the step's digits, capped at 3: a step of 0.5 gives ceil (0.30)
        // = 1 and 0.02 gives ceil (1.70) = 2.
        const int decimals = step >= 1.0 ? 0 : juce::jmin (3, (int) std::ceil (-std::log10 (step)));
        return juce::String (value, decimals);
    }

    void drawLegendItem (juce::Graphics& g, int& x, int y, juce::Colour colour, const juce::String& label)
    {
        g.setColour (colour);
        g.fillRect (x, y + 4, 14, 10);
        g.setColour (text);
        g.setFont (font (14.0f));
        const int w = juce::GlyphArrangement::getStringWidthInt (g.getCurrentFont(), label);
        g.drawText (label, x + 20, y, w + 4, 18, juce::Justification::centredLeft);
        // Advances the caller's x past the swatch, label and spacing, so consecutive calls with
        // the same x lay the items out in a row.
        x += 20 + w + 22;
    }
}

int waveform_plot::envelopeColumns()
{
    // One envelope column per pixel of the panels' width, matching the layout in draw().
    return width - left - right;
}

namespace
{
    // Short-term loudness of input and output on a LUFS scale fitted to what the traces and the
    // target reach, never more than 60 LU deep.
    void drawLoudness (juce::Graphics& g, juce::Rectangle<int> area, const waveform_plot::LoudnessTraces& traces, double seconds)
    {
        // Starts from opposite infinities so that any finite value replaces them. Non-finite trace
        // values are skipped here and are not drawn below.
        float loudest = -HUGE_VALF, quietest = HUGE_VALF;
        for (const auto* trace : { traces.input, traces.output })
            if (trace != nullptr)
                for (auto v : *trace)
                    if (std::isfinite (v))
                    {
                        loudest = juce::jmax (loudest, v);
                        quietest = juce::jmin (quietest, v);
                    }
        if (traces.targetLufs.has_value())
        {
            loudest = juce::jmax (loudest, (float) *traces.targetLufs);
            quietest = juce::jmin (quietest, (float) *traces.targetLufs);
        }
        // With no finite value and no target, a fixed -40 to -14 LUFS range stands in.
        if (! std::isfinite (loudest))
        {
            loudest = -14.0f;
            quietest = -40.0f;
        }
        // Loudest -10 and quietest -30: span 20 + 4 = 24, step 10, high = 10 * ceil (-0.9) = 0,
        // low = 10 * floor (-3.1) = -40, so the scale runs from -40 to 0.
        const double step = niceStep (juce::jlimit (6.0, 60.0, (double) (loudest - quietest) + 4.0), 4);
        const double high = step * std::ceil ((loudest + 1.0) / step);
        // The floor of high - 60 keeps the scale at most 60 LU deep. Anything quieter falls under
        // low and breaks the trace.
        const double low = juce::jmax (high - 60.0, step * std::floor ((quietest - 1.0) / step));
        auto yOf = [&] (double lufs)
        {
            // Clamped, so out-of-range values sit on the panel's edges; high maps to the top.
            return (float) area.getY() + (float) ((high - juce::jlimit (low, high, lufs)) / (high - low)) * (float) area.getHeight();
        };

        g.setFont (font (13.0f));
        // The small tolerance keeps the top tick despite the rounding that builds up from repeated
        // additions of step.
        for (double v = low; v <= high + 1.0e-9; v += step)
        {
            const float y = yOf (v);
            g.setColour (grid);
            // The bottom gridline is pulled up one pixel so it stays inside the panel.
            g.drawHorizontalLine (juce::jmin ((int) y, area.getBottom() - 1), (float) area.getX(), (float) area.getRight());
            g.setColour (dimText);
            g.drawText (formatTick (v, step), 0, (int) y - 8, area.getX() - 8, 16, juce::Justification::centredRight);
        }

        // The clip lasts until the end of the scope, so the target line and the traces cannot
        // spill into the margins or the tick labels.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (area);
        if (traces.targetLufs.has_value())
        {
            const float dashes[] = { 6.0f, 4.0f };
            g.setColour (targetColour);
            const float y = yOf (*traces.targetLufs);
            g.drawDashedLine ({ (float) area.getX(), y, (float) area.getRight(), y }, dashes, 2, 1.2f);
        }
        for (const auto& [trace, colour] : { std::pair (traces.input, inputColour), std::pair (traces.output, outputColour) })
        {
            if (trace == nullptr || seconds <= 0.0)
                continue;
            juce::Path path;
            bool drawing = false;
            for (size_t i = 0; i < trace->size(); ++i)
            {
                const auto v = (*trace)[i];
                // A non-finite value, or one under the scale, ends the subpath, leaving a gap
                // instead of a line dropping to the edge.
                if (! std::isfinite (v) || v < low)
                {
                    drawing = false;
                    continue;
                }
                // Value i is placed at the end of its window, (i + 1) * stepSeconds, capped at the
                // duration.
                const double t = juce::jmin (seconds, (double) (i + 1) * traces.stepSeconds);
                const float x = (float) area.getX() + (float) (t / seconds) * (float) area.getWidth();
                if (drawing)
                    path.lineTo (x, yOf (v));
                else
                    path.startNewSubPath (x, yOf (v));
                drawing = true;
            }
            g.setColour (colour);
            g.strokePath (path, juce::PathStrokeType (2.0f));
        }
    }
}

namespace
{
    struct Panels
    {
        juce::Rectangle<int> wave, reduction, loudness;
    };

    Panels layout()
    {
        const int plotWidth = waveform_plot::width - left - right;
        // The height left after the margins and two gaps. The wave panel takes 46 % and reduction
        // 22 %, and loudness gets the remainder, so integer rounding loses no pixels.
        const int plotHeight = waveform_plot::height - top - bottom - 2 * gap;
        Panels p;
        p.wave = { left, top, plotWidth, (plotHeight * 46) / 100 };
        p.reduction = { left, p.wave.getBottom() + gap, plotWidth, (plotHeight * 22) / 100 };
        p.loudness = { left, p.reduction.getBottom() + gap, plotWidth, plotHeight - p.wave.getHeight() - p.reduction.getHeight() };
        return p;
    }

    void drawPanelTitle (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
    {
        g.setColour (dimText);
        g.setFont (font (13.0f));
        g.drawText (title, area.getX(), area.getY() - 22, area.getWidth(), 16, juce::Justification::centredLeft);
    }

    void drawHeader (juce::Graphics& g, juce::Rectangle<int> wave, const juce::String& title, bool withTarget)
    {
        g.setColour (text);
        g.setFont (font (17.0f, true));
        g.drawText (title, left, 8, wave.getWidth(), 24, juce::Justification::centredLeft);

        // The legend starts a fixed distance left of the panel's right edge, further left when a
        // fourth item, the target, is added.
        int legendX = wave.getRight() - (withTarget ? 480 : 400);
        drawLegendItem (g, legendX, 12, inputColour, "input");
        drawLegendItem (g, legendX, 12, outputColour, "output");
        drawLegendItem (g, legendX, 12, fullScaleColour, "full scale");
        if (withTarget)
            drawLegendItem (g, legendX, 12, targetColour, "target");
    }

    // Input and output peak envelopes on a symmetric scale wide enough for the loudest of them,
    // never narrower than full scale, which is marked: the clipper's ceiling.
    void drawWaveforms (juce::Graphics& g, juce::Rectangle<int> wave, const WaveformEnvelope& e, const RenderStats& stats)
    {
        // The scale is at least full scale, with 8 % headroom; an output peak of 1.3 gives ±1.404.
        const float peak = juce::jmax (1.0f, stats.inputPeak, stats.outputPeak) * 1.08f;
        auto yOf = [&] (float v)
        {
            return (float) wave.getCentreY() - v / peak * (float) wave.getHeight() * 0.5f;
        };

        const double amplitudeStep = niceStep (peak, 3);
        g.setFont (font (13.0f));
        // The first tick is the step multiple just inside -peak: peak 1.08 gives step 0.5 and
        // ticks at -1, -0.5, 0, 0.5 and 1.
        for (double v = -std::floor (peak / amplitudeStep) * amplitudeStep; v <= peak; v += amplitudeStep)
        {
            const float y = yOf ((float) v);
            g.setColour (grid);
            g.drawHorizontalLine ((int) y, (float) wave.getX(), (float) wave.getRight());
            g.setColour (dimText);
            g.drawText (formatTick (v, amplitudeStep), 0, (int) y - 8, left - 8, 16, juce::Justification::centredRight);
        }

        // The output over the input, each in one pass.
        for (const auto& [side, colour] : { std::pair (&e.input, inputColour), std::pair (&e.output, outputColour) })
        {
            g.setColour (colour);
            // An empty render draws no envelope, and columns that no sample reached are skipped.
            for (int c = 0; stats.length > 0 && c < e.columns; ++c)
                if (side->filled[(size_t) c])
                    g.drawVerticalLine (wave.getX() + c, yOf (side->max[(size_t) c]) - 0.5f, yOf (side->min[(size_t) c]) + 1.0f);
        }

        const float dashes[] = { 6.0f, 4.0f };
        g.setColour (fullScaleColour);
        for (float v : { 1.0f, -1.0f })
            g.drawDashedLine ({ (float) wave.getX(), yOf (v), (float) wave.getRight(), yOf (v) }, dashes, 2, 1.2f);

        g.setColour (dimText);
        g.drawText ("amplitude", 4, wave.getY() - 22, left, 16, juce::Justification::centredLeft);
    }

    // The largest reduction in each column, 0 dB at the top and growing downwards, on a scale of
    // 1, 2 or 5 x 10^k dB that reaches past the largest of all.
    void drawReduction (juce::Graphics& g, juce::Rectangle<int> area, const RenderStats& stats)
    {
        const auto& reduction = stats.reductionByColumn;
        float largest = 0.0f;
        for (auto db : reduction)
            largest = juce::jmax (largest, db);

        // At least 0.5 dB, with 10 % headroom: a largest of 3 dB gives a span of 3.3, a step of 2
        // and a range of 2 * ceil (1.65) = 4 dB.
        const double span = juce::jmax (0.5, (double) largest * 1.1);
        const double dbStep = niceStep (span, 3);
        const double dbRange = dbStep * std::ceil (span / dbStep);
        auto yOfDb = [&] (double db) { return (float) area.getY() + (float) (db / dbRange) * (float) area.getHeight(); };

        g.setFont (font (13.0f));
        for (double db = 0.0; db <= dbRange + 1.0e-9; db += dbStep)
        {
            const float y = yOfDb (db);
            g.setColour (grid);
            g.drawHorizontalLine (juce::jmin ((int) y, area.getBottom() - 1), (float) area.getX(), (float) area.getRight());
            g.setColour (dimText);
            // Ticks below the top are labelled negative, since a reduction lowers the level.
            g.drawText ((db > 0.0 ? formatTick (-db, dbStep) : juce::String ("0")) + " dB", 0, (int) y - 8, left - 8, 16,
                        juce::Justification::centredRight);
        }

        g.setColour (reductionColour);
        // Columns beyond the panel width are ignored, and every bar is at least 1 px tall so a
        // tiny reduction still shows.
        for (size_t c = 0; c < reduction.size() && (int) c < area.getWidth(); ++c)
            if (reduction[c] > 0.0f)
                g.drawVerticalLine (area.getX() + (int) c, (float) area.getY(), juce::jmax ((float) area.getY() + 1.0f, yOfDb (reduction[c])));

        drawPanelTitle (g, area, "gain reduction by the sidechain: the output against the plug-in's clipped signal (largest per column)");
    }

    void drawTimeAxis (juce::Graphics& g, const Panels& panels, double seconds)
    {
        if (seconds <= 0.0)
            return;
        // About ten ticks. Their x positions are rounded to the nearest pixel, and their lines run
        // through all three panels.
        const double timeStep = niceStep (seconds, 10);
        g.setFont (font (13.0f));
        for (double t = 0.0; t <= seconds + 1.0e-9; t += timeStep)
        {
            const int x = panels.wave.getX() + (int) std::lround (t / seconds * (double) panels.wave.getWidth());
            g.setColour (grid);
            for (const auto& area : { panels.wave, panels.reduction, panels.loudness })
                g.drawVerticalLine (x, (float) area.getY(), (float) area.getBottom());
            g.setColour (dimText);
            g.drawText (formatTick (t, timeStep), x - 40, panels.loudness.getBottom() + 6, 80, 16, juce::Justification::centred);
        }
        g.drawText ("time (s)", panels.loudness.getRight() - 120, panels.loudness.getBottom() + 24, 120, 16,
                    juce::Justification::centredRight);
    }
}

juce::Image waveform_plot::draw (const WaveformEnvelope& e, const RenderStats& stats, const LoudnessTraces& loudness,
                                 const juce::String& title)
{
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);

    const auto panels = layout();
    drawHeader (g, panels.wave, title, loudness.targetLufs.has_value());
    g.setColour (panel);
    for (const auto& area : { panels.wave, panels.reduction, panels.loudness })
        g.fillRect (area);

    // An unknown rate gives 0 s, and then the time axis and the loudness traces draw nothing.
    const double seconds = stats.sampleRate > 0.0 ? (double) stats.length / stats.sampleRate : 0.0;
    drawWaveforms (g, panels.wave, e, stats);
    drawReduction (g, panels.reduction, stats);
    drawLoudness (g, panels.loudness, loudness, seconds);
    drawPanelTitle (g, panels.loudness, "short-term loudness (LUFS, 3 s windows)");
    drawTimeAxis (g, panels, seconds);

    g.setColour (grid);
    // Borders go last, over the data and the gridlines.
    for (const auto& area : { panels.wave, panels.reduction, panels.loudness })
        g.drawRect (area);
    return image;
}
