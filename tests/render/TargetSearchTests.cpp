// The loudness-target search on loudness curves of known shape, where every "render" is a lookup:
// it must land on the nearest step, within a handful of renders, and refuse what cannot be reached.
#include "cli/CommandLine.h"
#include "search/GainAim.h"
#include "search/TargetSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>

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

//==============================================================================
// The aim (GainAim) on masters of known shape: a render reads a curve's loudness and true peak at
// a drive (every "render" a lookup), the first where the source's own figures say the target lies;
// the file is written only at a drive already read, with the output gain that lands it. Where the
// aim leads nowhere, the range's search takes over: the aim must never write a master that misses
// the target or the ceiling.
namespace
{
    struct Master
    {
        std::optional<double> lufs, truePeak;
    };

    // A source at `lufs` with peaks `crest` dB over it (its sample peak 0.8 dB under its true
    // peak), through a clipper at full scale that takes `bite` times the usual share of loudness
    // and peak beyond the point where its peaks reach full scale; `fall` turns the loudness down
    // again past `fallFrom` dB of drive, as the sidechain does on dense material.
    struct Clipper
    {
        double lufs, crest, bite = 1.0, fall = 0.0, fallFrom = 100.0;

        Master at (double drive) const
        {
            const double beyond = std::max (0.0, drive + lufs + crest - 0.8);
            const double lossLufs = std::min (0.002 * bite * beyond * beyond * beyond, 0.6 * beyond);
            const double lossPeak = std::min (0.05 * bite * beyond * beyond, 0.8 * beyond);
            const double over = std::max (0.0, drive - fallFrom);
            return { lufs + drive - lossLufs - fall * over * over, lufs + crest + drive - lossPeak };
        }
    };

    struct AimCase
    {
        const char* name;
        Clipper source;
        double target;
        std::optional<double> ceiling;
        bool lands; // the aim alone lands (else it hands over to the range's search, keeping nothing)
    };

    void PrintTo (const AimCase& c, std::ostream* os) { *os << c.name; }
}

class GainAimCurves : public ::testing::TestWithParam<AimCase> {};

TEST_P (GainAimCurves, WritesOnlyAMasterThatLands)
{
    const auto& c = GetParam();
    GainAim::Settings settings;
    settings.targetLufs = c.target;
    settings.ceilingDbtp = c.ceiling;
    GainAim aim (settings, { c.source.lufs, c.source.lufs + c.source.crest - 0.8, c.source.lufs + c.source.crest });

    int renders = 0;
    bool landed = false;
    while (renders < 5 && ! landed)
    {
        const auto plan = aim.next();
        if (! plan.has_value())
            break;
        const auto master = c.source.at (aim.driveOf (plan->preGainDb, plan->step));
        if (! plan->known)
        {
            ++renders;
            aim.add ({ plan->preGainDb, plan->step, master.lufs, master.truePeak });
            continue;
        }
        // The file, from the render at that drive.
        const double lufs = *master.lufs + plan->outputGainDb, peak = *master.truePeak + plan->outputGainDb;
        landed = aim.lands (lufs, peak, plan->outputGainDb);
        EXPECT_TRUE (landed) << "a drive already read must land";
        EXPECT_NEAR (lufs, c.target, settings.toleranceLu);
        if (c.ceiling.has_value())
        {
            EXPECT_LE (peak, *c.ceiling);
        }
        EXPECT_GE (plan->step, 0);
        EXPECT_LE (plan->step, settings.steps);
        if (! landed)
            break;
    }
    std::cout << c.name << ": " << (landed ? "landed" : "handed over") << " after " << renders << " renders" << std::endl;
    EXPECT_EQ (landed, c.lands);
}

INSTANTIATE_TEST_SUITE_P (
    Curves, GainAimCurves,
    ::testing::Values (
        // The clipper idle all the way: the output gain alone would do, the Input Gain does it.
        AimCase { "Linear", { -30.0, 10.0 }, -20.0, std::nullopt, true },
        AimCase { "LinearUnderACeiling", { -30.0, 10.0 }, -14.0, -1.0, true },
        // Off the Input Gain's steps, far under the ceiling: the output gain turns the master down
        // by a few hundredths, which is no harder drive than the target needs.
        AimCase { "LinearFarUnderACeilingOffTheSteps", { -30.06, 3.0 }, -14.0, -1.0, true },
        // The demo's levels: loud and turned down, or quiet and driven into the clipper.
        AimCase { "LoudIntoTheKnee", { -5.0, 14.6 }, -14.0, -1.0, true },
        AimCase { "QuietIntoTheKnee", { -19.0, 14.6 }, -14.0, -1.0, true },
        AimCase { "HarderKneeThanGuessed", { -19.0, 14.6, 3.0 }, -14.0, -1.0, true },
        // A knee this soft needs 12 dB of drive past full scale, further than five aimed renders
        // walk from the guess: the range's search takes over.
        AimCase { "SofterKneeThanGuessed", { -19.0, 14.6, 0.3 }, -14.0, -1.0, false },
        // A source louder than the range brings down: a pre-gain below zero.
        AimCase { "OverTheRange", { 0.15, 14.6 }, -30.0, -2.0, true },
        // The loudness falls again past +2 dB of drive; the target lies over its crest.
        AimCase { "OverTheCrest", { -5.0, 14.6, 1.0, 0.5, 2.0 }, -4.0, std::nullopt, false },
        // The ceiling allows -12.8 LUFS at best on this crest.
        AimCase { "OutOfReachUnderTheCeiling", { -5.0, 14.6 }, -8.0, -1.0, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (GainAimSilence, LeadsNowhere)
{
    GainAim aim ({}, {});
    aim.add ({ 0.0, 240, std::nullopt, std::nullopt });
    EXPECT_FALSE (aim.next().has_value());
}

// Under a ceiling lowered for a codec, a refusal says which ceiling that is and why, not a figure
// the user never set.
TEST (TargetSearchRefusal, NamesACeilingLoweredForACodec)
{
    TargetSearch search;
    search.targetLufs = -12.0;
    search.ceilingDbtp = -6.6;
    search.ceilingText = "the master's ceiling lowered to -6.6 dBTP so that the 256 kbps AAC decode stays under -1.0 dBTP";
    try
    {
        search.run ([&] (int step, std::optional<double>* inputLufs)
        {
            if (inputLufs != nullptr)
                *inputLufs = -20.0;
            return ceilinged (search.gainAt (step));
        });
        FAIL() << "no refusal";
    }
    catch (const TargetOutOfReach& e)
    {
        EXPECT_NE (std::string (e.what()).find ("out of reach under the master's ceiling lowered to -6.6 dBTP so that the 256 kbps AAC"
                                                " decode stays under -1.0 dBTP: input gains"), std::string::npos) << e.what();
    }
}
