// Where the controls and the panels land across the window sizes the editor allows.
#include "EditorTestSupport.h"

#include "EditorLayout.h"

using namespace editortest;

namespace
{
    struct LayoutCase
    {
        int width, height;
        int sliderW;
        std::array<int, 5> sliderY;
        int rowH;
        juce::Rectangle<int> toggle;
        juce::Rectangle<int> scopePanel, controlsPanel;
    };

    const LayoutCase layoutCases[] {
        // The opening size.
        { 840, 420, 443, { 224, 254, 284, 314, 344 }, 24, { 548, 374, 260, 24 }, { 12, 88, 816, 100 }, { 12, 196, 816, 212 } },
        // The smallest: the toggle row gets the one pixel that is left.
        { 760, 390, 374, { 224, 253, 282, 311, 340 }, 24, { 490, 369, 238, 1 }, { 12, 88, 736, 100 }, { 12, 196, 736, 182 } },
        // The largest.
        { 1200, 720, 796, { 434, 479, 524, 569, 614 }, 36, { 908, 659, 260, 36 }, { 12, 88, 1176, 310 }, { 12, 406, 1176, 302 } },
        // Sizes in between: the oscilloscope grows with the height before the rows do.
        { 1000, 500, 596, { 296, 327, 358, 389, 420 }, 25, { 708, 451, 260, 25 }, { 12, 88, 976, 172 }, { 12, 268, 976, 220 } },
        { 900, 600, 496, { 374, 409, 444, 479, 514 }, 28, { 608, 549, 260, 28 }, { 12, 88, 876, 250 }, { 12, 346, 876, 242 } },
    };

    const char* const sliderCaptions[] { "Input Gain", "Threshold", "Range", "Stereo", "SC HPF" };

    class EditorLayout : public EditorFixture, public ::testing::WithParamInterface<LayoutCase>
    {
    };
}

TEST_P (EditorLayout, ControlsSitInTheirRows)
{
    const auto& c = GetParam();
    openEditor (c.width, c.height);

    for (size_t row = 0; row < 5; ++row)
        EXPECT_EQ (slider (*editor, sliderCaptions[row]).getBounds(),
                   juce::Rectangle<int> (252, c.sliderY[row], c.sliderW, c.rowH))
            << sliderCaptions[row];

    EXPECT_EQ (toggle (*editor).getBounds(), c.toggle);
}

TEST_P (EditorLayout, PanelsFillTheWindow)
{
    const auto& c = GetParam();
    const auto panels = layOutPanels (c.width, c.height);

    EXPECT_EQ (panels.header, juce::Rectangle<int> (12, 12, c.width - 24, 68));
    EXPECT_EQ (panels.scope, c.scopePanel);
    EXPECT_EQ (panels.controls, c.controlsPanel);
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorLayout, ::testing::ValuesIn (layoutCases),
                          [] (const auto& testCase) { return std::to_string (testCase.param.width) + "x" + std::to_string (testCase.param.height); });

// Below the resize limits (a host may still ask): the oscilloscope keeps 100 pixels while there is
// room and then takes what is left; the controls panel shrinks to nothing.
TEST (EditorPanelLayout, ShortWindowsGiveTheOscilloscopeWhatIsLeft)
{
    struct Case { int height; juce::Rectangle<int> scope, controls; };
    const Case cases[] {
        { 200, { 12, 88, 776, 100 }, { 12, 188, 776, 0 } },
        { 150, { 12, 88, 776, 50 }, { 12, 138, 776, 0 } },
        { 90, { 12, 78, 776, 0 }, { 12, 78, 776, 0 } },
    };

    for (const auto& c : cases)
    {
        const auto panels = layOutPanels (800, c.height);
        EXPECT_EQ (panels.scope, c.scope) << c.height;
        EXPECT_EQ (panels.controls, c.controls) << c.height;
    }
}

TEST (EditorPanelLayout, PlotAreaAtTheOpeningSize)
{
    const auto p = layOutPanels (840, 420);
    EXPECT_EQ (p.plotTop, 114);
    EXPECT_EQ (p.plotH, 68);
    EXPECT_EQ (p.plotW, 800);
    EXPECT_EQ (p.midY, 148);
    EXPECT_FLOAT_EQ (p.amp, 30.6f);
    EXPECT_NEAR (p.refY, 132.66f, 0.01f);
}

TEST_F (EditorFixture, OpensAt840x420WithResizeLimits)
{
    editor = std::make_unique<MorvaneAudioProcessorEditor> (processor);
    EXPECT_EQ (editor->getWidth(), 840);
    EXPECT_EQ (editor->getHeight(), 420);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 760);
    EXPECT_EQ (constrainer->getMinimumHeight(), 390);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1200);
    EXPECT_EQ (constrainer->getMaximumHeight(), 720);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 0.0);
}
