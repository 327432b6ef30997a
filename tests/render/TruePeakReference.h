#pragma once

// What the render's true peak is checked against: libebur128's own meter, and the ideal
// band-limited waveform of the samples, rebuilt by FFT (periodic sinc) interpolation with a long
// stretch of silence before and after, as a file has.
#include <juce_core/juce_core.h>

#include <ebur128.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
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

    // The largest magnitude of one channel's band-limited waveform: its spectrum (the samples
    // between at least 4096 zeros on either side) zero-padded to 32 times the length and
    // transformed back, so the waveform is known every 1/32 of a sample; the loudest of those
    // points is then placed between its neighbours by a parabola. Content at the Nyquist
    // frequency itself is split between its two images, as the sinc splits it.
    inline double interpolatedChannel (const std::vector<float>& samples)
    {
        constexpr int up = 32, silence = 4096;
        size_t n = 1;
        while (n < samples.size() + 2 * silence)
            n *= 2;
        const size_t m = n * up;

        struct Free { void operator() (void* p) const { fftw_free (p); } };
        std::unique_ptr<double, Free> time (fftw_alloc_real (m));
        std::unique_ptr<fftw_complex, Free> spectrum (fftw_alloc_complex (m / 2 + 1));
        std::fill (time.get(), time.get() + m, 0.0);
        for (size_t i = 0; i < samples.size(); ++i)
            time.get()[silence + i] = samples[i];

        // Forward over the first n values, back over all m: FFTW's plans work in place on these arrays.
        auto* forward = fftw_plan_dft_r2c_1d ((int) n, time.get(), spectrum.get(), FFTW_ESTIMATE);
        fftw_execute (forward);
        fftw_destroy_plan (forward);
        auto* bins = reinterpret_cast<std::complex<double>*> (spectrum.get());
        bins[n / 2] *= 0.5;
        std::fill (bins + n / 2 + 1, bins + m / 2 + 1, std::complex<double> (0.0));
        auto* backward = fftw_plan_dft_c2r_1d ((int) m, spectrum.get(), time.get(), FFTW_ESTIMATE);
        fftw_execute (backward);
        fftw_destroy_plan (backward);

        const double* y = time.get();
        size_t best = 0;
        for (size_t i = 1; i < m; ++i)
            if (std::abs (y[i]) > std::abs (y[best]))
                best = i;
        const double b = std::abs (y[best]) / (double) n;
        if (best == 0 || best + 1 >= m)
            return b;
        const double a = std::abs (y[best - 1]) / (double) n, c = std::abs (y[best + 1]) / (double) n;
        const double bend = a - 2.0 * b + c;
        return bend < 0.0 ? b - (a - c) * (a - c) / (8.0 * bend) : b;
    }

    // Linear, the louder channel; silence before and after.
    inline double interpolated (const std::vector<float>& left, const std::vector<float>& right)
    {
        return std::max (interpolatedChannel (left), interpolatedChannel (right));
    }
}
