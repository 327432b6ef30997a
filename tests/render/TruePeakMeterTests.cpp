// The render's true-peak meter against libebur128's and against a band-limited reconstruction at
// 16x: it must read as libebur128 does where that filter is accurate (tones, the EBU cases) and no
// lower, and close to the reconstruction, on clipped material, where libebur128's short x4 filter
// reads low.
#include "TruePeakReference.h"
#include "measure/TruePeakMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
    constexpr double rate = 48000.0;
    constexpr double pi = juce::MathConstants<double>::pi;

    using Signal = std::vector<float>; // one channel, played on both

    double decibels (double linear) { return 20.0 * std::log10 (linear); }

    double libebur128TruePeak (const Signal& s) { return true_peak_reference::libebur128 (s, s, rate); }
    double reconstructedPeak (const Signal& s) { return true_peak_reference::reconstructed (s, s); }

    double meterTruePeak (const Signal& s, int chunk = 512)
    {
        TruePeakMeter meter (rate);
        for (size_t at = 0; at < s.size(); at += (size_t) chunk)
        {
            const int n = (int) std::min ((size_t) chunk, s.size() - at);
            meter.add (s.data() + at, s.data() + at, n);
        }
        return meter.truePeak();
    }

    // A tone faded in and out over 50 ms: a tone that starts with a jump would ring above its crests.
    Signal tone (double hz, double phaseDegrees, double amplitude, double seconds = 0.5)
    {
        const int length = (int) (seconds * rate), fade = (int) (0.05 * rate);
        Signal s ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            const double edge = std::min (1.0, (double) std::min (i, length - 1 - i) / fade);
            s[(size_t) i] = (float) ((0.5 - 0.5 * std::cos (pi * edge)) * amplitude
                                     * std::sin (2.0 * pi * hz * i / rate + phaseDegrees * pi / 180.0));
        }
        return s;
    }

    // What a clipper leaves: a signal driven over full scale and cut off there.
    Signal clipped (const Signal& s, double driveDb)
    {
        const auto drive = (float) std::pow (10.0, driveDb / 20.0);
        Signal out (s.size());
        for (size_t i = 0; i < s.size(); ++i)
            out[i] = juce::jlimit (-1.0f, 1.0f, s[i] * drive);
        return out;
    }

    Signal programme (double seconds = 0.5)
    {
        const int length = (int) (seconds * rate);
        Signal s ((size_t) length);
        juce::Random random (11);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate, beat = std::fmod (t, 0.25);
            const double kick = std::sin (2.0 * pi * 60.0 * beat) * std::exp (-beat / 0.06);
            const double hat = (random.nextDouble() * 2.0 - 1.0) * std::exp (-std::fmod (t, 0.0625) / 0.01);
            s[(size_t) i] = (float) (0.5 * kick + 0.3 * std::sin (2.0 * pi * 3150.0 * t) + 0.3 * hat);
        }
        return s;
    }
}

struct BandLimitedCase
{
    const char* name;
    Signal signal;
};

class TruePeakBandLimited : public ::testing::TestWithParam<BandLimitedCase> {};

TEST_P (TruePeakBandLimited, AgreesWithLibebur128WithinFiveHundredths)
{
    const auto& s = GetParam().signal;
    const double ours = decibels (meterTruePeak (s)), theirs = decibels (libebur128TruePeak (s));
    EXPECT_NEAR (ours, theirs, 0.05);
    // Blocks of any size give the same reading.
    EXPECT_EQ (meterTruePeak (s, 512), meterTruePeak (s, 77));
}

INSTANTIATE_TEST_SUITE_P (
    Tones, TruePeakBandLimited,
    ::testing::Values (BandLimitedCase { "Sine1k", tone (1000.0, 0.0, 0.5) },
                       BandLimitedCase { "Sine997At30Degrees", tone (997.0, 30.0, 0.9) },
                       BandLimitedCase { "Sine5k", tone (5000.0, 17.0, 0.7) },
                       // EBU Tech 3341's true-peak tones at -6.02 dBFS whose samples miss their crests.
                       BandLimitedCase { "QuarterRate45Degrees", tone (rate / 4.0, 45.0, 0.5) },
                       BandLimitedCase { "SixthRate60Degrees", tone (rate / 6.0, 60.0, 0.5) },
                       BandLimitedCase { "EighthRate67Degrees", tone (rate / 8.0, 67.5, 0.5) }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class TruePeakClipped : public ::testing::TestWithParam<BandLimitedCase> {};

TEST_P (TruePeakClipped, ReadsNoLowerThanLibebur128AndCloseToTheReconstruction)
{
    const auto& s = GetParam().signal;
    const double ours = decibels (meterTruePeak (s)), theirs = decibels (libebur128TruePeak (s));
    const double reconstructed = decibels (reconstructedPeak (s));
    std::cout << GetParam().name << ": meter " << ours << " dBTP, libebur128 " << theirs << ", 16x " << reconstructed << std::endl;
    EXPECT_GE (ours, theirs - 0.001);
    EXPECT_NEAR (ours, reconstructed, 0.2);
}

INSTANTIATE_TEST_SUITE_P (
    Material, TruePeakClipped,
    ::testing::Values (BandLimitedCase { "SineDriven12dB", clipped (tone (997.0, 0.0, 1.0), 12.0) },
                       BandLimitedCase { "HighSineDriven6dB", clipped (tone (7000.0, 10.0, 1.0), 6.0) },
                       BandLimitedCase { "ProgrammeDriven6dB", clipped (programme(), 6.0) },
                       BandLimitedCase { "ProgrammeDriven18dB", clipped (programme(), 18.0) }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
