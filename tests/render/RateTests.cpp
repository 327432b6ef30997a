// --rate: the master converted after the plug-in (libsoxr, very high quality, linear phase), then
// the output gain, the ceiling and the dither at the new rate. Checked on the files as written:
// what lies above the new Nyquist frequency leaves no alias, what lies below passes unchanged, in
// time and in level; the ceiling holds on the converted waveform; batches and albums convert too;
// the input's own rate converts nothing.
#include "RenderTestSupport.h"
#include "TruePeakReference.h"
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <iostream>
#include <memory>

using namespace render_test;

namespace
{
    double decibels (double linear) { return 20.0 * std::log10 (linear); }

    std::vector<float> samplesOf (const juce::AudioBuffer<float>& b, int ch, int start = 0, int length = -1)
    {
        const int n = length < 0 ? b.getNumSamples() - start : length;
        return { b.getReadPointer (ch, start), b.getReadPointer (ch, start) + n };
    }

    double truePeakDbtp (const Audio& a)
    {
        return decibels (true_peak_reference::interpolated (samplesOf (a.samples, 0), samplesOf (a.samples, 1)));
    }

    // The largest level (dBFS of a sine's peak) between `lowHz` and `highHz` in the spectrum of
    // `x`, under a 4-term Blackman-Harris window (side lobes under -92 dB; its scalloping loss,
    // under 1 dB, only lowers the reading).
    double spectrumPeakDbfs (const std::vector<float>& x, double rate, double lowHz, double highHz)
    {
        const auto n = x.size();
        struct Free { void operator() (void* p) const { fftw_free (p); } };
        std::unique_ptr<double, Free> time (fftw_alloc_real (n));
        std::unique_ptr<fftw_complex, Free> spectrum (fftw_alloc_complex (n / 2 + 1));
        double windowSum = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double p = juce::MathConstants<double>::twoPi * (double) i / (double) (n - 1);
            const double w = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2.0 * p) - 0.01168 * std::cos (3.0 * p);
            time.get()[i] = w * x[i];
            windowSum += w;
        }
        auto* plan = fftw_plan_dft_r2c_1d ((int) n, time.get(), spectrum.get(), FFTW_ESTIMATE);
        fftw_execute (plan);
        fftw_destroy_plan (plan);

        double peak = 0.0;
        for (size_t k = 0; k <= n / 2; ++k)
        {
            const double hz = (double) k * rate / (double) n;
            if (hz >= lowHz && hz <= highHz)
                peak = std::max (peak, 2.0 * std::hypot (spectrum.get()[k][0], spectrum.get()[k][1]) / windowSum);
        }
        return peak > 0.0 ? decibels (peak) : -400.0;
    }

    // A sine faded in and out over 50 ms, so that its edges spread nothing across the spectrum.
    juce::AudioBuffer<float> fadedSine (double rate, double hz, float amplitude, double seconds)
    {
        auto b = sine (2, (int) (seconds * rate), rate, hz, amplitude);
        const int fade = (int) (0.05 * rate);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < fade; ++i)
            {
                const auto g = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / fade));
                b.setSample (ch, i, b.getSample (ch, i) * g);
                b.setSample (ch, b.getNumSamples() - 1 - i, b.getSample (ch, b.getNumSamples() - 1 - i) * g);
            }
        return b;
    }

    // The frequency of a sine from its first and last rising zero crossings, each placed between
    // its two samples.
    double zeroCrossingHz (const std::vector<float>& x, double rate)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t i = 1; i < x.size(); ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double t = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    double rms (const std::vector<float>& x)
    {
        double sum = 0.0;
        for (const float v : x)
            sum += (double) v * v;
        return std::sqrt (sum / (double) x.size());
    }
}

//==============================================================================
// A tone above the new Nyquist frequency is taken out, not folded down; one below it comes out at
// its own frequency and level. Faded tones of 1.5 s, at -6 dBFS, where the plug-in (x4 off, below
// full scale) passes the samples unchanged: what the file holds is the converter's doing.
struct ToneCase
{
    const char* name;
    double inputRate, outputRate, hz;
    double aliasHz; // where a folded tone would land; 0 for a tone that passes
};

class RenderRateTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P (RenderRateTone, AliasesNothingAndPassesTheBandUnchanged)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    constexpr float amplitude = 0.5f;
    writeAudio (dir["in.wav"], fadedSine (c.inputRate, c.hz, amplitude, 1.5), c.inputRate, 32);
    const auto rateText = juce::String ((int) c.outputRate).toStdString();
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--float", "--rate", rateText, "--json", dir.path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir["out.wav"]);
    ASSERT_EQ (out.rate, c.outputRate);
    // The middle second, clear of the fades: a whole number of the tone's periods.
    const auto middle = samplesOf (out.samples, 0, (int) (0.25 * c.outputRate), (int) c.outputRate);

    if (c.aliasHz > 0.0)
    {
        const double alias = spectrumPeakDbfs (middle, c.outputRate, c.aliasHz - 50.0, c.aliasHz + 50.0);
        const double anywhere = spectrumPeakDbfs (middle, c.outputRate, 0.0, c.outputRate / 2.0);
        std::cout << c.name << ": " << alias << " dBFS at the alias frequency, " << anywhere << " dBFS at most anywhere" << std::endl;
        EXPECT_LT (alias, -100.0);
        EXPECT_LT (anywhere, -100.0);
        return;
    }

    const double levelDb = decibels (rms (middle) * std::sqrt (2.0) / amplitude);
    const double hz = zeroCrossingHz (middle, c.outputRate);
    const double elsewhere = std::max (spectrumPeakDbfs (middle, c.outputRate, 0.0, c.hz - 100.0),
                                       spectrumPeakDbfs (middle, c.outputRate, c.hz + 100.0, c.outputRate / 2.0));
    std::cout << c.name << ": level " << levelDb << " dB, " << hz << " Hz, " << elsewhere << " dBFS elsewhere" << std::endl;
    EXPECT_NEAR (levelDb, 0.0, 0.01);
    EXPECT_NEAR (hz, c.hz, 0.01);
    EXPECT_LT (elsewhere, -100.0);
}

INSTANTIATE_TEST_SUITE_P (
    Tones, RenderRateTone,
    ::testing::Values (ToneCase { "ThirtyKilohertzAt96kTo44k", 96000.0, 44100.0, 30000.0, 14100.0 },
                       ToneCase { "TwentyThreeKilohertzAt48kTo44k", 48000.0, 44100.0, 23000.0, 21100.0 },
                       ToneCase { "OneKilohertzAt96kTo44k", 96000.0, 44100.0, 1000.0, 0.0 },
                       ToneCase { "OneKilohertzAt44kTo48k", 44100.0, 48000.0, 1000.0, 0.0 },
                       ToneCase { "TenKilohertzAt48kTo44k", 48000.0, 44100.0, 10000.0, 0.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Output sample n stands for input time n / ratio: a click at input sample k comes out centred on
// k x ratio (its neighbours equal, as a linear-phase filter leaves them), whatever the block size;
// a click just before the end comes out too (the converter's tail is flushed), and the file holds
// round (length x ratio) frames.
struct ClickCase
{
    double inputRate, outputRate;
    int length;
    std::vector<int> clicks; // input samples whose time falls on an output sample
    const char* block;
};

class RenderRateClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P (RenderRateClicks, ComeOutAtTheTimeTheyWentIn)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    const double ratio = c.outputRate / c.inputRate;
    auto clicks = silence (2, c.length);
    for (const int at : c.clicks)
    {
        clicks.setSample (0, at, 0.5f);
        clicks.setSample (1, at, -0.5f);
    }
    writeAudio (dir["in.wav"], clicks, c.inputRate, 32);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--float", "--block", c.block,
                                  "--rate", juce::String ((int) c.outputRate).toStdString() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir["out.wav"]);
    EXPECT_EQ (out.samples.getNumSamples(), (int) std::llround (c.length * ratio));
    for (const int at : c.clicks)
    {
        const int expected = (int) std::llround (at * ratio);
        ASSERT_DOUBLE_EQ (at * ratio, (double) expected) << "the click must fall on an output sample";
        ASSERT_LT (expected + 1, out.samples.getNumSamples());
        // The loudest sample within a millisecond of where it belongs.
        const int reach = (int) (0.001 * c.outputRate);
        for (int ch = 0; ch < 2; ++ch)
        {
            int loudest = expected - reach;
            for (int i = expected - reach; i <= expected + reach; ++i)
                if (std::abs (out.samples.getSample (ch, i)) > std::abs (out.samples.getSample (ch, loudest)))
                    loudest = i;
            EXPECT_EQ (loudest, expected) << "click at " << at << ", channel " << ch;
            const float before = out.samples.getSample (ch, expected - 1), after = out.samples.getSample (ch, expected + 1);
            EXPECT_NEAR (before, after, 1.0e-4f) << "click at " << at << ", channel " << ch;
            EXPECT_GT (std::abs (out.samples.getSample (ch, expected)), 0.2f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    RatesAndBlocks, RenderRateClicks,
    // The last clicks lie 3.3 ms before the end, inside what the converter's filter holds back
    // until it is flushed.
    ::testing::Values (ClickCase { 48000.0, 44100.0, 48000, { 16000, 47840 }, "512" },
                       ClickCase { 48000.0, 44100.0, 48001, { 16000, 47840 }, "37" },
                       ClickCase { 96000.0, 44100.0, 96000, { 32000, 95680 }, "512" },
                       ClickCase { 44100.0, 96000.0, 44100, { 4410, 43953 }, "512" },
                       ClickCase { 44100.0, 48000.0, 44100, { 11025, 43953 }, "1" }));

//==============================================================================
// The ceiling holds on the file as written at the new rate: a master clipped at 96 kHz and
// band-limited to 22 kHz rings over its old peaks, and the output gain is chosen on what the
// converter gives. Checked by the ideal band-limited waveform of the file's samples.
struct RateCeilingCase
{
    const char* name;
    float level;
    double inputRate, outputRate;
    const char* bits;
    const char* target; // empty: the ceiling alone
};

class RenderRateCeiling : public ::testing::TestWithParam<RateCeilingCase> {};

TEST_P (RenderRateCeiling, HoldsOnTheConvertedFile)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    constexpr double ceiling = -1.0;
    writeAudio (dir["in.wav"], programme (c.level, 3.0, c.inputRate), c.inputRate, 32);
    std::vector<std::string> args { dir.path ("in.wav"), dir.path ("out.wav"), "--bits", c.bits, "--max-true-peak", "-1",
                                    "--rate", juce::String ((int) c.outputRate).toStdString(), "--json", dir.path ("report.json") };
    if (*c.target != 0)
        args.insert (args.end(), { "--target-lufs", c.target });
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = readJson (dir["report.json"]);
    const auto written = readAudio (dir["out.wav"]);
    ASSERT_EQ (written.rate, c.outputRate);
    EXPECT_EQ ((int) report["files"][0]["output_sample_rate"], (int) c.outputRate);
    const auto reported = reportValue (report, 0, "output_stats", "true_peak_dbtp");
    ASSERT_TRUE (reported.has_value());
    const double rebuilt = truePeakDbtp (written);
    std::cout << c.name << ": output gain " << (double) report["files"][0]["output_gain_db"] << " dB, true peak reported "
              << *reported << ", ideal " << rebuilt << " dBTP" << std::endl;
    EXPECT_NEAR (*reported, rebuilt, 0.1);
    EXPECT_LE (*reported, ceiling);
    EXPECT_LE (rebuilt, ceiling + 0.02);
    EXPECT_GT (rebuilt, ceiling - 0.1) << "the smallest cut that holds";

    // The loudness reported is the file's at its new rate.
    const auto lufs = reportValue (report, 0, "output_stats", "integrated_lufs");
    ASSERT_TRUE (lufs.has_value());
    EXPECT_NEAR (*lufs, integratedLufs ({ written }), 0.01);
    if (*c.target != 0)
    {
        EXPECT_NEAR (*lufs, std::stod (c.target), 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Programme, RenderRateCeiling,
    ::testing::Values (RateCeilingCase { "LoudAt96kTo44k", 1.6f, 96000.0, 44100.0, "24", "" },
                       RateCeilingCase { "WithATargetAt48kTo44kIn16Bits", 0.3f, 48000.0, 44100.0, "16", "-12" },
                       RateCeilingCase { "LoudAt44kTo96k", 1.6f, 44100.0, 96000.0, "24", "" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// A batch of files at two rates, and an album of them, delivered at 44.1 kHz in 16 bits: every
// file converted, dithered at its new rate, under the ceiling, and the album's loudness that of
// the files as written.
TEST (RenderRateBatch, ConvertsEveryFileAndTheAlbumMeasuresTheConvertedFiles)
{
    ScratchFolder dir;
    writeAudio (dir["a.wav"], programme (1.2f, 3.0, 48000.0), 48000.0, 32);
    writeAudio (dir["b.wav"], programme (0.4f, 3.0, 96000.0), 96000.0, 32);

    for (const bool album : { false, true })
    {
        const auto folder = std::string (album ? "album" : "batch");
        std::vector<std::string> args { "--out-dir", dir.path (folder.c_str()), "--rate", "44100", "--bits", "16", "--target-lufs", "-14",
                                        "--max-true-peak", "-1", "--json", dir.path ((folder + ".json").c_str()), dir.path ("a.wav"), dir.path ("b.wav") };
        if (album)
            args.insert (args.begin(), "--album");
        const auto run = runRender (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.out.find ("b.wav (96000 Hz -> 44100 Hz)"), std::string::npos) << run.out;

        const auto report = readJson (dir[(folder + ".json").c_str()]);
        EXPECT_EQ ((int) report["settings"]["rate"], 44100);
        std::vector<Audio> written;
        for (int i = 0; i < 2; ++i)
        {
            written.push_back (readAudio (dir[folder.c_str()].getChildFile (i == 0 ? "a.wav" : "b.wav")));
            const auto& w = written.back();
            EXPECT_EQ (w.rate, 44100.0);
            EXPECT_EQ (w.bits, 16);
            EXPECT_EQ ((int) report["files"][i]["output_sample_rate"], 44100);
            const double peak = truePeakDbtp (w);
            EXPECT_LE (peak, -1.0 + 0.02) << folder << " file " << i;
            EXPECT_NEAR (*reportValue (report, i, "output_stats", "true_peak_dbtp"), peak, 0.1);
            EXPECT_NEAR (*reportValue (report, i, "output_stats", "integrated_lufs"), integratedLufs ({ w }), 0.01);
            if (! album)
            {
                EXPECT_NEAR (integratedLufs ({ w }), -14.0, 0.1) << folder << " file " << i;
            }
        }
        if (album)
        {
            const double together = integratedLufs (written);
            EXPECT_NEAR (together, -14.0, 0.1);
            EXPECT_NEAR ((double) report["album"]["integrated_lufs"], together, 0.01);
            EXPECT_LE ((double) report["album"]["true_peak_dbtp"], -1.0);
        }
    }
}

//==============================================================================
// The input's own rate converts nothing: the same bytes as without --rate.
TEST (RenderRateSame, WritesWhatNoRateWrites)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (1.2f, 2.0, 48000.0), 48000.0, 32);
    const auto same = runRender ({ dir.path ("in.wav"), dir.path ("same.wav"), "--rate", "48000", "--max-true-peak", "-1",
                                   "--json", dir.path ("same.json") });
    const auto none = runRender ({ dir.path ("in.wav"), dir.path ("none.wav"), "--max-true-peak", "-1", "--json", dir.path ("none.json") });
    ASSERT_EQ (same.exitCode, 0) << same.err;
    ASSERT_EQ (none.exitCode, 0) << none.err;
    EXPECT_TRUE (sameBytes (dir["same.wav"], dir["none.wav"]));
    EXPECT_EQ (same.out.find ("  rate  "), std::string::npos) << same.out;

    const auto withRate = readJson (dir["same.json"]), without = readJson (dir["none.json"]);
    EXPECT_EQ ((int) withRate["settings"]["rate"], 48000);
    EXPECT_TRUE (without["settings"]["rate"].isVoid());
    EXPECT_EQ ((int) without["files"][0]["output_sample_rate"], 48000);
}

//==============================================================================
// Rates from 8 kHz to 384 kHz, in whole hertz; anything else is a usage mistake (exit 2).
TEST (RenderRateOption, TakesWholeHertzFrom8kTo384k)
{
    EXPECT_EQ (parseCommandLine (juce::StringArray { "--rate", "8000", "a.wav", "b.wav" }).rate, 8000);
    EXPECT_EQ (parseCommandLine (juce::StringArray { "--rate=384000", "a.wav", "b.wav" }).rate, 384000);
    EXPECT_FALSE (parseCommandLine (juce::StringArray { "a.wav", "b.wav" }).rate.has_value());
    for (const char* refused : { "7999", "384001", "0", "-44100", "44.1k", "44100.5", "44100Hz", "fast" })
        EXPECT_THROW (parseCommandLine (juce::StringArray { "--rate", refused, "a.wav", "b.wav" }), UsageError) << refused;

    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.5f, 0.5, 48000.0), 48000.0, 16);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--rate", "400000" });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_NE (run.err.find ("--rate expects a sample rate in Hz from 8000 to 384000, got '400000'"), std::string::npos) << run.err;
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "in.wav" }));
}
