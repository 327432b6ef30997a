#include "search/Ceiling.h"

#include <cmath>

double ceiling::outputGainDb (const std::optional<double>& truePeakDbtp, double ceilingDbtp, const OutputFormat& format)
{
    if (! truePeakDbtp.has_value())
        return 0.0; // silence is under every ceiling
    return juce::jmin (0.0, ceilingDbtp - marginDb (ceilingDbtp, format) - *truePeakDbtp);
}

double ceiling::marginDb (double ceilingDbtp, const OutputFormat& format)
{
    // Dither and rounding move a sample by up to 1.5 steps; interpolated between samples, that
    // error can grow by the filter's gain on alternating signs. Four steps cover both; a float
    // file only rounds the product of sample and gain.
    const double step = format.isFloat ? 1.0e-6 : std::ldexp (1.0, 1 - format.bits);
    const double ceilingLinear = std::pow (10.0, ceilingDbtp / 20.0);
    return 20.0 * std::log10 (ceilingLinear / juce::jmax (ceilingLinear * 0.5, ceilingLinear - 4.0 * step));
}
