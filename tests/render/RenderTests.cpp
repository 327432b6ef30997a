// sorvandilumetrix-render end to end: the command runs as a subprocess against the bundle built in
// this tree, on small files generated here.
#include "RenderTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <csignal>
#include <cmath>
#include <cstring>
#include <thread>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    int peakIndex (const juce::AudioBuffer<float>& b, int channel)
    {
        int best = 0;
        for (int i = 1; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
                best = i;
        return best;
    }

    int countLines (const std::string& s)
    {
        return (int) std::count (s.begin(), s.end(), '\n');
    }
}

//==============================================================================
// Alignment: what goes in at sample n comes out at sample n, whatever the block size and mode,
// and the last samples are flushed out of the plug-in's delay rather than lost.
struct AlignmentCase
{
    bool os4;
    const char* block;
};

class RenderAlignment : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P (RenderAlignment, ClicksComeOutAtTheSampleTheyWentIn)
{
    ScratchFolder dir;
    constexpr int length = 6000, early = 1000, late = length - 10;
    juce::AudioBuffer<float> clicks (2, length);
    clicks.clear();
    clicks.setSample (0, early, 0.5f);
    clicks.setSample (1, early, -0.5f);
    clicks.setSample (0, late, 0.25f);
    clicks.setSample (1, late, 0.25f);
    writeAudio (dir["in.wav"], clicks, rate, 32);

    std::vector<std::string> args { dir.path ("in.wav"), dir.path ("out.wav"), "--float", "--block", GetParam().block };
    if (GetParam().os4)
        args.insert (args.end(), { "--set", "os4=on" });
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    auto out = readAudio (dir["out.wav"]);
    ASSERT_EQ (out.samples.getNumSamples(), length);
    ASSERT_EQ (out.samples.getNumChannels(), 2);

    if (! GetParam().os4)
    {
        // Below full scale and with no residual to react to, the host-rate path is the identity.
        EXPECT_TRUE (sameSamples (out.samples, clicks));
    }
    juce::AudioBuffer<float> firstHalf (out.samples.getArrayOfWritePointers(), 2, 0, length / 2);
    juce::AudioBuffer<float> secondHalf (out.samples.getArrayOfWritePointers(), 2, length / 2, length - length / 2);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (peakIndex (firstHalf, ch), early) << "channel " << ch;
        // The last click only comes out if the plug-in's delay was flushed at the end.
        EXPECT_EQ (length / 2 + peakIndex (secondHalf, ch), late) << "channel " << ch;
        EXPECT_GT (std::abs (out.samples.getSample (ch, late)), 0.1f) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (ModesAndBlockSizes, RenderAlignment,
                          ::testing::Values (AlignmentCase { false, "512" }, AlignmentCase { false, "37" },
                                             AlignmentCase { true, "512" }, AlignmentCase { true, "37" },
                                             AlignmentCase { true, "1" }));

//==============================================================================
// Parameters by ID in the plug-in's own units reach the processor.
struct GainCase
{
    const char* assignment;
    float expectedFactor;
};

class RenderInputGain : public ::testing::TestWithParam<GainCase> {};

TEST_P (RenderInputGain, QuietSineIsScaledByTheGainInDecibels)
{
    ScratchFolder dir;
    const auto quiet = sine (2, 4800, rate, 440.0, 0.05f); // -26 dBFS: no clipping even at +12 dB
    writeAudio (dir["in.wav"], quiet, rate, 32);

    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--float", "--set", GetParam().assignment });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir["out.wav"]);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < quiet.getNumSamples(); i += 7)
            ASSERT_NEAR (out.samples.getSample (ch, i), quiet.getSample (ch, i) * GetParam().expectedFactor, 1.0e-5f)
                << "channel " << ch << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Gains, RenderInputGain,
                          ::testing::Values (GainCase { "inputGain=12", 3.9810717f }, GainCase { "inputGain=-6", 0.5011872f },
                                             GainCase { "inputGain=+12 dB", 3.9810717f }));

// Values go through the plug-in's own text conversion (skew and steps included) and the summary
// shows what the plug-in made of them.
struct EchoCase
{
    const char* assignment;
    const char* shown;
};

class RenderSettingsEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P (RenderSettingsEcho, SummaryShowsThePluginsValue)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (1, 480, rate, 100.0, 0.5f), rate, 16);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--set", GetParam().assignment });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find (GetParam().shown), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P (Parameters, RenderSettingsEcho,
                          ::testing::Values (EchoCase { "scHpf=500", "scHpf 500 Hz" },
                                             EchoCase { "scHpf=10000Hz", "scHpf 10000 Hz" },
                                             EchoCase { "threshold=-12.04", "threshold -12.0 dB" },
                                             EchoCase { "range=50%", "range 50.0 %" },
                                             EchoCase { "stereo=0", "stereo 0.0 %" },
                                             EchoCase { "os4=on", "os4 on" },
                                             EchoCase { "os4=off", "os4 off" }));

TEST (RenderSummary, CountsClippedSamplesAndMeasuresLevels)
{
    ScratchFolder dir;
    // 0.5 peak and +12 dB: every sample whose |x| > 1/3.98 is clipped, about two thirds of a sine.
    const auto input = sine (2, 48000, rate, 1000.0, 0.5f);
    writeAudio (dir["in.wav"], input, rate, 32);
    int expectedClipped = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            expectedClipped += std::abs (input.getSample (ch, i) * 3.9810717f) > 1.0f;

    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--set", "inputGain=12" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    EXPECT_NE (run.out.find ("input      peak -6.02 dBFS, RMS -9.03 dBFS"), std::string::npos) << run.out;
    const auto clippedAt = run.out.find ("clipped    ");
    ASSERT_NE (clippedAt, std::string::npos) << run.out;
    EXPECT_EQ (std::stoi (run.out.substr (clippedAt + 11)), expectedClipped) << run.out;
    EXPECT_GT (expectedClipped, 60000);
    const auto out = readAudio (dir["out.wav"]);
    EXPECT_LE (out.samples.getMagnitude (0, out.samples.getNumSamples()), 1.0f);
}

// The clip count and the reduction are measured where the plug-in clips. A 12 kHz sine whose
// samples sit at 45 degrees of its phase never reaches full scale at 48 kHz, but its waveform between
// the samples does: at x4 the plug-in clips it, at the host rate nothing is clipped. With threshold
// 0 dB and range 200 % the sidechain cannot act, so the reduction is 0 dB in both modes, whatever
// the oversampler's filters did to the waveform.
namespace
{
    long long numberAfter (const std::string& text, const char* label)
    {
        const auto at = text.find (label);
        return at == std::string::npos ? -1 : std::stoll (text.substr (at + std::strlen (label)));
    }
}

TEST (RenderSummary, CountsClipsAndReductionAtTheRateWhereTheClipHappens)
{
    ScratchFolder dir;
    const int length = 48000;
    juce::AudioBuffer<float> between (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            between.setSample (ch, i, 1.2f * (float) std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4.0));
    writeAudio (dir["between.wav"], between, rate, 32);

    // White noise peaking at -6 dBFS: its waveform between the samples goes over full scale at x4.
    juce::Random random (18);
    juce::AudioBuffer<float> noise (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            noise.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    writeAudio (dir["noise.wav"], noise, rate, 32);

    for (const auto* os4 : { "off", "on" })
    {
        const auto noiseRun = runRender ({ dir.path ("noise.wav"), dir.path ("noise-out.wav"), "--force", "--set", "threshold=0",
                                           "--set", "range=200", "--set", "inputGain=5", "--set", std::string ("os4=") + os4 });
        ASSERT_EQ (noiseRun.exitCode, 0) << noiseRun.err;
        EXPECT_NE (noiseRun.out.find ("reduction  max 0.00 dB, mean 0.00 dB"), std::string::npos) << "x4 " << os4 << "\n" << noiseRun.out;

        const auto run = runRender ({ dir.path ("between.wav"), dir.path ("out.wav"), "--force", "--set", "threshold=0",
                                      "--set", "range=200", "--set", std::string ("os4=") + os4 });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.out.find ("reduction  max 0.00 dB, mean 0.00 dB"), std::string::npos) << "x4 " << os4 << "\n" << run.out;

        const auto clipped = numberAfter (run.out, "clipped    ");
        if (std::string (os4) == "off")
        {
            EXPECT_EQ (clipped, 0) << run.out;
            continue;
        }

        // At 192 kHz the sine's phase advances 22.5 degrees a sample; |1.2 sin| > 1 over 67 degrees of
        // every 180: two or three of every eight values, wherever the filters' phase puts them.
        EXPECT_NE (run.out.find ("samples of " + std::to_string (4 * 2 * length)), std::string::npos) << run.out;
        EXPECT_GE ((double) clipped, 0.24 * 4 * 2 * length) << run.out;
        EXPECT_LE ((double) clipped, 0.38 * 4 * 2 * length) << run.out;
    }
}

// Where the sidechain acts, the reduction it reports is what it took away at either rate.
TEST (RenderSummary, ReductionIsWhatTheSidechainTookAway)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 48000, rate, 1000.0, 0.9f), rate, 32);
    for (const auto* os4 : { "off", "on" })
    {
        // Range 0 % drives the sidechain to its floor on anything clipped: -90 dB.
        const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--force", "--set", "inputGain=12",
                                      "--set", "range=0", "--set", std::string ("os4=") + os4 });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_GE (numberAfter (run.out, "reduction  max "), 80) << run.out;
    }
}

//==============================================================================
// A state saved from a hosted instance renders exactly as the same values given with --set.
namespace
{
    juce::AudioProcessorParameter* parameterById (juce::AudioPluginInstance& plugin, const juce::String& id)
    {
        juce::uint32 h = 0;
        for (auto c : id)
            h = h * 31u + (juce::uint32) c;
        for (auto* p : plugin.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (hosted->getParameterID() == juce::String (h & 0x7fffffffu))
                    return p;
        return nullptr;
    }

    // The settings of one hosted instance in the three forms a user may have them in.
    struct SavedStates
    {
        juce::MemoryBlock hostSide;  // JUCE's getStateInformation of the hosted instance
        juce::MemoryBlock component; // the plug-in's own state, as a VST3 host keeps it in a project
        juce::MemoryBlock preset;    // a .vstpreset file, as a VST3 host exports it
    };

    struct PresetReader : juce::ExtensionsVisitor
    {
        juce::MemoryBlock preset;
        void visitVST3Client (const VST3Client& client) override { preset = client.getPreset(); }
    };

    SavedStates stateFromHostedInstance (const std::vector<std::pair<const char*, const char*>>& values)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, SORV_RENDER_BUNDLE);
        EXPECT_FALSE (types.isEmpty());
        if (types.isEmpty())
            return {};
        juce::String error;
        auto plugin = format.createInstanceFromDescription (*types[0], rate, 512, error);
        EXPECT_NE (plugin, nullptr) << error;
        if (plugin == nullptr)
            return {};

        for (const auto& [id, text] : values)
        {
            auto* p = parameterById (*plugin, id);
            EXPECT_NE (p, nullptr) << id;
            if (p != nullptr)
                p->setValue (p->getValueForText (text));
        }

        // As in a session: the values reach the processor with the blocks that follow.
        plugin->prepareToPlay (rate, 512);
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (silence, midi);
        plugin->releaseResources();

        SavedStates states;
        plugin->getStateInformation (states.hostSide);
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (states.hostSide.getData(), (int) states.hostSide.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                states.component.fromBase64Encoding (component->getAllSubText());
        PresetReader reader;
        plugin->getExtensions (reader);
        states.preset = reader.preset;
        return states;
    }
}

TEST (RenderState, SavedStateRendersLikeTheSameSettings)
{
    ScratchFolder dir;
    auto loud = sine (2, 9600, rate, 220.0, 0.6f);
    loud.addFrom (0, 0, sine (1, 9600, rate, 3000.0, 0.3f), 0, 0, 9600);
    writeAudio (dir["in.wav"], loud, rate, 32);

    const auto states = stateFromHostedInstance ({ { "inputGain", "9" }, { "threshold", "-30" }, { "scHpf", "500" }, { "os4", "1" } });
    for (const auto& [name, bytes] : { std::pair ("host.state", &states.hostSide), std::pair ("component.state", &states.component),
                                       std::pair ("daw.vstpreset", &states.preset) })
    {
        ASSERT_GT (bytes->getSize(), 0u) << name;
        ASSERT_TRUE (dir[name].replaceWithData (bytes->getData(), bytes->getSize()));
    }

    // The command line's own preset, from the same settings given with --set.
    const auto saved = runRender ({ "--save-preset", dir.path ("cli.vstpreset"), "--set", "inputGain=9", "--set", "threshold=-30",
                                    "--set", "scHpf=500", "--set", "os4=on" });
    ASSERT_EQ (saved.exitCode, 0) << saved.err;

    const auto fromSet = runRender ({ dir.path ("in.wav"), dir.path ("set.wav"), "--float", "--set", "inputGain=9",
                                      "--set", "threshold=-30", "--set", "scHpf=500", "--set", "os4=on" });
    ASSERT_EQ (fromSet.exitCode, 0) << fromSet.err;
    const auto defaults = runRender ({ dir.path ("in.wav"), dir.path ("defaults.wav"), "--float" });
    ASSERT_EQ (defaults.exitCode, 0) << defaults.err;

    EXPECT_FALSE (sameSamples (readAudio (dir["set.wav"]).samples, readAudio (dir["defaults.wav"]).samples));

    for (const auto* name : { "host.state", "component.state", "daw.vstpreset", "cli.vstpreset" })
    {
        const auto fromState = runRender ({ dir.path ("in.wav"), dir.path ("state.wav"), "--force", "--float", "--state", dir.path (name) });
        ASSERT_EQ (fromState.exitCode, 0) << name << ": " << fromState.err;
        EXPECT_NE (fromState.out.find ("inputGain 9.0 dB, threshold -30.0 dB, range 100.0 %, stereo 100.0 %, scHpf 500 Hz, os4 on"),
                   std::string::npos) << name << ": " << fromState.out;
        EXPECT_TRUE (sameSamples (readAudio (dir["state.wav"]).samples, readAudio (dir["set.wav"]).samples)) << name;
    }

    // --set still applies on top of a preset.
    const auto onTop = runRender ({ dir.path ("in.wav"), dir.path ("top.wav"), "--float", "--state", dir.path ("cli.vstpreset"),
                                    "--set", "range=50" });
    ASSERT_EQ (onTop.exitCode, 0) << onTop.err;
    EXPECT_NE (onTop.out.find ("range 50.0 %"), std::string::npos) << onTop.out;
}

//==============================================================================
// Every format libsndfile reads, and mono, renders like the same decoded samples given as a
// stereo float WAV (a mono file as one channel of it: mono in, mono out). The names lie where it
// matters: the content decides.
struct FormatCase
{
    const char* fileName;
    int channels;
    int format; // libsndfile's SF_FORMAT_ code the file is written in
};

class RenderInputFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P (RenderInputFormats, RendersLikeTheSameSamplesInAStereoWav)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    // The reference holds exactly the values the file decodes to; the level clips so the comparison means something.
    writeAudioAs (dir[c.fileName], sine (c.channels, 4800, rate, 330.0, 0.9f), rate, c.format);
    const auto decoded = readAudio (dir[c.fileName]);
    ASSERT_EQ (decoded.samples.getNumChannels(), c.channels);
    juce::AudioBuffer<float> stereo (2, decoded.samples.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        stereo.copyFrom (ch, 0, decoded.samples, juce::jmin (ch, c.channels - 1), 0, decoded.samples.getNumSamples());
    writeAudio (dir["reference.wav"], stereo, rate, 32);

    const auto run = runRender ({ dir.path (c.fileName), dir.path ("out.wav"), "--float", "--set", "inputGain=6" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto reference = runRender ({ dir.path ("reference.wav"), dir.path ("reference-out.wav"), "--float", "--set", "inputGain=6" });
    ASSERT_EQ (reference.exitCode, 0) << reference.err;

    const auto out = readAudio (dir["out.wav"]);
    EXPECT_EQ (out.rate, rate);
    EXPECT_TRUE (out.isFloat);
    auto expected = readAudio (dir["reference-out.wav"]).samples;
    if (c.channels == 1)
    {
        juce::AudioBuffer<float> left (1, expected.getNumSamples()), right (1, expected.getNumSamples());
        left.copyFrom (0, 0, expected, 0, 0, expected.getNumSamples());
        right.copyFrom (0, 0, expected, 1, 0, expected.getNumSamples());
        EXPECT_TRUE (sameSamples (left, right)); // the plug-in's two outputs of a mono signal
        expected = left;
    }
    EXPECT_TRUE (sameSamples (out.samples, expected));
}

INSTANTIATE_TEST_SUITE_P (Formats, RenderInputFormats,
                          ::testing::Values (FormatCase { "in.flac", 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
                                             FormatCase { "mono.flac", 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
                                             FormatCase { "in.aiff", 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
                                             FormatCase { "in.aif", 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
                                             FormatCase { "aifc.aif", 2, SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
                                             FormatCase { "mono.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
                                             FormatCase { "in.rf64", 2, SF_FORMAT_RF64 | SF_FORMAT_PCM_24 },
                                             FormatCase { "in.w64", 2, SF_FORMAT_W64 | SF_FORMAT_FLOAT },
                                             FormatCase { "in.caf", 2, SF_FORMAT_CAF | SF_FORMAT_PCM_24 },
                                             FormatCase { "in.ogg", 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS },
                                             FormatCase { "in.opus", 2, SF_FORMAT_OGG | SF_FORMAT_OPUS },
                                             FormatCase { "in.mp3", 2, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
                                             FormatCase { "flac-named.wav", 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
                                             FormatCase { "wav-named.mp3", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
                                             FormatCase { "no-extension", 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_24 }),
                          [] (const auto& testInfo)
                          {
                              auto name = std::string (testInfo.param.fileName);
                              for (auto& ch : name)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name;
                          });

TEST (RenderOutputFormat, WritesTwentyFourBitAtTheInputRateUnlessAskedForFloat)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 441, 44100.0, 100.0, 0.5f), 44100.0, 16);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto out = readAudio (dir["out.wav"]);
    EXPECT_EQ (out.rate, 44100.0);
    EXPECT_EQ (out.bits, 24);
    EXPECT_FALSE (out.isFloat);
    EXPECT_EQ (out.samples.getNumSamples(), 441);
}

// The render command's kernels (dither, true peak, clip reference) and the plug-in's clipper have
// a build for the x86-64 baseline beside their AVX2 ones; SORVANDILUMETRIX_NO_AVX2 chooses it, and
// both give the same file and the same figures.
TEST (RenderBuilds, EveryBuildWritesTheSameBytesAndFigures)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (1.2f, 2.0, 44100.0), 44100.0, 24);
    auto render = [&] (const char* name, const char* report)
    {
        return runRender ({ dir.path ("in.wav"), dir.path (name), "--set", "os4=on", "--bits", "16", "--max-true-peak", "-1",
                            "--json", dir.path (report) });
    };
    const auto widest = render ("widest.wav", "widest.json");
    ::setenv ("SORVANDILUMETRIX_NO_AVX2", "1", 1);
    const auto baseline = render ("baseline.wav", "baseline.json");
    ::unsetenv ("SORVANDILUMETRIX_NO_AVX2");
    ASSERT_EQ (widest.exitCode, 0) << widest.err;
    ASSERT_EQ (baseline.exitCode, 0) << baseline.err;
    EXPECT_TRUE (sameBytes (dir["widest.wav"], dir["baseline.wav"]));
    for (const char* key : { "true_peak_dbtp", "integrated_lufs", "sample_peak_dbfs" })
        EXPECT_EQ (reportValue (readJson (dir["widest.json"]), 0, "output_stats", key), reportValue (readJson (dir["baseline.json"]), 0, "output_stats", key)) << key;
}

//==============================================================================
TEST (RenderList, ShowsEveryParameterWithRangeDefaultAndUnit)
{
    const auto run = runRender ({ "--list" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const char* const rows[][5] = {
        { "inputGain", "-24.0", "24.0", "0.0", "dB" },
        { "threshold", "-60.0", "0.0", "-18.0", "dB" },
        { "range", "0.0", "200.0", "100.0", "%" },
        { "stereo", "0.0", "100.0", "100.0", "%" },
        { "scHpf", "100", "10000", "2000", "Hz" },
        { "os4", "off", "on", "off", "on/off" },
    };
    const auto lines = juce::StringArray::fromLines (run.out);
    for (const auto& row : rows)
    {
        const auto line = std::find_if (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.startsWith (juce::String (row[0]) + " "); });
        ASSERT_NE (line, lines.end()) << row[0] << " missing from\n" << run.out;
        juce::StringArray cells;
        cells.addTokens (*line, " ", "");
        cells.removeEmptyStrings();
        ASSERT_GE (cells.size(), 5);
        // Name cells may hold spaces; the last four are minimum, maximum, default and unit.
        for (int k = 1; k < 5; ++k)
            EXPECT_EQ (cells[cells.size() - 5 + k], row[k]) << *line;
    }
    EXPECT_EQ (run.out.find ("Bypass"), std::string::npos);
}

//==============================================================================
TEST (RenderPlot, WritesAPictureOfBothWaveformsAndTheReduction)
{
    ScratchFolder dir;
    // A bright tone well over full scale leaves a residual above the sidechain's high-pass; four
    // seconds give the short-term loudness (3 s windows) something to draw.
    writeAudio (dir["in.wav"], sine (2, 4 * (int) rate, rate, 3000.0, 1.5f), rate, 32);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--plot", dir.path ("plot.png"), "--set", "threshold=-40" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find ("plot.png"), std::string::npos);

    const auto image = juce::ImageFileFormat::loadFrom (dir["plot.png"]);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1400);
    EXPECT_EQ (image.getHeight(), 960);

    // The traces' colours are all there: input (blue) and output (amber) waveforms at the top,
    // the reduction (red) under them, and the short-term loudness of both in the bottom panel.
    int inputPixels = 0, outputPixels = 0, reductionPixels = 0, inputLoudnessPixels = 0, outputLoudnessPixels = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y).getARGB() & 0xffffff;
            const bool loudnessPanel = y > 700;
            inputPixels += p == 0x4f7ea8 && y < 440;
            outputPixels += p == 0xffb000 && y < 440;
            reductionPixels += (p == 0xe5534b && y > 480 && y < 660);
            inputLoudnessPixels += p == 0x4f7ea8 && loudnessPanel;
            outputLoudnessPixels += p == 0xffb000 && loudnessPanel;
        }
    EXPECT_GT (inputPixels, 1000);
    EXPECT_GT (outputPixels, 1000);
    EXPECT_GT (reductionPixels, 1000);
    EXPECT_GT (inputLoudnessPixels, 200);
    EXPECT_GT (outputLoudnessPixels, 200);
}

//==============================================================================
// Every refusal: one line on stderr naming the problem, a non-zero exit, and nothing written.
struct ErrorCase
{
    const char* name;
    std::vector<std::string> args; // "@x" stands for the file x in the scratch folder
    int exitCode;
    const char* message;
    bool withBundle = true;
};

class RenderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P (RenderErrors, RefusesWithOneLineAndWritesNothing)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 4800, rate, 440.0, 0.5f), rate, 16);
    writeAudio (dir["three.wav"], sine (3, 4800, rate, 440.0, 0.5f), rate, 16);
    dir["song.mp3"].replaceWithText ("ID3 not really");
    dir["noise.wav"].replaceWithText ("this is not a RIFF file at all");
    dir["junk.state"].replaceWithText ("<nope/>");
    dir["other.vstpreset"].replaceWithText ("VST3 but not a preset of this plug-in");
    dir["existing.wav"].replaceWithText ("keep me");
    dir["existing.png"].replaceWithText ("keep me too");
    dir["broken.vst3/Contents/x86_64-linux"].createDirectory();
    dir["broken.vst3/Contents/x86_64-linux/broken.so"].replaceWithText ("not an ELF file");
    writeAudio (dir["loud.wav"], sine (2, 48000, rate, 440.0, 0.9f), rate, 16);
    writeAudio (dir["in.flac"], sine (2, 4800, rate, 440.0, 0.5f), rate, 16);
    writeAudio (dir["silence.wav"], silence (2, 48000), rate, 16);
    dir["existing.json"].replaceWithText ("{}");
    dir["outdir"].createDirectory();
    dir["outdir/in.wav"].replaceWithText ("an earlier render");
    const auto before = dir.fileNames();

    std::vector<std::string> args;
    for (const auto& a : GetParam().args)
        args.push_back (a[0] == '@' ? dir.path (a.c_str() + 1) : a);

    const auto run = runRender (args, {}, GetParam().withBundle);

    EXPECT_EQ (run.exitCode, GetParam().exitCode) << run.err;
    EXPECT_EQ (countLines (run.err), 1) << run.err;
    EXPECT_NE (run.err.find (GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (dir.fileNames(), before) << "files were left behind";
    EXPECT_EQ (dir["existing.wav"].loadFileAsString(), "keep me");
    EXPECT_EQ (dir["existing.png"].loadFileAsString(), "keep me too");
    EXPECT_EQ (dir["outdir"].getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
}

INSTANTIATE_TEST_SUITE_P (
    Refusals, RenderErrors,
    ::testing::Values (
        ErrorCase { "MissingInput", { "@absent.wav", "@out.wav" }, 1, "absent.wav not found" },
        ErrorCase { "InputIsAFolder", { "@broken.vst3", "@out.wav" }, 1, "is a folder" },
        ErrorCase { "FakeMp3", { "@song.mp3", "@out.wav" }, 1, "song.mp3 is not an audio file that can be read: " },
        ErrorCase { "NotAudio", { "@noise.wav", "@out.wav" }, 1, "noise.wav is not an audio file that can be read: Format not recognised" },
        ErrorCase { "ThreeChannels", { "@three.wav", "@out.wav" }, 1, "has 3 channels" },
        ErrorCase { "UnknownParameter", { "@in.wav", "@out.wav", "--set", "drive=3" }, 1,
                    "unknown parameter 'drive'; valid IDs: inputGain, threshold, range, stereo, scHpf, os4" },
        ErrorCase { "IdsAreCaseSensitive", { "@in.wav", "@out.wav", "--set", "Threshold=-6" }, 1, "unknown parameter 'Threshold'" },
        ErrorCase { "AboveRange", { "@in.wav", "@out.wav", "--set", "inputGain=30" }, 1, "inputGain must be from -24.0 to 24.0 dB, got 30" },
        ErrorCase { "BelowRange", { "@in.wav", "@out.wav", "--set", "scHpf=50" }, 1, "scHpf must be from 100 to 10000 Hz, got 50" },
        ErrorCase { "NotANumber", { "@in.wav", "@out.wav", "--set", "threshold=loud" }, 2, "--set threshold expects a decimal number" },
        ErrorCase { "WrongUnit", { "@in.wav", "@out.wav", "--set", "threshold=-6Hz" }, 1, "threshold expects a number from -60.0 to 0.0 dB" },
        ErrorCase { "NotASwitchValue", { "@in.wav", "@out.wav", "--set", "os4=2" }, 1, "os4 is a switch: use on or off" },
        ErrorCase { "OutputExists", { "@in.wav", "@existing.wav" }, 1, "existing.wav exists; pass --force to replace it" },
        ErrorCase { "PlotExists", { "@in.wav", "@out.wav", "--plot", "@existing.png" }, 1, "existing.png exists; pass --force" },
        ErrorCase { "LossyOutputWithBits", { "@in.wav", "@out.mp3", "--bits", "16" }, 2, "--bits does not apply to a lossy output (.mp3)" },
        ErrorCase { "LossyOutputWithoutDither", { "@in.wav", "@out.opus", "--no-dither" }, 2, "--no-dither does not apply to a lossy output" },
        ErrorCase { "BitrateOutOfRange", { "@in.wav", "@out.opus", "--bitrate", "1000" }, 2, "the Opus encoder takes 6 to 510 kbps" },
        ErrorCase { "UnknownCodec", { "@in.wav", "@out.wav", "--codec-safe", "wma:128" }, 2, "unknown codec 'wma'" },
        ErrorCase { "CodecBitrateOutOfRange", { "@in.wav", "@out.wav", "--codec-safe", "mp3:512" }, 2, "an MP3 frame states one of" },
        ErrorCase { "OutputFormatUnknown", { "@in.wav", "@out.xyz" }, 2, "unsupported format '.xyz'" },
        ErrorCase { "FlacHoldsNoFloat", { "@in.wav", "@out.flac", "--bits", "32f" }, 2, "FLAC stores 16 or 24 bits" },
        ErrorCase { "ReportExists", { "@in.wav", "@out.wav", "--json", "@existing.json" }, 1, "existing.json exists; pass --force" },
        ErrorCase { "ReportNotJson", { "@in.wav", "@out.wav", "--json", "@report.txt" }, 2, "must end in .json" },
        ErrorCase { "TargetAboveReach", { "@loud.wav", "@out.wav", "--target-lufs", "6" }, 1,
                    "target 6.0 LUFS is out of reach: input gains from -24.0 dB to +24.0 dB give" },
        ErrorCase { "TargetBelowReach", { "@loud.wav", "@out.wav", "--target-lufs", "-75" }, 1,
                    "no input gain lands within 0.1 LU of -75.0 LUFS" },
        ErrorCase { "TargetOnSilence", { "@silence.wav", "@out.wav", "--target-lufs", "-14" }, 1,
                    "the input has no integrated loudness (it is silent" },
        ErrorCase { "TargetAndInputGain", { "@loud.wav", "@out.wav", "--target-lufs", "-14", "--set", "inputGain=3" }, 2,
                    "--target-lufs chooses inputGain itself; leave out --set inputGain=3" },
        ErrorCase { "TargetNotANumber", { "@loud.wav", "@out.wav", "--target-lufs", "loud" }, 2, "--target-lufs expects a level in LUFS" },
        ErrorCase { "BatchNamesCollide", { "--out-dir", "@outdir", "--force", "@in.wav", "@in.flac" }, 1, "would both be written to" },
        ErrorCase { "BatchOutputExists", { "--out-dir", "@outdir", "@in.wav" }, 1, "in.wav exists; pass --force" },
        ErrorCase { "BatchOutputIsInput", { "--out-dir", "@", "--force", "@in.wav" }, 1, "would replace its input" },
        ErrorCase { "BatchWithoutInputs", { "--out-dir", "@outdir" }, 2, "--out-dir needs at least one input file" },
        ErrorCase { "BatchWithPlot", { "--out-dir", "@outdir", "@in.wav", "--plot", "@p.png" }, 2, "--plot draws a single render" },
        ErrorCase { "JobsOnSingleRender", { "@in.wav", "@out.wav", "--jobs", "2" }, 2, "--jobs is for batches" },
        ErrorCase { "NoJobs", { "--out-dir", "@outdir", "@in.wav", "--jobs", "0" }, 2, "--jobs expects a whole number" },
        ErrorCase { "BadBits", { "@in.wav", "@out.wav", "--bits", "20" }, 2, "--bits expects 16, 24 or 32f" },
        ErrorCase { "FloatAndBits", { "@in.wav", "@out.wav", "--float", "--bits", "16" }, 2, "--float means --bits 32f" },
        ErrorCase { "BadBatchFormat", { "--out-dir", "@outdir", "@in.wav", "--format", "wma" }, 2, "Windows Media Audio is not written" },
        ErrorCase { "OutputIsInput", { "@in.wav", "@in.wav", "--force" }, 1, "is the input file" },
        ErrorCase { "OutputFolderMissing", { "@in.wav", "@nowhere/out.wav" }, 1, "does not exist" },
        ErrorCase { "MissingStateFile", { "@in.wav", "@out.wav", "--state", "@absent.state" }, 1, "absent.state not found" },
        ErrorCase { "NotAState", { "@in.wav", "@out.wav", "--state", "@junk.state" }, 1, "is not a saved state of the plug-in" },
        ErrorCase { "NotOurPreset", { "@in.wav", "@out.wav", "--state", "@other.vstpreset" }, 1, "is not a preset of sorvandilumetrix" },
        ErrorCase { "PresetNotVstpreset", { "--save-preset", "@existing.json", "--force" }, 2, "must end in .vstpreset" },
        ErrorCase { "BundleNotFound", { "--plugin", "@absent.vst3", "@in.wav", "@out.wav" }, 1, "not found: run ./build.sh", false },
        ErrorCase { "BundleNotLoadable", { "--plugin", "@broken.vst3", "@in.wav", "@out.wav" }, 1, "as a VST3 plug-in: run ./build.sh", false },
        ErrorCase { "NoFiles", {}, 2, "expected an input file and an output file" },
        ErrorCase { "UnknownOption", { "--gain", "3", "@in.wav", "@out.wav" }, 2, "unknown option --gain" },
        ErrorCase { "SetWithoutValue", { "@in.wav", "@out.wav", "--set", "inputGain" }, 2, "--set expects ID=VALUE" },
        ErrorCase { "BadBlockSize", { "@in.wav", "@out.wav", "--block", "0" }, 2, "--block expects a whole number" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (RenderForce, ReplacesAnExistingOutput)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 4800, rate, 440.0, 0.5f), rate, 16);
    dir["out.wav"].replaceWithText ("old");
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--force" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (readAudio (dir["out.wav"]).samples.getNumSamples(), 4800);
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "in.wav", "out.wav" }));
}

//==============================================================================
// An interrupt during a long render leaves neither the output, the plot nor a partial file
// behind, and the command dies by the signal, as a shell must see it to stop a loop: Ctrl-C,
// SIGTERM and closing the terminal alike. A second signal does not wait for the render to
// unwind (nothing is said), still takes the temporaries away and dies by its signal too.
struct InterruptCase
{
    std::vector<int> signals; // more than one: delivered together, while the command is stopped
};

class RenderInterrupt : public ::testing::TestWithParam<InterruptCase> {};

namespace
{
    // Three minutes at x4 in small blocks: far longer than it takes to see the render start.
    void writeLongInput (const juce::File& file)
    {
        writeAudio (file, sine (1, (int) rate * 180, rate, 110.0, 0.9f), rate, 16);
    }

    const std::vector<std::string> slowly { "--set", "os4=on", "--block", "16" };

    std::vector<std::string> slowRender (const std::vector<std::string>& files)
    {
        auto args = slowly;
        args.insert (args.end(), files.begin(), files.end());
        return args;
    }
}

TEST_P (RenderInterrupt, LeavesNothingBehindAndDiesByTheSignal)
{
    ScratchFolder dir;
    writeLongInput (dir["long.wav"]);
    const auto& signals = GetParam().signals;

    bool sawPartial = false;
    const auto run = runRender (slowRender ({ dir.path ("long.wav"), dir.path ("out.wav"), "--plot", dir.path ("out.png") }), [&] (pid_t pid)
    {
        sawPartial = waitForTemporaries (dir.dir, 1) > 0;
        const bool together = signals.size() > 1;
        if (together)
            ::kill (pid, SIGSTOP);
        for (const int sig : signals)
            ::kill (pid, sig);
        if (together)
            ::kill (pid, SIGCONT);
    });

    ASSERT_TRUE (sawPartial) << "the render never started writing";
    EXPECT_EQ (run.exitCode, -1) << run.err;
    if (signals.size() == 1)
    {
        EXPECT_EQ (run.killedBy, signals.front()) << run.err;
        EXPECT_NE (run.err.find ("interrupted, nothing written"), std::string::npos) << run.err;
    }
    else
    {
        // Either may be the one handled second, depending on the threads they reach.
        EXPECT_NE (std::find (signals.begin(), signals.end(), run.killedBy), signals.end()) << run.killedBy;
        EXPECT_EQ (run.err.find ("interrupted"), std::string::npos) << run.err;
    }
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "long.wav" }));
}

INSTANTIATE_TEST_SUITE_P (Signals, RenderInterrupt,
                          ::testing::Values (InterruptCase { { SIGINT } }, InterruptCase { { SIGTERM } }, InterruptCase { { SIGHUP } },
                                             InterruptCase { { SIGINT, SIGTERM } }));

// A shell loop of renders, sent Ctrl-C as a terminal sends it (to the whole foreground process
// group), stops: bash waits for the render and, seeing it killed by SIGINT, kills itself the same
// way. A render that exited with 130 instead would have the loop go on to the next file.
TEST (RenderInterruptLoop, CtrlCStopsAShellLoopOfRenders)
{
    ScratchFolder dir;
    writeLongInput (dir["a.wav"]);
    for (const auto* name : { "b.wav", "c.wav" })
        writeAudio (dir[name], sine (2, 4800, rate, 440.0, 0.5f), rate, 16);

    // for f in a b c; do sorvandilumetrix-render ... "$f.wav" "out-$f.wav"; done
    std::vector<std::string> command { "bash", "-c", "cd \"$0\" && for f in a b c; do \"$@\" \"$f.wav\" \"out-$f.wav\"; done; echo after-loop",
                                       dir.dir.getFullPathName().toStdString() };
    for (const auto& word : renderCommand (slowly))
        command.push_back (word);

    bool sawPartial = false;
    const auto run = runProgram (command, [&] (pid_t shell)
    {
        sawPartial = waitForTemporaries (dir.dir, 1) > 0;
        ::kill (-shell, SIGINT);
    }, ProcessGroup::own);

    ASSERT_TRUE (sawPartial) << "the first render never started writing";
    EXPECT_EQ (run.killedBy, SIGINT) << run.out << run.err;
    EXPECT_EQ (run.out.find ("after-loop"), std::string::npos) << run.out;
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "a.wav", "b.wav", "c.wav" })) << "a render after the first one ran";
}

// A hangup ignored when the command starts (nohup) stays ignored: the render goes on, and the
// SIGTERM after it is the first signal it takes.
TEST (RenderInterruptLoop, AnIgnoredHangupIsLeftIgnored)
{
    ScratchFolder dir;
    writeLongInput (dir["long.wav"]);
    std::vector<std::string> command { "bash", "-c", "trap '' HUP; exec \"$@\"", "bash" };
    for (const auto& word : renderCommand (slowRender ({ dir.path ("long.wav"), dir.path ("out.wav") })))
        command.push_back (word);

    bool sawPartial = false;
    const auto run = runProgram (command, [&] (pid_t pid)
    {
        sawPartial = waitForTemporaries (dir.dir, 1) > 0;
        ::kill (pid, SIGHUP);
        ::kill (pid, SIGTERM);
    });

    ASSERT_TRUE (sawPartial) << "the render never started writing";
    EXPECT_EQ (run.killedBy, SIGTERM) << run.err;
    EXPECT_NE (run.err.find ("interrupted, nothing written"), std::string::npos) << run.err;
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "long.wav" }));
}

// Everything a run writes appears together or not at all: a report that cannot be written stops
// the run before anything is rendered.
TEST (RenderCommit, UnwritableReportFolderWritesNothing)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 4800, rate, 440.0, 0.5f), rate, 16);
    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav"), "--json", "/proc/sorv-report.json" });
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_NE (run.err.find ("cannot write the report into /proc"), std::string::npos) << run.err;
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "in.wav" }));
}

// A long but legal name (245 characters and the extension) is written: the temporary's name is short.
TEST (RenderCommit, LongOutputNameWorks)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 4800, rate, 440.0, 0.5f), rate, 16);
    const auto name = std::string (245, 'n') + ".wav";
    const auto run = runRender ({ dir.path ("in.wav"), dir.path (name.c_str()) });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (readAudio (dir[name.c_str()]).samples.getNumSamples(), 4800);
}
