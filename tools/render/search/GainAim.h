#pragma once

#include <optional>
#include <vector>

// Aims one file's gains at a loudness target (under a true-peak ceiling) in few renders, the first
// from the source's own figures alone. The output gain and the ceiling act after the plug-in
// and are linear; only the drive into it is not, and the loudness and true peak are smooth in it
// until the clipper works hard. So every render's master (before the output gain) is one point of
// both curves; between the points, and down to where the source's own peaks reach full scale (the
// clipper idle below), the curves are taken as straight; and the next render goes where they say
// the target lies, with the output gain that lands it there. A render at a drive already read
// lands for certain wherever the output gain can make up the difference: down by a little (the
// fine adjustment of the plug-in's 0.1 dB steps), or up while the ceiling still holds.
//
// The drive is the gain before the plug-in (the pre-gain, whole decibels, moved only where the
// Input Gain range cannot reach) plus the plug-in's Input Gain, on its steps.
class GainAim
{
public:
    struct Settings
    {
        double targetLufs = -14.0;
        double toleranceLu = 0.1;
        std::optional<double> ceilingDbtp;
        double ceilingMarginDb = 0.0;  // what the output stage keeps under the ceiling (rounding, dither)
        double minimumDb = -24.0, stepDb = 0.1;
        int steps = 480;               // the Input Gain's steps: minimumDb + step * stepDb
        double trimDb = 0.5;           // how far the output gain may turn a master down past the ceiling's cut
    };

    // The source as measured, for the straight line below the clipper.
    struct Source
    {
        std::optional<double> lufs, samplePeakDbfs, truePeakDbtp;
    };

    // A render's master before the output gain.
    struct Reading
    {
        double preGainDb = 0.0;
        int step = 0;
        std::optional<double> lufs, truePeakDbtp;
    };

    struct Plan
    {
        double preGainDb = 0.0;
        int step = 0;
        double outputGainDb = 0.0;
        bool known = false; // at a drive already read: it lands
    };

    GainAim (const Settings& settings, const Source& source);

    // A target or ceiling moved (for a codec): the readings stay.
    void retarget (double targetLufs, std::optional<double> ceilingDbtp);
    void add (const Reading& reading);

    // The next render to make (known: at a drive already read, one that lands with its output
    // gain); empty where the readings lead nowhere (a target the curves say is out of reach, a
    // drive already tried): another search must decide.
    std::optional<Plan> next() const;

    // Whether a master written with a plan's output gain (its loudness and true peak as written)
    // meets the target within most of the tolerance and holds the ceiling.
    bool lands (const std::optional<double>& lufs, const std::optional<double>& truePeakDbtp, double outputGainDb) const;

    double driveOf (double preGainDb, int step) const { return preGainDb + settings.minimumDb + step * settings.stepDb; }

private:
    struct Point
    {
        double drive, lufs, truePeak;
        bool real;
    };

    std::vector<Point> points() const;   // by drive, the line below the clipper among them
    // The loudness and true peak the points give at a drive.
    std::pair<double, double> predict (const std::vector<Point>& p, double drive) const;
    // The output gain that lands a master of these figures, or empty where none within reach does.
    std::optional<double> landingGain (double lufs, double truePeak, double safetyDb) const;
    double ceilingCut (double truePeak) const;

    Settings settings;
    Source source;
    std::vector<Reading> readings;
};
