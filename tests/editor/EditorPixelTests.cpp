// The painted window, checked pixel by pixel at places whose colour the design fixes. Everything is
// rendered with the software renderer at the opening size unless a case says otherwise.
#include "EditorTestSupport.h"

#include <thread>

using namespace editortest;

namespace
{
    // Channel-wise comparison with a tolerance for gradient steps and antialiasing.
    ::testing::AssertionResult near (juce::Colour actual, int r, int g, int b, int tolerance)
    {
        if (std::abs (actual.getRed() - r) <= tolerance && std::abs (actual.getGreen() - g) <= tolerance
            && std::abs (actual.getBlue() - b) <= tolerance)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "got (" << (int) actual.getRed() << ", " << (int) actual.getGreen() << ", "
                                             << (int) actual.getBlue() << "), expected (" << r << ", " << g << ", " << b
                                             << ") +-" << tolerance;
    }

    // A panel outline: amberDim at about 40 % over a near-black fill, half a pixel on each side of
    // the panel's edge.
    ::testing::AssertionResult isOutline (juce::Colour c)
    {
        if (c.getRed() >= 45 && c.getRed() <= 72 && c.getRed() > c.getGreen() && c.getGreen() > c.getBlue())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not an outline: " << c.toDisplayString (false);
    }

    bool isDark (juce::Colour c) { return c.getRed() < 25 && c.getGreen() < 25 && c.getBlue() < 25; }

    // The row in [top, bottom] where column x is brightest: where the trace runs.
    int brightestRow (const juce::Image& image, int x, int top, int bottom)
    {
        int best = top;
        for (int y = top; y <= bottom; ++y)
            if (luminance (image.getPixelAt (x, y)) > luminance (image.getPixelAt (x, best)))
                best = y;
        return best;
    }

    class EditorPixels : public EditorFixture
    {
    protected:
        void SetUp() override { processor.prepareToPlay (44100.0, 512); }

        juce::Image renderWithScope (float value)
        {
            fillScope (processor, value);
            editor->timerCallback();
            return render (*editor);
        }
    };
}

TEST_F (EditorPixels, BackgroundAndPanelFills)
{
    openEditor();
    const auto image = render (*editor);

    // Window gradient, top to bottom, outside every panel.
    EXPECT_TRUE (near (image.getPixelAt (4, 1), 10, 10, 12, 1));
    EXPECT_TRUE (near (image.getPixelAt (4, 418), 4, 4, 5, 1));
    // Header and controls panels: panelTop to panelBottom; oscilloscope: panelBottom to fieldFill.
    EXPECT_TRUE (near (image.getPixelAt (650, 30), 15, 15, 19, 1));
    EXPECT_TRUE (near (image.getPixelAt (600, 210), 16, 16, 20, 1));
    EXPECT_TRUE (near (image.getPixelAt (16, 140), 10, 10, 12, 1));
}

TEST_F (EditorPixels, PanelOutlinesSitOnThePanelEdges)
{
    openEditor();
    const auto image = render (*editor);

    struct Edge { int top, middleY; };
    const Edge panels[] { { 12, 46 }, { 88, 138 }, { 196, 302 } }; // header, oscilloscope, controls

    for (const auto& p : panels)
    {
        SCOPED_TRACE (p.top);
        EXPECT_TRUE (isOutline (image.getPixelAt (400, p.top - 1)));
        EXPECT_TRUE (isOutline (image.getPixelAt (400, p.top)));
        EXPECT_TRUE (isDark (image.getPixelAt (400, p.top + 2)));
        EXPECT_TRUE (isOutline (image.getPixelAt (11, p.middleY)));
        EXPECT_TRUE (isOutline (image.getPixelAt (12, p.middleY)));
        EXPECT_TRUE (isDark (image.getPixelAt (14, p.middleY)));
        EXPECT_TRUE (isOutline (image.getPixelAt (828, p.middleY)));
    }
    // Nothing between the header and the oscilloscope but the window background.
    EXPECT_TRUE (near (image.getPixelAt (400, 84), 7, 7, 8, 2));
}

TEST_F (EditorPixels, ZeroDbReferenceLineRow)
{
    openEditor();
    const auto image = renderWithScope (0.0f);

    // amberBright at half alpha over the plot's background, on row (int) 132.66 only.
    EXPECT_TRUE (near (image.getPixelAt (350, 132), 132, 105, 65, 5));
    EXPECT_TRUE (isDark (image.getPixelAt (350, 131)));
    EXPECT_TRUE (isDark (image.getPixelAt (350, 133)));
}

TEST_F (EditorPixels, VerticalGridColumns)
{
    struct Case { int width, height, majorX, minorX, emptyX; };
    const Case cases[] {
        { 840, 420, 220, 120, 170 },  // columns every 100 pixels from x = 20
        { 1200, 720, 310, 165, 240 }, // every 145 pixels
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        openEditor (c.width, c.height);
        const auto image = renderWithScope (0.0f);
        const int y = 140; // inside the plot, clear of the horizontal grid, scan lines and trace

        const int background = image.getPixelAt (c.emptyX, y).getRed();
        EXPECT_NEAR (image.getPixelAt (c.majorX, y).getRed() - background, 52, 5);     // gridMajor, alpha 0x36
        EXPECT_NEAR (image.getPixelAt (c.minorX, y).getRed() - background, 19, 4);     // gridMinor, alpha 0x14
        EXPECT_NEAR (image.getPixelAt (c.majorX - 1, y).getRed(), background, 1);
        EXPECT_NEAR (image.getPixelAt (c.majorX + 1, y).getRed(), background, 1);
    }
}

namespace
{
    struct SliderCase
    {
        const char* name;
        float inputGainDb;
        int lastLit; // index of the last lit segment
    };

    class SliderSegments : public EditorPixels, public ::testing::WithParamInterface<SliderCase>
    {
    };
}

// The input-gain slider at 840x420: track from x = 264 (slider-local 12), 315 wide, so 28 segments
// of 8 pixels with 2-pixel gaps starting at x = 276, rows 232 to 239.
TEST_P (SliderSegments, LitUpToTheValueWithTheMarkOnTheLastLit)
{
    const auto& c = GetParam();
    setParameter (processor, "inputGain", c.inputGainDb);
    openEditor();
    const auto image = render (*editor);

    for (int j = 0; j < 28; ++j)
    {
        SCOPED_TRACE (j);
        const auto segment = image.getPixelAt (276 + 10 * j + 1, 236);
        if (j <= c.lastLit)
            EXPECT_TRUE (near (segment, 243, 152, 55, 4)); // amber, alpha 0xf2
        else
            EXPECT_TRUE (near (segment, 66, 47, 29, 4));   // amberDim, alpha 0x73

        // Above the segments only the mark is drawn, over the middle of the last lit segment.
        const auto above = image.getPixelAt (276 + 10 * j + 4, 230);
        if (j == c.lastLit)
            EXPECT_GT (above.getRed(), 120);
        else
            EXPECT_TRUE (isDark (above));
    }
}

INSTANTIATE_TEST_SUITE_P (Positions, SliderSegments,
                          ::testing::Values (SliderCase { "Minimum", -24.0f, 0 },
                                             SliderCase { "Middle", 0.0f, 14 }, // 13.5 rounds up
                                             SliderCase { "Maximum", 24.0f, 27 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (EditorPixels, ValueBoxOutlineAndFill)
{
    openEditor();
    const auto image = render (*editor);

    // The input-gain value box: the slider's right 104 pixels, at (591, 224), 24 high.
    ASSERT_EQ (valueBox (slider (*editor, "Input Gain")).getBounds(), juce::Rectangle<int> (339, 0, 104, 24));
    EXPECT_TRUE (near (image.getPixelAt (641, 224), 187, 130, 70, 4)); // amberOutline at 0.85, top edge
    EXPECT_TRUE (near (image.getPixelAt (641, 247), 187, 130, 70, 4)); // bottom edge
    EXPECT_TRUE (near (image.getPixelAt (591, 236), 187, 130, 70, 4)); // left edge
    EXPECT_TRUE (near (image.getPixelAt (600, 236), 7, 7, 9, 2));      // fieldFill at 0.95 inside
}

TEST_F (EditorPixels, StatusTextFollowsTheToggle)
{
    openEditor();

    // The status sits right-aligned in the header's second line (x 344 to 816, y 46 to 63): both
    // texts end at the same column, and "OS4: ON" (one "N" for two "F"s) starts a few pixels later.
    struct Ink { int first = -1, last = -1; };
    const auto statusInk = [] (const juce::Image& image)
    {
        Ink ink;
        for (int x = 344; x < 816; ++x)
            for (int y = 46; y < 64; ++y)
                if (luminance (image.getPixelAt (x, y)) > 100)
                {
                    if (ink.first < 0)
                        ink.first = x;
                    ink.last = x;
                }
        return ink;
    };

    const auto off = render (*editor);
    setParameter (processor, "os4", 1.0f);
    const auto on = render (*editor);
    setParameter (processor, "os4", 0.0f);
    const auto offAgain = render (*editor);

    const auto offInk = statusInk (off);
    const auto onInk = statusInk (on);
    ASSERT_GT (offInk.first, 700);
    EXPECT_NEAR (onInk.last, offInk.last, 1);
    EXPECT_GE (onInk.first, offInk.first + 3);
    EXPECT_EQ (statusInk (offAgain).first, offInk.first);

    // The toggle's own text changes too ("[X]" against "[ ]").
    const auto toggleArea = toggle (*editor).getBounds();
    bool differs = false;
    for (int y = toggleArea.getY(); y < toggleArea.getBottom() && ! differs; ++y)
        for (int x = toggleArea.getX(); x < toggleArea.getX() + 40 && ! differs; ++x)
            differs = off.getPixelAt (x, y) != on.getPixelAt (x, y);
    EXPECT_TRUE (differs);
}

TEST_F (EditorPixels, TraceFollowsTheHistoryAndIsPinnedAtSixDb)
{
    openEditor();

    // midY 148, amp 30.6: value v is drawn at 148 - v / 1.9952624 * 30.6, at most 30.6 away.
    struct Case { float value; float expectedY; };
    const Case cases[] {
        { 0.0f, 148.0f },  { 0.5f, 140.33f },   { 1.0f, 132.66f }, { -1.0f, 163.34f },
        { 1.9952624f, 117.4f }, { 10.0f, 117.4f }, { -10.0f, 178.6f }, { 1.0e9f, 117.4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto image = renderWithScope (c.value);

        for (const int x : { 150, 350, 550, 750 })
            EXPECT_NEAR (brightestRow (image, x, 100, 190), c.expectedY, 1.0f) << "x " << x;

        // Pinned samples stay inside the plot (114 to 181).
        for (int y = 100; y < 113; ++y)
            EXPECT_LT (luminance (image.getPixelAt (350, y)), 150) << "y " << y;
        for (int y = 184; y < 190; ++y)
            EXPECT_LT (luminance (image.getPixelAt (350, y)), 150) << "y " << y;
    }
}

TEST_F (EditorPixels, SnapshotSpansThePlotOldestAtTheLeft)
{
    openEditor();

    // The older half of the ring at +1, the newer half at -1: the left of the trace is high and
    // the right is low.
    {
        const juce::ScopedLock lock (processor.scopeLock);
        auto* ring = processor.scopeBuffer.getWritePointer (0);
        for (int i = 0; i < processor.scopeSize; ++i)
            ring[i] = i < processor.scopeSize / 2 ? 1.0f : -1.0f;
        processor.scopeWritePos = 0;
    }
    editor->timerCallback();
    const auto image = render (*editor);

    EXPECT_NEAR (brightestRow (image, 150, 100, 190), 132.66f, 1.0f);
    EXPECT_NEAR (brightestRow (image, 750, 100, 190), 163.34f, 1.0f);
}

TEST (EditorIdleWave, WithoutHistoryARippleOnTheCentreLineMoves)
{
    MorvaneAudioProcessor processor; // never prepared: no scope history
    MorvaneAudioProcessorEditor editor (processor);
    editor.timerCallback();

    const auto first = render (editor);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto second = render (editor);

    // A ripple 7 % of amp high (about 2 pixels) around row 148.
    for (const int x : { 150, 350, 550, 750 })
    {
        EXPECT_NEAR (brightestRow (first, x, 100, 190), 148, 4) << "x " << x;
        EXPECT_NEAR (brightestRow (second, x, 100, 190), 148, 4) << "x " << x;
    }

    int changedPixels = 0;
    for (int y = 140; y < 157; ++y)
        for (int x = 20; x < 820; ++x)
            changedPixels += first.getPixelAt (x, y) != second.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changedPixels, 200);
}

TEST_F (EditorPixels, FlatHistoryDrawsTheSameFrameEveryTime)
{
    openEditor();
    const auto first = renderWithScope (0.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    const auto second = renderWithScope (0.0f);

    for (int y = 0; y < 420; ++y)
        for (int x = 0; x < 840; ++x)
            ASSERT_EQ (first.getPixelAt (x, y), second.getPixelAt (x, y)) << x << ", " << y;
}
