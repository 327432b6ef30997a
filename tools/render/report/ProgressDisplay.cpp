/*
 * Draws one status line on stderr with carriage returns, throttled by time and blanked out on
 * destruction. Each draw pads with spaces out to the widest line drawn so far, so a shorter line
 * never leaves stale characters behind.
 */
#include "report/ProgressDisplay.h"

#include <cstdio>
#include <unistd.h>

ProgressDisplay::ProgressDisplay()
    : enabled (::isatty (STDERR_FILENO))
{
}

ProgressDisplay::~ProgressDisplay()
{
    if (drawn)
        std::fprintf (stderr, "\r%*s\r", lastLength, "");
}

void ProgressDisplay::show (const juce::String& line, bool force)
{
    if (! enabled)
        return;
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // The 100 ms throttle applies only once something has been drawn, so the first call always
    // prints, forced or not.
    if (drawn && ! force && now - lastDraw < 100.0)
        return;
    lastDraw = now;
    drawn = true;

    // Pad over whatever a longer previous line left behind.
    const int length = line.length();
    std::fprintf (stderr, "\r%s%*s", line.toRawUTF8(), juce::jmax (0, lastLength - length), "");
    std::fflush (stderr);
    // lastLength only grows, so the padding and the final blanking cover the widest line ever
    // shown, not just the previous one.
    lastLength = juce::jmax (length, lastLength);
}

juce::String ProgressDisplay::bar (double fraction, int width)
{
    const int filled = (int) (juce::jlimit (0.0, 1.0, fraction) * width);
    return "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", width - filled) + "]";
}
