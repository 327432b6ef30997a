// The lowering of the ceiling that keeps every decoded stream under it, tried on known curves of
// the loudest decoded peak against the lowering: decibel for decibel, steeper, jumping as
// libavcodec's AAC encoder does on dense material, never under, and under from the start.
#include "search/DecodedCeiling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
    constexpr double ceilingDbtp = -1.0;

    struct Curve
    {
        const char* name;
        std::function<double (double lowering)> peak;
        int triesAtMost;
        double bestAtLeast;  // the best try lands this close under the ceiling (or lower: nothing under)
        bool under = true;
    };

    void PrintTo (const Curve& c, std::ostream* os) { *os << c.name; }
}

class DecodedCeilingCurves : public ::testing::TestWithParam<Curve> {};

TEST_P (DecodedCeilingCurves, KeepsTheLoudestTryUnderTheCeiling)
{
    const auto& c = GetParam();
    DecodedCeiling decoded (ceilingDbtp);
    std::optional<double> best;
    int tries = 0;
    do
    {
        const double lowering = decoded.lowering();
        EXPECT_GE (lowering, 0.0);
        const double peak = c.peak (lowering);
        ++tries;
        if (decoded.record (peak))
            best = peak;
    } while (! decoded.done());

    EXPECT_LE (tries, c.triesAtMost);
    EXPECT_LE (tries, DecodedCeiling::maximumTries);
    EXPECT_EQ (decoded.foundUnder(), c.under);
    EXPECT_EQ (best.has_value(), c.under);
    if (best.has_value())
    {
        EXPECT_LE (*best, ceilingDbtp);
        EXPECT_GE (*best, c.bestAtLeast);
    }
    else
        EXPECT_TRUE (decoded.lowestOver().has_value());
}

INSTANTIATE_TEST_SUITE_P (
    Curves, DecodedCeilingCurves,
    ::testing::Values (
        Curve { "UnderFromTheStart", [] (double l) { return -3.0 - l; }, 1, -3.0 },
        Curve { "DecibelForDecibel", [] (double l) { return 0.5 - l; }, 2, -1.1 },
        Curve { "Steeper", [] (double l) { return 0.5 - 2.0 * l; }, 3, -1.1 },
        Curve { "Shallower", [] (double l) { return 0.5 - 0.6 * l; }, 4, -1.5 },
        // Over by 4.6 dB, then jumping about by a decibel from one lowering to the next.
        Curve { "Jumping", [] (double l) { return 3.6 - 1.1 * l + 0.9 * std::sin (7.0 * l); }, 6, -3.0 },
        // The AAC encoder on the demo at 44.1 kHz: a decibel and more over, jumping by three.
        Curve { "JumpingByDecibels", [] (double l) { return 0.77 - 1.0 * l + 3.0 * (std::fmod (l * 7.3, 1.0) > 0.6); }, 6, -6.0 },
        Curve { "NeverUnder", [] (double) { return 2.0; }, 6, 0.0, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
