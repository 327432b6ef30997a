// The controls and the parameters keep each other in step, whichever side moves first.
#include "EditorTestSupport.h"

#include <thread>

using namespace editortest;

namespace
{
    // The toggle's caption marks the os4 state: "[X]" when on, "[ ]" when off.
    const juce::String os4On = "[X] x4 OVERSAMPLE";
    const juce::String os4Off = "[ ] x4 OVERSAMPLE";

    // Holds the parameter to set, the slider caption to find its slider by, the value to set, and
    // the text its value box must show. SC HPF shows no decimals and the others show one.
    struct HostChangeCase
    {
        const char* parameterId;
        const char* caption;
        float value;
        const char* shownText;
    };

    const HostChangeCase hostChanges[] {
        { "inputGain", "Input Gain", 6.5f, "6.5" },
        { "threshold", "Threshold", -30.0f, "-30.0" },
        { "range", "Range", 150.0f, "150.0" },
        { "stereo", "Stereo", 12.5f, "12.5" },
        { "scHpf", "SC HPF", 5000.0f, "5000" },
    };
}

// The threshold is set before the editor exists, so the slider must take its value when the editor
// is built. The untouched sliders show their current values: Input Gain 0.0 and SC HPF 2000.
TEST_F (EditorFixture, SlidersStartFromTheParameters)
{
    setParameter (processor, "threshold", -42.0f);
    openEditor();

    EXPECT_DOUBLE_EQ (slider (*editor, "Threshold").getValue(), -42.0);
    EXPECT_EQ (valueBox (slider (*editor, "Threshold")).getText(), "-42.0");
    EXPECT_EQ (valueBox (slider (*editor, "Input Gain")).getText(), "0.0");
    EXPECT_EQ (valueBox (slider (*editor, "SC HPF")).getText(), "2000");
}

TEST_F (EditorFixture, HostChangesShowInTheSliders)
{
    openEditor();

    // No messages are dispatched here, so each slider has to follow its parameter as soon as the
    // parameter is set.
    for (const auto& c : hostChanges)
    {
        SCOPED_TRACE (c.parameterId);
        setParameter (processor, c.parameterId, c.value);
        auto& s = slider (*editor, c.caption);
        EXPECT_NEAR (s.getValue(), c.value, 1.0e-3);
        EXPECT_EQ (valueBox (s).getText(), c.shownText);
    }
}

// Automation arrives on the audio thread; the editor shows it once the message thread runs.
TEST_F (EditorFixture, AutomationFromAnotherThreadReachesTheControls)
{
    openEditor();

    // The thread is joined before dispatching, so both changes are already pending when the
    // message thread runs.
    std::thread audio ([this]
    {
        setParameter (processor, "threshold", -6.0f);
        setParameter (processor, "os4", 1.0f);
    });
    audio.join();
    dispatchPendingMessages();

    EXPECT_NEAR (slider (*editor, "Threshold").getValue(), -6.0, 1.0e-3);
    EXPECT_TRUE (toggle (*editor).getToggleState());
    EXPECT_EQ (toggle (*editor).getButtonText(), os4On);
}

TEST_F (EditorFixture, ToggleTextFollowsTheParameter)
{
    // The toggle is switched on before the editor opens, so its text must read "[X]" when the
    // editor is created.
    setParameter (processor, "os4", 1.0f);
    openEditor();
    auto& button = toggle (*editor);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (button.getButtonText(), os4On); // open while on: "[X]" at once

    setParameter (processor, "os4", 0.0f);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (button.getButtonText(), os4Off);

    setParameter (processor, "os4", 1.0f);
    EXPECT_EQ (button.getButtonText(), os4On);
}

TEST_F (EditorFixture, ClickOnTheToggleFlipsTheParameterAndItsText)
{
    openEditor();
    auto& button = toggle (*editor);
    ASSERT_EQ (button.getButtonText(), os4Off);

    // triggerClick posts its click as a message, so the parameter changes only after the pending
    // messages are dispatched.
    button.triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (raw (processor, "os4"), 1.0f);
    EXPECT_EQ (button.getButtonText(), os4On);

    button.triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (raw (processor, "os4"), 0.0f);
    EXPECT_EQ (button.getButtonText(), os4Off);
}

// Typing into a value box goes through the parameter's own text conversion, snapped and clamped.
TEST_F (EditorFixture, TypedValueBoxTextSetsTheParameter)
{
    // Covers three cases: "33.33" snaps to 33.3, "12000" is clamped to the 10000 maximum, and
    // "-99" is clamped to the -24 minimum.
    struct Case { const char* caption; const char* parameterId; const char* typed; float expected; const char* shownText; };
    const Case cases[] {
        { "Threshold", "threshold", "-42.5", -42.5f, "-42.5" },
        { "Range", "range", "33.33", 33.3f, "33.3" },
        { "SC HPF", "scHpf", "12000", 10000.0f, "10000" },
        { "Input Gain", "inputGain", "-99", -24.0f, "-24.0" },
    };

    openEditor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caption);
        auto& box = valueBox (slider (*editor, c.caption));
        box.showEditor();
        auto* textEditor = box.getCurrentTextEditor();
        ASSERT_NE (textEditor, nullptr);
        textEditor->setText (c.typed, false);
        // Passing false keeps the typed text and commits it.
        box.hideEditor (false); // as the return key does

        EXPECT_NEAR (raw (processor, c.parameterId), c.expected, 1.0e-3f);
        EXPECT_EQ (box.getText(), c.shownText);
    }
}

// Each loop opens a fresh editor, checks that it follows the stereo parameter, and destroys it
// before the next one.
TEST_F (EditorFixture, ClosingAndReopeningBindsAnew)
{
    for (int i = 0; i < 3; ++i)
    {
        openEditor();
        setParameter (processor, "stereo", 10.0f * (float) i);
        EXPECT_NEAR (slider (*editor, "Stereo").getValue(), 10.0 * i, 1.0e-3);
        editor.reset();
    }
    // With no editor left, a parameter change reaches nothing that was destroyed.
    setParameter (processor, "stereo", 55.0f);
    setParameter (processor, "os4", 1.0f);
    // The processor still stores values after every editor that listened to it is gone.
    EXPECT_EQ (raw (processor, "stereo"), 55.0f);
}
