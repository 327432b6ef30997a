#include "search/GainAim.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
    // A reading this close to the source's own loudness plus the drive has the clipper idle.
    constexpr double idleLu = 0.1;

    // Past the last reading, where nothing says how hard the clipper works: the loudness rises by
    // less than the drive, the true peak by less again (the clipper holds it). The true peak never
    // rises faster than this past a master the clipper has touched.
    constexpr double guessedLoudnessRise = 0.7, guessedPeakRise = 0.3;

    // What the clipper takes from the loudness and the true peak, in dB, at a drive x dB past the
    // point where the source's peaks reach full scale: about 0.002 x^3 and 0.05 x^2 on dense
    // material. Only a first guess, where no master read yet shows the clipper at work.
    constexpr double guessedLoudnessBite = 0.002, guessedPeakBite = 0.05;

    // How much more a predicted true peak may turn out than the line says, before the output gain
    // under the ceiling is chosen from it.
    constexpr double predictedPeakSafetyDb = 0.1;

    // Below this rise in loudness per decibel of drive at an end of the Input Gain range, the
    // plug-in or the ceiling holds the loudness there: a pre-gain would not help.
    constexpr double smallestUsefulRise = 0.5;

    // A render aimed at the target is kept within this share of the tolerance: the rest leaves
    // room for another meter reading the file a little differently.
    constexpr double keptWithinShare = 0.8;

    // A pre-gain puts the aimed drive this far inside the Input Gain range.
    constexpr double preGainMarginDb = 3.0;

    // How far beyond the Input Gain range a pre-gain may move the drive.
    constexpr double farthestPreGainDb = 72.0;
}

GainAim::GainAim (const Settings& s, const Source& src) : settings (s), source (src) {}

void GainAim::retarget (double targetLufs, std::optional<double> ceilingDbtp)
{
    settings.targetLufs = targetLufs;
    settings.ceilingDbtp = ceilingDbtp;
}

void GainAim::add (const Reading& reading)
{
    // A drive read again (the file written at it) says nothing new, and two points at one drive
    // would be no line.
    for (const auto& r : readings)
        if (juce::exactlyEqual (r.preGainDb, reading.preGainDb) && r.step == reading.step)
            return;
    readings.push_back (reading);
}

double GainAim::ceilingCut (double truePeak) const
{
    return settings.ceilingDbtp.has_value() ? std::min (0.0, *settings.ceilingDbtp - settings.ceilingMarginDb - truePeak) : 0.0;
}

std::vector<GainAim::Point> GainAim::points() const
{
    std::vector<Point> p;
    for (const auto& r : readings)
        if (r.lufs.has_value())
            p.push_back ({ driveOf (r.preGainDb, r.step), *r.lufs, r.truePeakDbtp.value_or (*r.lufs), true });
    std::sort (p.begin(), p.end(), [] (const Point& a, const Point& b) { return a.drive < b.drive; });

    // Where the source's own peaks reach full scale, the clipper starts: below, the plug-in passes
    // the source as it is, at the drive's gain.
    if (source.lufs.has_value() && source.samplePeakDbfs.has_value() && source.truePeakDbtp.has_value())
    {
        const double onset = -*source.samplePeakDbfs;
        bool consistent = true;
        for (const auto& x : p)
        {
            if (std::abs (x.drive - onset) < 0.3)
                consistent = false; // read there already
            if (x.drive < onset && std::abs (x.lufs - (*source.lufs + x.drive)) > idleLu)
                consistent = false; // the plug-in is not idle below it: no line to draw
        }
        if (consistent)
        {
            p.push_back ({ onset, *source.lufs + onset, *source.truePeakDbtp + onset, false });
            std::sort (p.begin(), p.end(), [] (const Point& a, const Point& b) { return a.drive < b.drive; });
        }
    }
    return p;
}

std::pair<double, double> GainAim::predict (const std::vector<Point>& p, double drive) const
{
    // Without the source's figures (or between masters alone), straight lines through the points.
    const bool fromSource = source.lufs.has_value() && source.truePeakDbtp.has_value();
    if (! fromSource)
    {
        const auto& first = p.front();
        if (p.size() == 1 || drive <= first.drive)
            return { first.lufs + (drive - first.drive), first.truePeak + (drive - first.drive) };
        auto above = std::upper_bound (p.begin(), p.end(), drive, [] (double d, const Point& x) { return d < x.drive; });
        if (above == p.end())
            above = std::prev (p.end());
        const auto below = std::prev (above);
        const double t = (drive - below->drive) / (above->drive - below->drive);
        return { below->lufs + t * (above->lufs - below->lufs), below->truePeak + t * (above->truePeak - below->truePeak) };
    }

    // What the clipper takes away: the source at the drive's gain, less the master. It grows from
    // nothing where the source's peaks reach full scale, slowly at first (only the highest peaks
    // clip), the loudness's as about the cube of the drive beyond that point, the true peak's as
    // about the square; between two masters that both lose something, along a straight line.
    struct Loss
    {
        double drive, lufs, peak;
    };
    std::vector<Loss> losses;
    for (const auto& x : p)
        losses.push_back ({ x.drive, std::max (0.0, *source.lufs + x.drive - x.lufs), std::max (0.0, *source.truePeakDbtp + x.drive - x.truePeak) });

    constexpr double lufsPower = 3.0, peakPower = 2.0;
    auto between = [] (double from, double to, double t, double power) { return from < 1.0e-3 ? to * std::pow (t, power) : from + t * (to - from); };
    auto slopeAtEnd = [] (double from, double to, double span, double power) { return (from < 1.0e-3 ? power : 1.0) * (to - from) / span; };

    double lossLufs = 0.0, lossPeak = 0.0;
    if (drive <= losses.front().drive)
    {
        // Below every point the clipper takes less, down to nothing.
        const auto& first = losses.front();
        if (losses.size() >= 2 && first.lufs > 1.0e-3)
        {
            const auto& second = losses[1];
            const double span = second.drive - first.drive;
            lossLufs = std::max (0.0, first.lufs - (second.lufs - first.lufs) / span * (first.drive - drive));
            lossPeak = std::max (0.0, first.peak - (second.peak - first.peak) / span * (first.drive - drive));
        }
    }
    else if (drive >= losses.back().drive)
    {
        const auto& last = losses.back();
        if (last.lufs <= 1.0e-3)
        {
            // Nothing clipped yet: the clipper's usual bite beyond the point where the peaks reach
            // full scale.
            const double beyond = drive - std::max (last.drive, -source.samplePeakDbfs.value_or (-last.drive));
            if (beyond > 0.0)
            {
                lossLufs = guessedLoudnessBite * beyond * beyond * beyond;
                lossPeak = guessedPeakBite * beyond * beyond;
            }
            lossLufs = std::min (lossLufs, (1.0 - guessedLoudnessRise) * std::max (0.0, beyond));
            lossPeak = std::min (lossPeak, (1.0 - guessedPeakRise) * std::max (0.0, beyond));
            return { *source.lufs + drive - lossLufs, *source.truePeakDbtp + drive - lossPeak };
        }
        double lufsSlope = 1.0 - guessedLoudnessRise, peakSlope = 1.0 - guessedPeakRise;
        if (losses.size() >= 2)
        {
            const auto& before = losses[losses.size() - 2];
            const double span = last.drive - before.drive;
            if (last.lufs > 1.0e-3)
            {
                lufsSlope = slopeAtEnd (before.lufs, last.lufs, span, lufsPower);
                peakSlope = slopeAtEnd (before.peak, last.peak, span, peakPower);
            }
        }
        // The loudness and the true peak never fall as the drive rises, and the clipper holds the
        // peaks at least as hard as it held them.
        lufsSlope = std::clamp (lufsSlope, 0.0, 1.0);
        peakSlope = std::clamp (peakSlope, 1.0 - guessedPeakRise, 1.0);
        lossLufs = last.lufs + lufsSlope * (drive - last.drive);
        lossPeak = last.peak + peakSlope * (drive - last.drive);
    }
    else
    {
        const auto above = std::upper_bound (losses.begin(), losses.end(), drive, [] (double d, const Loss& x) { return d < x.drive; });
        const auto below = std::prev (above);
        const double t = (drive - below->drive) / (above->drive - below->drive);
        lossLufs = between (below->lufs, above->lufs, t, lufsPower);
        lossPeak = between (below->peak, above->peak, t, peakPower);
    }
    return { *source.lufs + drive - lossLufs, *source.truePeakDbtp + drive - lossPeak };
}

std::optional<double> GainAim::landingGain (double lufs, double truePeak, double safetyDb) const
{
    const double halfTolerance = 0.5 * settings.toleranceLu;
    const double wanted = settings.targetLufs - lufs;
    if (! settings.ceilingDbtp.has_value())
        return std::abs (wanted) <= halfTolerance ? std::optional<double> (0.0) : std::nullopt;

    const double room = *settings.ceilingDbtp - settings.ceilingMarginDb - truePeak - safetyDb;
    const double cut = std::min (0.0, room);
    const double low = cut - settings.trimDb, high = std::min (room, cut + settings.trimDb);
    if (high < low || wanted < low - halfTolerance || wanted > high + halfTolerance)
        return std::nullopt;
    return std::clamp (wanted, low, high);
}

bool GainAim::lands (const std::optional<double>& lufs, const std::optional<double>& truePeakDbtp, double outputGainDb) const
{
    if (! lufs.has_value() || std::abs (*lufs - settings.targetLufs) > keptWithinShare * settings.toleranceLu)
        return false;
    if (! settings.ceilingDbtp.has_value() || ! truePeakDbtp.has_value())
        return true;
    // Over the ceiling, or turned down further than the ceiling's cut and the fine adjustment:
    // driven harder than the target needs, and turned down after. (A master well under the
    // ceiling may still be turned down a little, as landingGain allows.)
    const double cut = ceilingCut (*truePeakDbtp - outputGainDb);
    return *truePeakDbtp <= *settings.ceilingDbtp && outputGainDb >= cut - settings.trimDb - 0.5 * settings.toleranceLu;
}

std::optional<GainAim::Plan> GainAim::next() const
{
    // Before any render, the source's own figures alone.
    const auto p = points();
    if (p.empty())
        return std::nullopt;

    // A drive already read lands for certain where the output gain can make up the rest: the
    // least drive that does.
    std::optional<Plan> known;
    double knownDrive = HUGE_VAL;
    for (const auto& r : readings)
        if (r.lufs.has_value())
            if (const auto gain = landingGain (*r.lufs, r.truePeakDbtp.value_or (*r.lufs), 0.0))
                if (const double d = driveOf (r.preGainDb, r.step); d < knownDrive)
                {
                    knownDrive = d;
                    known = Plan { r.preGainDb, r.step, *gain, true };
                }
    if (known.has_value())
        return known;

    auto read = [&] (double preGainDb, int step)
    {
        return std::any_of (readings.begin(), readings.end(),
                            [&] (const Reading& r) { return juce::exactlyEqual (r.preGainDb, preGainDb) && r.step == step; });
    };

    // How well a drive's predicted master lands: how far inside the output gain's reach the
    // target lies (the middle is safest), or empty where it lies outside.
    auto score = [&] (double drive) -> std::optional<std::pair<double, double>>
    {
        const auto [lufs, peak] = predict (p, drive);
        const auto gain = landingGain (lufs, peak, predictedPeakSafetyDb);
        if (! gain.has_value())
            return std::nullopt;
        if (! settings.ceilingDbtp.has_value())
            return std::make_pair (std::abs (lufs - settings.targetLufs), *gain);
        const double room = *settings.ceilingDbtp - settings.ceilingMarginDb - peak - predictedPeakSafetyDb;
        const double cut = std::min (0.0, room);
        const double middle = 0.5 * ((cut - settings.trimDb) + std::min (room, cut + settings.trimDb));
        return std::make_pair (std::abs (*gain - middle), *gain);
    };

    auto bestAt = [&] (double preGainDb) -> std::optional<Plan>
    {
        std::optional<Plan> best;
        double bestScore = HUGE_VAL;
        for (int step = 0; step <= settings.steps; ++step)
            if (! read (preGainDb, step))
                if (const auto s = score (driveOf (preGainDb, step)); s.has_value() && s->first < bestScore - 1.0e-9)
                {
                    bestScore = s->first;
                    best = Plan { preGainDb, step, s->second, false };
                }
        return best;
    };

    const double preGain = readings.empty() ? 0.0 : readings.back().preGainDb;
    if (auto plan = bestAt (preGain))
        return plan;

    // Out of the Input Gain range: a pre-gain, where the loudness still moves with the drive at
    // the range's end and the lines reach the target beyond it.
    auto loudness = [&] (double drive)
    {
        const auto [lufs, peak] = predict (p, drive);
        return lufs + ceilingCut (peak);
    };
    const double bottom = driveOf (preGain, 0), top = driveOf (preGain, settings.steps);
    const bool up = loudness (top) < settings.targetLufs;
    const double end = up ? top : bottom, direction = up ? 1.0 : -1.0;
    if ((loudness (end) - loudness (end - direction)) * direction < smallestUsefulRise)
        return std::nullopt;
    for (double beyond = 1.0; beyond <= farthestPreGainDb; beyond += 1.0)
    {
        const double drive = end + direction * beyond;
        if (score (drive).has_value())
        {
            const double moved = preGain + direction * std::ceil (beyond + preGainMarginDb);
            if (auto plan = bestAt (moved))
                return plan;
            return std::nullopt;
        }
    }
    return std::nullopt;
}
