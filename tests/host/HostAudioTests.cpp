// What a DAW hears: the latency it compensates and whether the output really is that late, in every
// mode, for any block size; a quiet signal passes untouched; loud input never leaves full scale.
#include "HostedPlugin.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int preparedBlockSize = 512;

    // Block sizes a host may send: single samples, an odd size, the prepared size. Nothing larger: VST3
    // caps blocks at the size given to setupProcessing, and JUCE's client copies each block into a
    // buffer of that size before the plug-in sees it, so a longer block overruns that buffer.
    const std::vector<int> blockSizes { 1, 17, preparedBlockSize };

    enum class Mode
    {
        hostRate,
        x4,
        bypassed,
        bypassedWithX4
    };

    const char* nameOf (Mode mode)
    {
        switch (mode)
        {
            case Mode::hostRate:       return "HostRate";
            case Mode::x4:             return "X4";
            case Mode::bypassed:       return "Bypassed";
            case Mode::bypassedWithX4: return "BypassedWithX4";
        }
        return "";
    }

    void PrintTo (Mode mode, std::ostream* os) { *os << nameOf (mode); }

    bool usesX4 (Mode mode)     { return mode == Mode::x4 || mode == Mode::bypassedWithX4; }
    bool isBypassed (Mode mode) { return mode == Mode::bypassed || mode == Mode::bypassedWithX4; }

    int peakPosition (const juce::AudioBuffer<float>& buffer, int channel)
    {
        const auto* data = buffer.getReadPointer (channel);
        const auto* peak = std::max_element (data, data + buffer.getNumSamples(),
                                             [] (float a, float b) { return std::abs (a) < std::abs (b); });
        return (int) (peak - data);
    }

    juce::AudioBuffer<float> click (int length, int position, float amplitude)
    {
        juce::AudioBuffer<float> signal (2, length);
        signal.clear();
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, position, amplitude);
        return signal;
    }

    juce::AudioBuffer<float> sine (int length, double frequency, float amplitude)
    {
        juce::AudioBuffer<float> signal (2, length);
        for (int i = 0; i < length; ++i)
        {
            const auto value = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
            signal.setSample (0, i, value);
            signal.setSample (1, i, value);
        }
        return signal;
    }
}

// Puts the plug-in into a mode through the host's parameters, then activates it.
class HostAudioTest : public HostedPluginTest
{
protected:
    // Returns the latency the host was told.
    int activate (Mode mode)
    {
        hosted::setParameter (*plugin, hosted::os4, usesX4 (mode) ? 1.0f : 0.0f);
        hosted::setParameter (*plugin, hosted::bypass, isBypassed (mode) ? 1.0f : 0.0f);
        plugin->prepareToPlay (sampleRate, preparedBlockSize);
        return plugin->getLatencySamples();
    }
};

TEST_F (HostAudioTest, ReportedLatencyIsTheSameWithAndWithoutX4)
{
    const int withoutX4 = activate (Mode::hostRate);
    EXPECT_GT (withoutX4, 0) << "the x4 oversampler delays; the host must be told so in every mode";

    // Switch x4 on while running: the latency the host compensates must not move.
    hosted::setParameter (*plugin, hosted::os4, 1.0f);
    auto signal = sine (4 * preparedBlockSize, 1000.0, 0.25f);
    hosted::process (*plugin, signal, { preparedBlockSize });
    EXPECT_EQ (plugin->getLatencySamples(), withoutX4);

    // And activating again with x4 already on reports the same.
    plugin->releaseResources();
    plugin->prepareToPlay (sampleRate, preparedBlockSize);
    EXPECT_EQ (plugin->getLatencySamples(), withoutX4);
}

//==============================================================================
// A click at sample k comes out at k + latency, in every mode: a DAW shifts the track back by the
// reported latency, and any other delay would misalign it with the rest of the mix.
class ClickDelayTest : public HostAudioTest,
                       public ::testing::WithParamInterface<std::tuple<Mode, int>>
{
};

TEST_P (ClickDelayTest, ClickComesOutExactlyTheReportedLatencyLater)
{
    const auto [mode, blockSize] = GetParam();
    const int latency = activate (mode);
    ASSERT_GT (latency, 0);

    // In bypass a click far above full scale proves that nothing processed it.
    const float amplitude = isBypassed (mode) ? 2.0f : 0.25f;
    constexpr int clickAt = 1000;
    auto signal = click (8192, clickAt, amplitude);
    hosted::process (*plugin, signal, { blockSize });

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));

        if (mode == Mode::x4)
        {
            // The oversampler's filters spread the click; its centre stays at the reported latency.
            EXPECT_NEAR (peakPosition (signal, ch), clickAt + latency, 1) << "latency " << latency;

            int nonZero = 0;
            for (int i = 0; i < signal.getNumSamples(); ++i)
                nonZero += juce::exactlyEqual (signal.getSample (ch, i), 0.0f) ? 0 : 1;
            EXPECT_GT (nonZero, 1) << "an unspread click: x4 never ran";
        }
        else
        {
            // At the host rate a quiet click passes untouched, and bypass passes everything untouched.
            EXPECT_EQ (peakPosition (signal, ch), clickAt + latency) << "latency " << latency;
            EXPECT_EQ (signal.getSample (ch, clickAt + latency), amplitude);

            int strays = 0;
            for (int i = 0; i < signal.getNumSamples(); ++i)
                strays += (i != clickAt + latency && ! juce::exactlyEqual (signal.getSample (ch, i), 0.0f)) ? 1 : 0;
            EXPECT_EQ (strays, 0) << "samples other than the delayed click are not silent";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (ModesAndBlockSizes, ClickDelayTest,
                          ::testing::Combine (::testing::Values (Mode::hostRate, Mode::x4, Mode::bypassed, Mode::bypassedWithX4),
                                              ::testing::ValuesIn (blockSizes)),
                          [] (const auto& testInfo)
                          {
                              return std::string (nameOf (std::get<0> (testInfo.param))) + "_Blocks"
                                   + std::to_string (std::get<1> (testInfo.param));
                          });

//==============================================================================
class QuietSignalTest : public HostAudioTest, public ::testing::WithParamInterface<int>
{
};

// -12 dBFS never reaches the clip, so at the host rate the only change is the delay.
TEST_P (QuietSignalTest, PassesUnchangedApartFromTheLatencyAtTheHostRate)
{
    const int latency = activate (Mode::hostRate);
    const auto input = sine (8192, 997.0, juce::Decibels::decibelsToGain (-12.0f));
    auto output = input;
    hosted::process (*plugin, output, { GetParam() });

    for (int ch = 0; ch < 2; ++ch)
    {
        int mismatches = 0, first = -1;
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const float expected = i >= latency ? input.getSample (ch, i - latency) : 0.0f;
            if (! juce::exactlyEqual (output.getSample (ch, i), expected))
            {
                ++mismatches;
                if (first < 0)
                    first = i;
            }
        }

        EXPECT_EQ (mismatches, 0) << "channel " << ch << ", first at sample " << first << " (latency " << latency << ")";
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, QuietSignalTest, ::testing::ValuesIn (blockSizes),
                          [] (const auto& testInfo) { return "Blocks" + std::to_string (testInfo.param); });

//==============================================================================
struct LoudCase
{
    const char* name;
    Mode mode;
    float inputGainNormalised; // 1.0 is +24 dB
    bool square;
    float amplitude;
};

void PrintTo (const LoudCase& c, std::ostream* os) { *os << c.name; }

class LoudSignalTest : public HostAudioTest, public ::testing::WithParamInterface<LoudCase>
{
};

// Hard edges at full scale make the oversampler's down-sampling filters overshoot: the output must
// still stay within full scale.
TEST_P (LoudSignalTest, OutputStaysWithinFullScale)
{
    const auto& c = GetParam();
    hosted::setParameter (*plugin, hosted::inputGain, c.inputGainNormalised);
    activate (c.mode);

    auto signal = sine (16384, 441.0, c.amplitude);
    if (c.square)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample (ch, i, signal.getSample (ch, i) >= 0.0f ? c.amplitude : -c.amplitude);

    hosted::process (*plugin, signal, { preparedBlockSize });

    for (int ch = 0; ch < 2; ++ch)
    {
        int outside = 0;
        float peak = 0.0f;
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const float v = signal.getSample (ch, i);
            outside += (! std::isfinite (v) || v < -1.0f || v > 1.0f) ? 1 : 0;
            peak = std::isfinite (v) ? std::max (peak, std::abs (v)) : peak;
        }

        EXPECT_EQ (outside, 0) << "channel " << ch << ": samples outside -1..1, peak " << peak;
        EXPECT_GT (peak, 0.01f) << "channel " << ch << " is silent";
    }
}

INSTANTIATE_TEST_SUITE_P (Signals, LoudSignalTest,
                          ::testing::Values (LoudCase { "SineAt12dBFS",           Mode::hostRate, 0.5f, false, 4.0f },
                                             LoudCase { "SineAt12dBFSX4",         Mode::x4,       0.5f, false, 4.0f },
                                             LoudCase { "SquareWith24dBGain",     Mode::hostRate, 1.0f, true,  1.0f },
                                             LoudCase { "SquareWith24dBGainX4",   Mode::x4,       1.0f, true,  1.0f },
                                             LoudCase { "SquareAt0dBFSX4",        Mode::x4,       0.5f, true,  1.0f }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
