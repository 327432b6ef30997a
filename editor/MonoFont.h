// The editor's monospaced font: the first preferred terminal family that is installed, else the
// framework's default typeface at the same height and style. Included only by the editor's source
// file (and by its tests), so everything here stays private to the translation unit that uses it.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace
{
    // Built once, on first use, and kept until the library is unloaded (a thread-safe local static).
    const juce::StringArray& monoPreferences()
    {
        static const juce::StringArray preferences { "Consolas", "Cascadia Mono", "Courier New", "Monaco" };
        return preferences;
    }

    // The choice itself, over a given list of installed family names. Names compare exactly, letter
    // case included, as the font back ends report them.
    juce::Font mono (float height, int styleFlags, const juce::StringArray& installedFamilies)
    {
        for (const auto& family : monoPreferences())
            if (installedFamilies.contains (family, false))
                return juce::Font (juce::FontOptions (family, height, styleFlags));

        return juce::Font (juce::FontOptions (height, styleFlags));
    }

    // Asks for the installed families on every call, so a font installed while the host runs is
    // picked up by the next repaint.
    juce::Font mono (float height, int styleFlags)
    {
        return mono (height, styleFlags, juce::Font::findAllTypefaceNames());
    }
}
