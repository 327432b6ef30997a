#include "report/WaveformPlot.h"

#include <cmath>

namespace
{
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
        const double raw = span / juce::jmax (1, wanted);
        const double power = std::pow (10.0, std::floor (std::log10 (raw)));
        for (double m : { 1.0, 2.0, 5.0, 10.0 })
            if (raw <= m * power)
                return m * power;
        return 10.0 * power;
    }

    juce::String formatTick (double value, double step)
    {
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
        x += 20 + w + 22;
    }
}

int waveform_plot::envelopeColumns()
{
    return width - left - right;
}

namespace
{
    // Short-term loudness of input and output on a LUFS scale fitted to what the traces and the
    // target reach, never more than 60 LU deep.
    void drawLoudness (juce::Graphics& g, juce::Rectangle<int> area, const waveform_plot::LoudnessTraces& traces, double seconds)
    {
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
        if (! std::isfinite (loudest))
        {
            loudest = -14.0f;
            quietest = -40.0f;
        }
        const double step = niceStep (juce::jlimit (6.0, 60.0, (double) (loudest - quietest) + 4.0), 4);
        const double high = step * std::ceil ((loudest + 1.0) / step);
        const double low = juce::jmax (high - 60.0, step * std::floor ((quietest - 1.0) / step));
        auto yOf = [&] (double lufs)
        {
            return (float) area.getY() + (float) ((high - juce::jlimit (low, high, lufs)) / (high - low)) * (float) area.getHeight();
        };

        g.setFont (font (13.0f));
        for (double v = low; v <= high + 1.0e-9; v += step)
        {
            const float y = yOf (v);
            g.setColour (grid);
            g.drawHorizontalLine (juce::jmin ((int) y, area.getBottom() - 1), (float) area.getX(), (float) area.getRight());
            g.setColour (dimText);
            g.drawText (formatTick (v, step), 0, (int) y - 8, area.getX() - 8, 16, juce::Justification::centredRight);
        }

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
                if (! std::isfinite (v) || v < low)
                {
                    drawing = false;
                    continue;
                }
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

juce::Image waveform_plot::draw (const WaveformEnvelope& e, const RenderStats& stats, const LoudnessTraces& loudness,
                                 const juce::String& title)
{
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);

    const int plotWidth = width - left - right;
    const int plotHeight = height - top - bottom - 2 * gap;
    const juce::Rectangle<int> wave (left, top, plotWidth, (plotHeight * 46) / 100);
    const juce::Rectangle<int> red (left, wave.getBottom() + gap, plotWidth, (plotHeight * 22) / 100);
    const juce::Rectangle<int> lufs (left, red.getBottom() + gap, plotWidth, plotHeight - wave.getHeight() - red.getHeight());

    g.setColour (text);
    g.setFont (font (17.0f, true));
    g.drawText (title, left, 8, plotWidth, 24, juce::Justification::centredLeft);

    int legendX = wave.getRight() - (loudness.targetLufs.has_value() ? 480 : 400);
    drawLegendItem (g, legendX, 12, inputColour, "input");
    drawLegendItem (g, legendX, 12, outputColour, "output");
    drawLegendItem (g, legendX, 12, fullScaleColour, "full scale");
    if (loudness.targetLufs.has_value())
        drawLegendItem (g, legendX, 12, targetColour, "target");

    g.setColour (panel);
    g.fillRect (wave);
    g.fillRect (red);
    g.fillRect (lufs);

    // Waveforms: symmetric scale wide enough for the loudest input, never narrower than full scale.
    const float peak = juce::jmax (1.0f, stats.inputPeak, stats.outputPeak) * 1.08f;
    auto yOf = [&] (float v)
    {
        return (float) wave.getCentreY() - v / peak * (float) wave.getHeight() * 0.5f;
    };

    const double amplitudeStep = niceStep (peak, 3);
    g.setFont (font (13.0f));
    for (double v = -std::floor (peak / amplitudeStep) * amplitudeStep; v <= peak; v += amplitudeStep)
    {
        const float y = yOf ((float) v);
        g.setColour (grid);
        g.drawHorizontalLine ((int) y, (float) wave.getX(), (float) wave.getRight());
        g.setColour (dimText);
        g.drawText (formatTick (v, amplitudeStep), 0, (int) y - 8, left - 8, 16, juce::Justification::centredRight);
    }

    const bool hasData = stats.length > 0;
    for (int c = 0; hasData && c < e.columns; ++c)
    {
        if (! e.filled[(size_t) c])
            continue;
        const float x = (float) (wave.getX() + c);
        g.setColour (inputColour);
        g.drawVerticalLine ((int) x, yOf (e.inputMax[(size_t) c]) - 0.5f, yOf (e.inputMin[(size_t) c]) + 1.0f);
    }
    for (int c = 0; hasData && c < e.columns; ++c)
    {
        if (! e.filled[(size_t) c])
            continue;
        const float x = (float) (wave.getX() + c);
        g.setColour (outputColour);
        g.drawVerticalLine ((int) x, yOf (e.outputMax[(size_t) c]) - 0.5f, yOf (e.outputMin[(size_t) c]) + 1.0f);
    }

    // Full scale: where the clipper's ceiling lies.
    const float dashes[] = { 6.0f, 4.0f };
    g.setColour (fullScaleColour);
    for (float v : { 1.0f, -1.0f })
        g.drawDashedLine ({ (float) wave.getX(), yOf (v), (float) wave.getRight(), yOf (v) }, dashes, 2, 1.2f);

    g.setColour (dimText);
    g.setFont (font (13.0f));
    g.drawText ("amplitude", 4, wave.getY() - 22, left, 16, juce::Justification::centredLeft);

    // Reduction: 0 dB at the top, growing downwards, on a scale of 1, 2 or 5 x 10^k dB.
    float maxReduction = 0.0f;
    std::vector<float> reduction ((size_t) e.columns, 0.0f);
    for (int c = 0; hasData && c < e.columns; ++c)
        if (e.filled[(size_t) c])
            maxReduction = juce::jmax (maxReduction, reduction[(size_t) c] = e.reductionDb (c));

    const double dbStep = niceStep (juce::jmax (3.0, (double) maxReduction * 1.1), 3);
    const double dbRange = dbStep * std::ceil (juce::jmax (3.0, (double) maxReduction * 1.1) / dbStep);
    auto yOfDb = [&] (double db) { return (float) red.getY() + (float) (db / dbRange) * (float) red.getHeight(); };

    for (double db = 0.0; db <= dbRange + 1.0e-9; db += dbStep)
    {
        const float y = yOfDb (db);
        g.setColour (grid);
        g.drawHorizontalLine (juce::jmin ((int) y, red.getBottom() - 1), (float) red.getX(), (float) red.getRight());
        g.setColour (dimText);
        g.drawText ((db > 0.0 ? formatTick (-db, dbStep) : juce::String ("0")) + " dB", 0, (int) y - 8, left - 8, 16, juce::Justification::centredRight);
    }

    g.setColour (reductionColour);
    for (int c = 0; hasData && c < e.columns; ++c)
        if (e.filled[(size_t) c] && reduction[(size_t) c] > 0.0f)
            g.drawVerticalLine (red.getX() + c, (float) red.getY(), juce::jmin (yOfDb (reduction[(size_t) c]), (float) red.getBottom()));

    g.setColour (dimText);
    g.drawText ("gain reduction of the output against the clipped input", red.getX(), red.getY() - 22, plotWidth, 16,
                juce::Justification::centredLeft);

    const double seconds = stats.sampleRate > 0.0 ? (double) stats.length / stats.sampleRate : 0.0;
    drawLoudness (g, lufs, loudness, seconds);
    g.setColour (dimText);
    g.setFont (font (13.0f));
    g.drawText ("short-term loudness (LUFS, 3 s windows)", lufs.getX(), lufs.getY() - 22, plotWidth, 16,
                juce::Justification::centredLeft);

    // Time axis under all panels.
    if (seconds > 0.0)
    {
        const double timeStep = niceStep (seconds, 10);
        for (double t = 0.0; t <= seconds + 1.0e-9; t += timeStep)
        {
            const int x = red.getX() + (int) std::lround (t / seconds * (double) plotWidth);
            g.setColour (grid);
            g.drawVerticalLine (x, (float) wave.getY(), (float) wave.getBottom());
            g.drawVerticalLine (x, (float) red.getY(), (float) red.getBottom());
            g.drawVerticalLine (x, (float) lufs.getY(), (float) lufs.getBottom());
            g.setColour (dimText);
            g.drawText (formatTick (t, timeStep), x - 40, lufs.getBottom() + 6, 80, 16, juce::Justification::centred);
        }
        g.drawText ("time (s)", lufs.getRight() - 120, lufs.getBottom() + 24, 120, 16, juce::Justification::centredRight);
    }

    g.setColour (grid);
    g.drawRect (wave);
    g.drawRect (red);
    g.drawRect (lufs);
    return image;
}
