#pragma once

#include <juce_core/juce_core.h>

// One line on stderr, redrawn at most ten times a second, shown only when stderr is a terminal
// (so `render ... > log.txt` still shows it, and pipes of stderr, logs and tests stay quiet).
// Cleared when destroyed.
class ProgressDisplay
{
public:
    ProgressDisplay();
    ~ProgressDisplay();

    bool isEnabled() const { return enabled; }

    // Redraws the line unless it was drawn less than 100 ms ago (or `force`).
    void show (const juce::String& line, bool force = false);

    // "[##########..........]" for a fraction from 0 to 1.
    static juce::String bar (double fraction, int width = 36);

private:
    bool enabled;
    bool drawn = false;
    double lastDraw = 0.0;
    int lastLength = 0;

    JUCE_DECLARE_NON_COPYABLE (ProgressDisplay)
};
