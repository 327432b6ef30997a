// The loudness-target search on loudness curves of known shape, where every "render" is a lookup:
// it must land on the nearest step, within a handful of renders, and refuse what cannot be reached.
#include "cli/CommandLine.h"
#include "search/TargetSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
    // Output loudness for an input gain in dB, or none for silence.
    using Curve = std::function<std::optional<double> (double gainDb)>;

    const Curve linear = [] (double g) { return std::optional<double> (g - 20.0); };
    // Linear below full scale, then bending over towards a ceiling (-5.1 LUFS at the top gain), as a clipper does.
    const Curve clipped = [] (double g)
    {
        const double x = g - 20.0;
        return std::optional<double> (x < -12.0 ? x : -4.0 - 8.0 * std::exp ((-12.0 - x) / 8.0));
    };
    // Dense material: the loudness rises, peaks at -5.0 LUFS at +20 dB, and falls again to
    // -5.8 LUFS at the top as the sidechain turns the signal down harder than the gain adds. The
    // grid's points at +16 and +24 dB both read -5.8 LUFS: the crest lies between them.
    const Curve crest = [] (double g)
    {
        const double over = std::max (0.0, g - 10.0);
        return std::optional<double> (g - 20.0 - 0.05 * over * over);
    };
    // The same under a true-peak ceiling: flat while the crest factor stays (the ceiling takes
    // back every decibel added), rising once the clipper lowers the peaks, falling at the top.
    const Curve ceilinged = [] (double g)
    {
        const double rise = g < 0.0 ? 0.0 : 0.5 * g - 0.025 * g * g;
        return std::optional<double> (-16.0 + rise);
    };
    // Quiet enough at low gains to fall under the gate: no loudness at all.
    const Curve gated = [] (double g) { return g < -10.0 ? std::nullopt : std::optional<double> (g - 40.0); };
}

struct SearchCase
{
    const char* name;
    Curve curve;
    double target;
    double startGain;
};

class TargetSearchCurves : public ::testing::TestWithParam<SearchCase> {};

TEST_P (TargetSearchCurves, LandsOnTheNearestStepInFewRenders)
{
    const auto& c = GetParam();
    TargetSearch search;
    search.targetLufs = c.target;
    search.startStep = (int) std::lround ((c.startGain - search.minimumDb) / search.stepDb);

    int renders = 0;
    const auto result = search.run ([&] (int step, std::optional<double>* inputLufs)
    {
        ++renders;
        if (inputLufs != nullptr)
            *inputLufs = -20.0;
        return c.curve (search.gainAt (step));
    });

    // No step lies closer to the target than the one chosen.
    double nearest = HUGE_VAL;
    for (int step = 0; step <= search.steps; ++step)
        if (const auto l = c.curve (search.gainAt (step)))
            nearest = std::min (nearest, std::abs (*l - c.target));
    EXPECT_LE (std::abs (result.loudnessLufs - c.target), std::max (nearest, 0.05) + 1.0e-9);
    EXPECT_NEAR (*c.curve (result.gainDb), result.loudnessLufs, 1.0e-9);
    EXPECT_EQ (result.renders, renders);
    EXPECT_LE (renders, 12);

    // The lowest gain that lands: no step below the result's bracket reaches the target.
    for (int step = 0; step + 1 < result.step; ++step)
    {
        if (const auto l = c.curve (search.gainAt (step)); l.has_value() && c.curve (search.gainAt (result.step)) >= c.target)
        {
            EXPECT_LT (*l, c.target + search.toleranceLu) << "a lower gain, " << search.gainAt (step) << " dB, lands too";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Curves, TargetSearchCurves,
    ::testing::Values (SearchCase { "LinearFromTheDefault", linear, -14.0, 0.0 },
                       SearchCase { "LinearFromTheTop", linear, -30.0, 24.0 },
                       SearchCase { "IntoTheClipper", clipped, -6.0, 0.0 },
                       SearchCase { "BackOutOfTheClipper", clipped, -16.0, 24.0 },
                       SearchCase { "JustUnderTheCeiling", clipped, -5.2, 0.0 },
                       SearchCase { "AboveTheGate", gated, -45.0, 0.0 },
                       // Above the loudness at both ends of the range, below the crest between them.
                       SearchCase { "UnderTheCrest", crest, -5.3, 0.0 },
                       SearchCase { "UnderTheCrestFromTheTop", crest, -5.3, 24.0 },
                       // Below the top end's loudness: the rising side's crossing, not the falling one.
                       SearchCase { "BelowBothCrossings", crest, -8.0, 24.0 },
                       SearchCase { "NearTheCrestItself", crest, -5.05, 0.0 },
                       SearchCase { "CeilingFlatThenRising", ceilinged, -14.0, 0.0 },
                       SearchCase { "CeilingNearItsBest", ceilinged, -13.6, 0.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct RefusalCase
{
    const char* name;
    Curve curve;
    double target;
    const char* message;
};

class TargetSearchRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P (TargetSearchRefusals, SayWhatIsWithinReach)
{
    TargetSearch search;
    search.targetLufs = GetParam().target;
    try
    {
        search.run ([&] (int step, std::optional<double>* inputLufs)
        {
            if (inputLufs != nullptr)
                *inputLufs = -20.0;
            return GetParam().curve (search.gainAt (step));
        });
        FAIL() << "no refusal";
    }
    catch (const RenderError& e)
    {
        EXPECT_NE (std::string (e.what()).find (GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P (
    Curves, TargetSearchRefusals,
    ::testing::Values (RefusalCase { "AboveTheCeiling", clipped, -4.0, "give -44.0 LUFS to -5.1 LUFS" },
                       RefusalCase { "BelowTheFloor", linear, -50.0, "give -44.0 LUFS to 4.0 LUFS" },
                       // The range named is the crest's, not the ends' (-44.0 and -5.8 LUFS).
                       RefusalCase { "AboveTheCrest", crest, -4.5, "give -44.0 LUFS to -5.0 LUFS" },
                       // The quietest result is at the top of the range here.
                       RefusalCase { "AboveTheCeilingsBest", ceilinged, -12.0, "give -18.4 LUFS to -13.5 LUFS" },
                       // The output falls silent below -10 dB: nothing lands between the gate and -50 LUFS.
                       RefusalCase { "UnderTheGate", gated, -55.0, "-10.1 dB gives silence, -10.0 dB gives -50.0 LUFS" },
                       RefusalCase { "SilentEverywhere", [] (double) { return std::optional<double>(); }, -14.0,
                                     "give silence to silence" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (TargetSearchRefusal, SilentInput)
{
    TargetSearch search;
    EXPECT_THROW (search.run ([] (int, std::optional<double>*) { return std::optional<double>(); }), RenderError);
}
