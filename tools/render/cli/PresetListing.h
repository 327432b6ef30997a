#pragma once

#include <juce_core/juce_core.h>

// --list-presets: every delivery preset with the options it gives and where it comes from.
struct PresetListing
{
    juce::String text;          // for stdout: a line per preset starting "  NAME  ", then what it is for
    juce::StringArray problems; // the user's files that are refused, with why (each is in `text` too)
};

PresetListing listPresets();
