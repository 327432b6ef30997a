// The render's true-peak meter against the ideal band-limited waveform (FFT interpolation) at
// every sample rate the command accepts, on tones, on clipped programme and on material rich in
// content near the Nyquist frequency; against libebur128 where the two must agree; and the same
// reading whatever the block sizes and whichever build of its kernels runs.
#include "TruePeakReference.h"
#include "common/SimdLevel.h"
#include "measure/TruePeakMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    using Signal = std::vector<float>; // one channel, played on both

    double decibels (double linear) { return 20.0 * std::log10 (linear); }

    double meterTruePeak (const Signal& s, int chunk = 512)
    {
        TruePeakMeter meter;
        for (size_t at = 0; at < s.size(); at += (size_t) chunk)
        {
            const int n = (int) std::min ((size_t) chunk, s.size() - at);
            meter.add (s.data() + at, s.data() + at, n);
        }
        return meter.truePeak();
    }

    // A tone faded in and out over 20 ms: a tone that starts with a jump would ring above its crests.
    Signal tone (double rate, double hz, double phaseDegrees, double amplitude, double seconds = 0.25)
    {
        const int length = (int) (seconds * rate), fade = (int) (0.02 * rate);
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

    // Kick, a tone and hi-hat noise bursts, the bursts as bright as the rate allows.
    Signal programme (double rate, double seconds = 0.25)
    {
        const int length = (int) (seconds * rate);
        Signal s ((size_t) length);
        juce::Random random (11);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate, beat = std::fmod (t, 0.125);
            const double kick = std::sin (2.0 * pi * 60.0 * beat) * std::exp (-beat / 0.03);
            const double hat = (random.nextDouble() * 2.0 - 1.0) * std::exp (-std::fmod (t, 0.0625) / 0.01);
            s[(size_t) i] = (float) (0.5 * kick + 0.3 * std::sin (2.0 * pi * 3150.0 * t) + 0.3 * hat);
        }
        return s;
    }

    // Noise holding only frequencies between `low` and `high` (shares of the rate), peaking at `peak`.
    Signal bandNoise (double rate, double low, double high, double peak, double seconds = 0.25)
    {
        const int length = (int) (seconds * rate);
        juce::Random random (5);
        // A sum of many sines at random phases within the band: band-limited by construction.
        std::vector<double> sum ((size_t) length, 0.0);
        for (int k = 0; k < 200; ++k)
        {
            const double hz = rate * (low + (high - low) * random.nextDouble());
            const double phase = 2.0 * pi * random.nextDouble();
            for (int i = 0; i < length; ++i)
                sum[(size_t) i] += std::sin (2.0 * pi * hz * i / rate + phase);
        }
        double largest = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double edge = std::min (1.0, (double) std::min (i, length - 1 - i) / (0.01 * rate));
            sum[(size_t) i] *= 0.5 - 0.5 * std::cos (pi * edge);
            largest = std::max (largest, std::abs (sum[(size_t) i]));
        }
        Signal s ((size_t) length);
        for (int i = 0; i < length; ++i)
            s[(size_t) i] = (float) (sum[(size_t) i] / largest * peak);
        return s;
    }

    Signal whiteNoise (double rate, double level, double seconds = 0.25)
    {
        Signal s ((size_t) (seconds * rate));
        juce::Random random (3);
        for (auto& v : s)
            v = (float) (level * (random.nextDouble() * 2.0 - 1.0));
        return s;
    }

    struct Material
    {
        const char* name;
        std::function<Signal (double rate)> make;
    };

    const Material materials[] = {
        // The tones of the broadcast true-peak tests, at -6.02 dBFS: the crest is the amplitude.
        { "Tone997", [] (double r) { return tone (r, 997.0, 0.0, 0.5); } },
        { "ToneQuarterRate45Degrees", [] (double r) { return tone (r, r / 4.0, 45.0, 0.5); } },
        { "ToneSixthRate60Degrees", [] (double r) { return tone (r, r / 6.0, 60.0, 0.5); } },
        { "ToneHigh", [] (double r) { return tone (r, r * 0.45, 20.0, 0.5); } },
        // Clipped programme, as the clipper leaves it without oversampling.
        { "ProgrammeDriven6dB", [] (double r) { return clipped (programme (r), 6.0); } },
        { "ProgrammeDriven18dB", [] (double r) { return clipped (programme (r), 18.0); } },
        // Rich in content near Nyquist: a band up to 0.47 of the rate, alone and clipped, and
        // clipped white noise, whose corners fill the spectrum up to the Nyquist frequency.
        { "BandNearNyquist", [] (double r) { return bandNoise (r, 0.40, 0.47, 0.9); } },
        { "BandNearNyquistDriven6dB", [] (double r) { return clipped (bandNoise (r, 0.40, 0.47, 1.0), 6.0); } },
        { "WhiteNoiseDriven10dB", [] (double r) { return clipped (whiteNoise (r, 0.5), 10.0); } },
    };

    const double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };

    struct Case
    {
        double rate;
        const Material* material;
    };

    std::vector<Case> everyCase()
    {
        std::vector<Case> cases;
        for (const auto rate : rates)
            for (const auto& m : materials)
                cases.push_back ({ rate, &m });
        return cases;
    }
}

class TruePeakAtEveryRate : public ::testing::TestWithParam<Case> {};

TEST_P (TruePeakAtEveryRate, WithinATenthOfADecibelOfTheIdealWaveform)
{
    const auto signal = GetParam().material->make (GetParam().rate);
    const double ours = decibels (meterTruePeak (signal));
    const double ideal = decibels (true_peak_reference::interpolated (signal, signal));
    std::cout << GetParam().material->name << " at " << GetParam().rate << " Hz: meter " << ours << " dBTP, ideal " << ideal
              << ", libebur128 " << decibels (true_peak_reference::libebur128 (signal, signal, GetParam().rate)) << std::endl;
    EXPECT_NEAR (ours, ideal, 0.1);
}

INSTANTIATE_TEST_SUITE_P (
    Materials, TruePeakAtEveryRate, ::testing::ValuesIn (everyCase()),
    [] (const auto& testInfo) { return std::string (testInfo.param.material->name) + "At" + std::to_string ((int) testInfo.param.rate); });

// The first pass's bound (from its coefficients) against the ideal waveform, on what makes the
// first pass read low: tones and a lone burst near 0.45 of the rate, the top of the band the bound
// holds for, with the crest between two samples; a clipped square-ish wave; an over between two
// full-scale samples; a clipped noise burst in silence. The first pass's reading times the bound
// reaches the true peak (so that no crest the bound spares could have been the loudest), and the
// meter reads the true peak within a tenth of a decibel.
namespace
{
    // A burst of `cycles` periods of a tone at `share` of the rate under a Hann window, its middle
    // crest `offset` samples after a sample.
    Signal burst (double rate, double share, double cycles, double offset)
    {
        const int length = (int) std::ceil (cycles / share), start = 200;
        Signal s ((size_t) (length + 2 * start), 0.0f);
        const double middle = start + length / 2 + offset;
        for (int i = 0; i < length; ++i)
        {
            const int n = start + i;
            const double window = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / length);
            s[(size_t) n] = (float) (0.8 * window * std::cos (2.0 * pi * share * (n - middle)));
        }
        juce::ignoreUnused (rate);
        return s;
    }

    const Material boundMaterials[] = {
        { "ToneAt045", [] (double r) { return tone (r, 0.45 * r, 45.0, 0.5); } },
        { "ToneAt040", [] (double r) { return tone (r, 0.40 * r, 10.0, 0.5); } },
        { "BurstAt045HalfSample", [] (double r) { return burst (r, 0.45, 12.0, 0.5); } },
        { "BurstAt044QuarterSample", [] (double r) { return burst (r, 0.44, 20.0, 0.25); } },
        { "ClippedSquare", [] (double r) { return clipped (tone (r, 997.0, 0.0, 0.5), 26.0); } },
        { "OverBetweenTwoSamples", [] (double) { Signal s (3000, 0.0f); s[1500] = s[1501] = 1.0f; return s; } },
        { "ClippedNoiseBurst", [] (double r)
          {
              auto s = clipped (whiteNoise (r, 0.5, 0.02), 10.0);
              s.insert (s.begin(), 4000, 0.0f);
              s.insert (s.end(), 4000, 0.0f);
              return s;
          } },
    };

    std::vector<Case> boundCases()
    {
        std::vector<Case> cases;
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const auto& m : boundMaterials)
                cases.push_back ({ rate, &m });
        return cases;
    }
}

class FirstPassBound : public ::testing::TestWithParam<Case> {};

TEST_P (FirstPassBound, ReachesTheIdealCrestAndTheMeterReadsIt)
{
    const auto signal = GetParam().material->make (GetParam().rate);
    TruePeakMeter meter;
    for (size_t at = 0; at < signal.size(); at += 512)
        meter.add (signal.data() + at, signal.data() + at, (int) std::min ((size_t) 512, signal.size() - at));
    const double ideal = true_peak_reference::interpolated (signal, signal);
    std::cout << GetParam().material->name << " at " << GetParam().rate << " Hz: first pass " << decibels (meter.candidatePeak())
              << " dBTP, meter " << decibels (meter.truePeak()) << ", ideal " << decibels (ideal) << std::endl;
    EXPECT_GE (meter.candidatePeak() * TruePeakMeter::firstPassBound(), ideal)
        << "first pass " << decibels (meter.candidatePeak()) << " dBTP, ideal " << decibels (ideal);
    EXPECT_NEAR (decibels (meter.truePeak()), decibels (ideal), 0.1);
}

// Named so that the suite's run on the x86-64 baseline kernels takes it too.
INSTANTIATE_TEST_SUITE_P (
    TruePeakBound, FirstPassBound, ::testing::ValuesIn (boundCases()),
    [] (const auto& testInfo) { return std::string (testInfo.param.material->name) + "At" + std::to_string ((int) testInfo.param.rate); });

// The bound as its coefficients give it: the first pass reads crests of content up to 0.45 of
// the rate as much as 5.2 dB low, which is what the meter allows for.
TEST (TruePeakMeter, FirstPassBoundFromItsCoefficients)
{
    EXPECT_NEAR (decibels (TruePeakMeter::firstPassBound()), 5.21, 0.02);
}

// The first pass is libebur128's own x4 filter, and reads as libebur128 does where that
// interpolates x4 (below 96 kHz); the figure is the tone's crest, which that short filter
// overshoots by up to 0.06 dB.
TEST (TruePeakMeter, FirstPassReadsAsLibebur128)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double hz : { 997.0, rate / 4.0, rate / 6.0, rate / 8.0 })
        {
            const auto s = tone (rate, hz, 67.5, 0.5);
            TruePeakMeter meter;
            meter.add (s.data(), s.data(), (int) s.size());
            const double theirs = decibels (true_peak_reference::libebur128 (s, s, rate));
            EXPECT_NEAR (decibels (meter.candidatePeak()), theirs, 0.01) << hz << " Hz at " << rate;
            EXPECT_NEAR (decibels (meter.truePeak()), decibels (0.5), 0.005) << hz << " Hz at " << rate;
        }
}

TEST (TruePeakMeter, SameReadingForAnyBlockSizes)
{
    for (const auto& s : { clipped (programme (48000.0), 12.0), clipped (whiteNoise (96000.0, 0.5), 10.0) })
    {
        const double whole = meterTruePeak (s, (int) s.size());
        for (const int chunk : { 1, 7, 77, 512, 4096 })
            EXPECT_EQ (meterTruePeak (s, chunk), whole) << chunk;
    }
}

TEST (TruePeakMeter, SilenceAndLoneSamples)
{
    EXPECT_EQ (meterTruePeak (Signal (1000, 0.0f)), 0.0);
    EXPECT_EQ (TruePeakMeter().truePeak(), 0.0);

    // One full-scale sample in silence is a sinc: its crest is the sample itself. Two of opposite
    // signs side by side ring over it by a known amount (the ideal waveform's own crest).
    Signal impulse (2000, 0.0f);
    impulse[1000] = 1.0f;
    EXPECT_NEAR (decibels (meterTruePeak (impulse)), 0.0, 0.01);
    Signal doublet = impulse;
    doublet[1001] = -1.0f;
    EXPECT_NEAR (decibels (meterTruePeak (doublet)), decibels (true_peak_reference::interpolated (doublet, doublet)), 0.1);

    // At the very start and end of a file: silence before and after, as the ideal waveform has.
    Signal edges (600, 0.0f);
    edges[0] = 1.0f, edges[1] = -1.0f, edges[598] = 0.9f, edges[599] = -0.9f;
    EXPECT_NEAR (decibels (meterTruePeak (edges)), decibels (true_peak_reference::interpolated (edges, edges)), 0.1);
}

// SORVANDILUMETRIX_NO_AVX2 keeps the kernels on the x86-64 baseline, and both builds read alike:
// the suite runs these tests once more with it set.
TEST (TruePeakMeter, BuildsAgreeAndTheEnvironmentChoosesOne)
{
    const char* off = std::getenv ("SORVANDILUMETRIX_NO_AVX2");
    if (off != nullptr && *off != '\0' && std::string (off) != "0")
    {
        EXPECT_EQ (widestSimd(), SimdLevel::sse2);
    }
    ::setenv ("SORVANDILUMETRIX_NO_AVX2", "1", 1);
    EXPECT_EQ (simdLevelFromEnvironment(), SimdLevel::sse2);
    ::setenv ("SORVANDILUMETRIX_NO_AVX2", "0", 1);
    EXPECT_EQ (simdLevelFromEnvironment() == SimdLevel::sse2, ! __builtin_cpu_supports ("avx2"));
    if (off != nullptr)
        ::setenv ("SORVANDILUMETRIX_NO_AVX2", off, 1);
    else
        ::unsetenv ("SORVANDILUMETRIX_NO_AVX2");
}
