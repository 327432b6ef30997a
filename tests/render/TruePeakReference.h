#pragma once

// What the render's true peak is checked against: libebur128's own meter, and the waveform
// between the samples rebuilt at 16 points per sample from a Kaiser-windowed sinc 64 samples to
// either side, far longer than any meter's filter.
#include <juce_core/juce_core.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace true_peak_reference
{
    // Linear, the louder channel.
    inline double libebur128 (const std::vector<float>& left, const std::vector<float>& right, double rate)
    {
        auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
        std::vector<float> interleaved (left.size() * 2);
        for (size_t i = 0; i < left.size(); ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        ebur128_add_frames_float (state, interleaved.data(), left.size());
        double peak = 0.0, p = 0.0;
        for (unsigned int ch = 0; ch < 2; ++ch)
            if (ebur128_true_peak (state, ch, &p) == EBUR128_SUCCESS)
                peak = std::max (peak, p);
        ebur128_destroy (&state);
        return peak;
    }

    // Linear, the louder channel; silence before and after.
    inline double reconstructed (const std::vector<float>& left, const std::vector<float>& right)
    {
        constexpr int half = 64, factor = 16;
        constexpr double beta = 10.0, pi = juce::MathConstants<double>::pi;
        auto bessel = [] (double x)
        {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 50; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        std::vector<std::vector<double>> kernel (factor, std::vector<double> (2 * half));
        for (int f = 0; f < factor; ++f)
            for (int k = 0; k < 2 * half; ++k)
            {
                const double u = (double) (k - half + 1) - (double) f / factor; // sample minus evaluation time
                const double sinc = std::abs (u) < 1.0e-12 ? 1.0 : std::sin (pi * u) / (pi * u);
                const double r = u / half;
                kernel[(size_t) f][(size_t) k] = std::abs (r) < 1.0 ? sinc * bessel (beta * std::sqrt (1.0 - r * r)) / bessel (beta) : 0.0;
            }
        double peak = 0.0;
        for (const auto* s : { &left, &right })
        {
            const int n = (int) s->size();
            for (int i = -1; i < n; ++i)
                for (int f = 0; f < factor; ++f)
                {
                    double v = 0.0;
                    for (int k = std::max (0, half - 1 - i); k < 2 * half && i + k - half + 1 < n; ++k)
                        v += (*s)[(size_t) (i + k - half + 1)] * kernel[(size_t) f][(size_t) k];
                    peak = std::max (peak, std::abs (v));
                }
        }
        return peak;
    }
}
