// The terminal font: the first preferred family that is installed, else the default typeface.
#include <gtest/gtest.h>

#include "MonoFont.h"

namespace
{
    struct FontCase
    {
        const char* name;
        std::vector<const char*> installed; // plain texts: the case table outlives JUCE's leak counters
        juce::String expectedFamily; // empty: the framework's default typeface
    };

    class MonoFontChoice : public ::testing::TestWithParam<FontCase>
    {
    };
}

TEST_P (MonoFontChoice, PicksTheFirstInstalledPreference)
{
    const auto& c = GetParam();
    const auto expected = c.expectedFamily.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : c.expectedFamily;

    for (const auto& [style, styleName] : { std::pair { (int) juce::Font::plain, "Regular" },
                                            std::pair { (int) juce::Font::bold, "Bold" } })
    {
        const auto font = mono (13.5f, style, juce::StringArray (c.installed.data(), (int) c.installed.size()));
        EXPECT_EQ (font.getTypefaceName(), expected);
        EXPECT_EQ (font.getTypefaceStyle(), juce::String (styleName));
        EXPECT_FLOAT_EQ (font.getHeight(), 13.5f);
    }
}

INSTANTIATE_TEST_SUITE_P (
    InstalledLists, MonoFontChoice,
    ::testing::Values (
        FontCase { "NoneInstalled", {}, {} },
        FontCase { "OnlyUnrelatedFamilies", { "DejaVu Sans", "DejaVu Sans Mono", "Liberation Serif" }, {} },
        FontCase { "CourierNewAndMonaco", { "Courier New", "DejaVu Sans", "Monaco" }, "Courier New" },
        FontCase { "PreferenceOrderNotListOrder", { "Cascadia Mono", "Consolas", "Monaco" }, "Consolas" },
        FontCase { "OnlyTheLast", { "Monaco" }, "Monaco" },
        FontCase { "LetterCaseMustMatch", { "consolas", "CASCADIA MONO", "courier new" }, {} },
        FontCase { "LetterCaseMismatchSkipsToNextPreference", { "consolas", "Monaco" }, "Monaco" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// On a machine without any of the preferred families (the test machines have only DejaVu), the
// installed list from the font back end leads to the default typeface as well.
TEST (MonoFont, UsesTheInstalledListOfThisMachine)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    const auto font = mono (14.0f, juce::Font::plain);
    EXPECT_EQ (font.getTypefaceName(), mono (14.0f, juce::Font::plain, installed).getTypefaceName());
}
