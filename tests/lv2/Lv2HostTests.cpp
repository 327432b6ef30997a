// The LV2 bundle through lilv, as an LV2 host loads it, next to the VST3 of the same build through
// JUCE's VST3 hosting: the same sound bit for bit, the same latency and bypass, state that survives a
// session, and clear refusals.
#include "HostedPlugin.h"
#include "Lv2Host.h"

#include <lv2/core/lv2.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cstring>
#include <regex>

namespace
{
    using Channels = std::vector<std::vector<float>>;

    // The hosted VST3's parameter order, which is the plug-in's own.
    const char* const parameterIds[] { "inputGain", "threshold", "range", "stereo", "scHpf", "os4" };

    // Position of the ID in parameterIds; any ID not in the table, "bypass" included, gives
    // hosted::bypass.
    hosted::ParameterIndex indexOf (const std::string& id)
    {
        for (int i = 0; i < 6; ++i)
            if (id == parameterIds[i])
                return (hosted::ParameterIndex) i;
        return hosted::bypass;
    }

    enum class Signal { loudNoise, loudSine, quietNoise, clicks };

    // Each call restarts the generator from the same seed, so both hosts and repeated calls get
    // identical input. Samples are made frame by frame, left then right, so the two noise channels
    // take alternate values of one stream.
    Channels makeSignal (Signal kind, int length, double rate)
    {
        Channels s (2, std::vector<float> ((size_t) length));
        uint32_t seed = 12345;
        // A linear congruential step: the top 24 bits of seed over 2^24 lie in [0, 1), so the
        // result lies in [-1, 1).
        const auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) (seed >> 8) / (float) (1u << 24) * 2.0f - 1.0f; };

        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                float v = 0.0f;
                switch (kind)
                {
                    // Loud noise peaks at 2.5 and the sine at 1.8, both past full scale (1.0);
                    // quiet noise peaks at 0.03.
                    case Signal::loudNoise:  v = 2.5f * noise(); break;
                    case Signal::quietNoise: v = 0.03f * noise(); break;
                    case Signal::loudSine:   v = 1.8f * (float) std::sin (2.0 * 3.141592653589793 * (ch == 0 ? 997.0 : 1499.0) * i / rate); break;
                    // One click every 1500 frames at offset 100, i.e. at 100, 1600, 3100 and so
                    // on; the right click (-1.7) is past full scale and the left (0.9) is not.
                    case Signal::clicks:     v = (i % 1500 == 100) ? (ch == 0 ? 0.9f : -1.7f) : 0.0f; break;
                }
                s[(size_t) ch][(size_t) i] = v;
            }
        return s;
    }

    // A setting in plain units from the start of block `block`; "bypass" 1 bypasses (lv2:enabled 0).
    struct Change
    {
        // Index of the block before which the change is applied, counted as drive counts blocks.
        int block;
        std::string id;
        float value;
    };

    // One comparison run: sample rate, the maximum block both hosts are prepared with, the cycle
    // of block sizes, the input kind and the changes.
    struct Scenario
    {
        const char* name;
        double rate;
        int maxBlock;
        std::vector<int> blockSizes;
        Signal signal;
        std::vector<Change> changes;
    };

    // Lets GoogleTest print a Scenario parameter by its name.
    void PrintTo (const Scenario& s, std::ostream* os) { *os << s.name; }

    // Splits length frames into blocks by cycling s.blockSizes, cutting the last one, and applies
    // every change for a block before running it. Both renderers use this, so they share
    // boundaries and change times: sizes {128, 31, 256} start blocks at 0, 128, 159, 415, 543.
    template <typename ApplyChange, typename RunBlock>
    void drive (const Scenario& s, int length, ApplyChange&& apply, RunBlock&& runBlock)
    {
        for (int start = 0, block = 0; start < length; ++block)
        {
            for (const auto& c : s.changes)
                if (c.block == block)
                    apply (c);

            const int n = std::min (s.blockSizes[(size_t) block % s.blockSizes.size()], length - start);
            runBlock (start, n);
            start += n;
        }
    }

    Channels renderVst3 (const Scenario& s, const Channels& in)
    {
        juce::String error;
        auto plugin = hosted::createInstance (error, s.rate, s.maxBlock);
        if (plugin == nullptr)
            throw std::runtime_error (error.toStdString());
        plugin->prepareToPlay (s.rate, s.maxBlock);

        // Starts as a copy of the input because the VST3 processes the buffer in place.
        Channels out = in;
        juce::MidiBuffer midi;
        const auto length = (int) in[0].size();

        drive (s, length,
               [&] (const Change& c)
               {
                   auto* param = plugin->getParameters()[(int) indexOf (c.id)];
                   // The host types the plain value in; the plug-in turns it into its normalised value.
                   const auto normalised = (c.id == "os4" || c.id == "bypass") ? c.value : param->getValueForText (juce::String (c.value));
                   hosted::setParameter (*plugin, indexOf (c.id), normalised);
               },
               [&] (int start, int n)
               {
                   float* channels[] { out[0].data() + start, out[1].data() + start };
                   // Wraps slices of out without copying, so processBlock writes its result into
                   // out.
                   juce::AudioBuffer<float> block (channels, 2, n);
                   plugin->processBlock (block, midi);
               });

        plugin->releaseResources();
        return out;
    }

    Channels renderLv2 (lv2host::World& world, const Scenario& s, const Channels& in, std::vector<float>* latencies = nullptr)
    {
        // A new instance per render, with every feature offered.
        lv2host::Instance plugin (world, s.rate, s.maxBlock);
        Channels out (2, std::vector<float> (in[0].size()));

        drive (s, (int) in[0].size(),
               [&] (const Change& c)
               {
                   // Bypass 1 means enabled 0, so a bypass value below 0.5 keeps the plug-in
                   // enabled; every other ID becomes a patch:Set.
                   if (c.id == "bypass")
                       plugin.setEnabled (c.value < 0.5f);
                   else
                       plugin.set (c.id, c.value);
               },
               [&] (int start, int n)
               {
                   const float* inputs[] { in[0].data() + start, in[1].data() + start };
                   float* outputs[] { out[0].data() + start, out[1].data() + start };
                   plugin.run (inputs, outputs, n);
                   // The latency port is read after each block, giving one entry per block.
                   if (latencies != nullptr)
                       latencies->push_back (plugin.latency());
               });
        return out;
    }

    // Index of the first sample whose bits differ, or -1.
    long firstDifference (const Channels& a, const Channels& b)
    {
        // Compares bit patterns, so 0.0 and -0.0 differ and identical NaNs match. Only a's length
        // is walked, and the index does not say which channel differed.
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < a[ch].size(); ++i)
                if (std::memcmp (&a[ch][i], &b[ch][i], sizeof (float)) != 0)
                    return (long) i;
        return -1;
    }

    class Lv2Test : public ::testing::Test
    {
    protected:
        // Each test stops here when the bundle was not found, before anything uses the null
        // plug-in.
        void SetUp() override { ASSERT_NE (world.plugin(), nullptr) << "lilv did not find the bundle at " << SORV_LV2_BUNDLE_PATH; }
        // A fresh World for each test.
        lv2host::World world;
    };

    // The five continuous parameters, all from block 0; os4 is not among them and is added per
    // scenario with with.
    const std::vector<Change> everyParameter { { 0, "inputGain", 9.5f }, { 0, "threshold", -24.5f }, { 0, "range", 150.0f },
                                               { 0, "stereo", 37.5f }, { 0, "scHpf", 700.0f } };

    // Both lists arrive by value, so the caller's vectors stay unchanged.
    std::vector<Change> with (std::vector<Change> changes, std::vector<Change> more)
    {
        changes.insert (changes.end(), more.begin(), more.end());
        return changes;
    }
}

//==============================================================================
TEST_F (Lv2Test, DescribesALimiterWithStereoAudioAndTheSixParametersAsTheVst3ShowsThem)
{
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (world.plugin()))), LV2_CORE__LimiterPlugin);

    LilvNode* audio = lilv_new_uri (world.lilv(), LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri (world.lilv(), LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri (world.lilv(), LV2_CORE__OutputPort);
    // Expects two audio inputs and two audio outputs; the class nodes are freed by hand after.
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (world.plugin(), audio, input, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (world.plugin(), audio, output, nullptr), 2u);
    lilv_node_free (audio);
    lilv_node_free (input);
    lilv_node_free (output);

    juce::String error;
    auto vst3 = hosted::createInstance (error);
    ASSERT_NE (vst3, nullptr) << error;

    // The expected LV2 unit for each ID; os4 has none, and parameters() returns "" for a missing
    // unit.
    const std::map<std::string, std::string> units { { "inputGain", LV2_UNITS__db }, { "threshold", LV2_UNITS__db }, { "range", LV2_UNITS__pc },
                                                     { "stereo", LV2_UNITS__pc }, { "scHpf", LV2_UNITS__hz }, { "os4", "" } };
    const auto parameters = world.parameters();
    ASSERT_EQ (parameters.size(), 6u);

    for (const auto* id : parameterIds)
    {
        SCOPED_TRACE (id);
        ASSERT_EQ (parameters.count (id), 1u);
        const auto& lv2 = parameters.at (id);
        auto* param = vst3->getParameters()[(int) indexOf (id)];
        // The plain value the VST3 shows for a normalised position, read back as a number from its
        // text.
        const auto plain = [&] (float normalised) { return param->getText (normalised, 1024).getFloatValue(); };

        EXPECT_EQ (lv2.label, param->getName (1024).toStdString());
        EXPECT_EQ (lv2.unit, units.at (id));
        EXPECT_EQ (lv2.range, std::string (id) == "os4" ? LV2_ATOM__Bool : LV2_ATOM__Float);

        if (std::string (id) != "os4")
        {
            // The Turtle's bounds and default must equal, as exact floats, what the VST3 shows at
            // 0, at 1 and at its default.
            EXPECT_EQ (lv2.minimum, plain (0.0f));
            EXPECT_EQ (lv2.maximum, plain (1.0f));
            EXPECT_EQ (lv2.defaultValue, plain (param->getDefaultValue()));
        }
        else
        {
            // os4's Turtle default is compared with the VST3's normalised default directly.
            EXPECT_EQ (lv2.defaultValue, param->getDefaultValue());
        }
    }
}

//==============================================================================
class SameSoundTest : public Lv2Test, public ::testing::WithParamInterface<Scenario> {};

TEST_P (SameSoundTest, Lv2OutputIsTheVst3OutputBitForBit)
{
    const auto& s = GetParam();
    // Input of 0.3 seconds: 14400 frames at 48 kHz, 57600 at 192 kHz.
    const auto in = makeSignal (s.signal, (int) (s.rate * 0.3), s.rate);

    const auto vst3 = renderVst3 (s, in);
    const auto lv2 = renderLv2 (world, s, in);

    EXPECT_EQ (firstDifference (vst3, lv2), -1);
    EXPECT_NE (firstDifference (vst3, in), -1) << "the plug-in did nothing: the comparison proves little";
}

// Scenarios vary the rate, the block cycles (single frames included, and sizes that do not divide
// the maximum), the input, and changes at the start or mid-stream, bypass toggles among them.
INSTANTIATE_TEST_SUITE_P (SignalsAndSettings, SameSoundTest, ::testing::Values (
    Scenario { "Defaults", 48000.0, 512, { 512 }, Signal::loudNoise, {} },
    Scenario { "X4OddBlocks", 48000.0, 512, { 1, 17, 512, 255 }, Signal::loudSine, { { 0, "os4", 1.0f } } },
    Scenario { "EveryParameter44k", 44100.0, 333, { 64, 333, 5 }, Signal::loudNoise, everyParameter },
    Scenario { "EveryParameterX4At96k", 96000.0, 1024, { 1024, 7, 1000 }, Signal::loudSine, with (everyParameter, { { 0, "os4", 1.0f } }) },
    Scenario { "X4At192k", 192000.0, 4096, { 4096, 129 }, Signal::loudNoise, { { 0, "os4", 1.0f }, { 0, "inputGain", 24.0f } } },
    Scenario { "QuietAt88k", 88200.0, 256, { 256, 100 }, Signal::quietNoise, { { 0, "inputGain", -6.0f } } },
    Scenario { "MidStreamChanges", 48000.0, 256, { 128, 31, 256 }, Signal::loudSine,
               { { 3, "os4", 1.0f }, { 5, "inputGain", 12.5f }, { 6, "threshold", -40.0f }, { 7, "os4", 0.0f },
                 { 8, "scHpf", 150.0f }, { 9, "stereo", 0.0f }, { 10, "range", 200.0f }, { 12, "os4", 1.0f } } },
    Scenario { "BypassInAndOut", 48000.0, 256, { 200, 56 }, Signal::loudNoise,
               { { 0, "os4", 1.0f }, { 4, "bypass", 1.0f }, { 9, "bypass", 0.0f }, { 14, "os4", 0.0f }, { 16, "bypass", 1.0f } } }),
    [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
struct LatencyCase
{
    const char* name;
    bool x4, bypassed;
};

class LatencyTest : public Lv2Test, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P (LatencyTest, PortReportsTheVst3LatencyAndTheOutputIsThatLate)
{
    const auto& c = GetParam();
    // Blocks of 512 and 77, with os4 and bypass set from the case and threshold 0, all at block 0.
    const Scenario s { c.name, 48000.0, 512, { 512, 77 }, Signal::clicks,
                       { { 0, "os4", c.x4 ? 1.0f : 0.0f }, { 0, "bypass", c.bypassed ? 1.0f : 0.0f }, { 0, "threshold", 0.0f } } };
    // 9000 frames of clicks put clicks at 100, 1600, ... up to 7600.
    const auto in = makeSignal (s.signal, 9000, s.rate);

    juce::String error;
    auto vst3 = hosted::createInstance (error);
    ASSERT_NE (vst3, nullptr) << error;
    vst3->prepareToPlay (s.rate, s.maxBlock);
    const auto vst3Latency = vst3->getLatencySamples();
    // The VST3's latency at 48 kHz with blocks of 512 is the reference and must be above 0.
    ASSERT_GT (vst3Latency, 0);

    std::vector<float> latencies;
    const auto out = renderLv2 (world, s, in, &latencies);

    // Every block's port reading, from the first block on, equals the VST3 latency.
    for (const auto reported : latencies)
        ASSERT_EQ (reported, (float) vst3Latency);

    // The first click (left +0.9 below full scale, so untouched at the host rate and in bypass) comes
    // out exactly that late.
    const auto peak = std::max_element (out[0].begin(), out[0].begin() + 1500, [] (float a, float b) { return std::abs (a) < std::abs (b); });
    // For example, a latency of 64 must put the peak at index 164.
    EXPECT_EQ (peak - out[0].begin(), 100 + vst3Latency);

    if (c.bypassed)
    {
        // In bypass, every output sample is the input delayed by the latency, bit for bit, with
        // zeros before it.
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < in[ch].size(); ++i)
                ASSERT_EQ (out[ch][i], i < (size_t) vst3Latency ? 0.0f : in[ch][i - (size_t) vst3Latency]) << "channel " << ch << " sample " << i;
    }
}

// All four combinations of x4 and bypass.
INSTANTIATE_TEST_SUITE_P (Modes, LatencyTest, ::testing::Values (
    LatencyCase { "HostRate", false, false }, LatencyCase { "X4", true, false },
    LatencyCase { "Bypassed", false, true }, LatencyCase { "BypassedWithX4", true, true }),
    [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
TEST_F (Lv2Test, NewInstanceTellsTheHostEveryParameterValueOnItsFirstRun)
{
    lv2host::Instance plugin (world, 48000.0, 512);
    plugin.set ("range", 50.0f); // set in the same first block: the announcement carries the current value
    Channels out;
    plugin.process (makeSignal (Signal::quietNoise, 512, 48000.0), out, { 512 });

    // The expected announcement: range at the 50 set before the run, and every other parameter at
    // its default.
    const std::map<std::string, float> current { { "inputGain", 0.0f }, { "threshold", -18.0f }, { "range", 50.0f },
                                                  { "stereo", 100.0f }, { "scHpf", 2000.0f }, { "os4", 0.0f } };
    EXPECT_EQ (plugin.takeOutputValues(), current);

    plugin.process (makeSignal (Signal::quietNoise, 512, 48000.0), out, { 512 });
    // takeOutputValues emptied the map, so an empty result means the second run sent no patch:Set.
    EXPECT_TRUE (plugin.takeOutputValues().empty()) << "only once";
}

TEST_F (Lv2Test, SavedStateBringsEveryValueBackIntoANewInstanceThatSoundsTheSame)
{
    // Every parameter plus os4 on, all at block 0, in blocks of 512.
    const Scenario settings { "Settings", 48000.0, 512, { 512 }, Signal::loudNoise, with (everyParameter, { { 0, "os4", 1.0f } }) };
    const auto in = makeSignal (Signal::loudNoise, 512, 48000.0);
    Channels out;

    lv2host::Instance original (world, 48000.0, 512);
    for (const auto& c : settings.changes)
        original.set (c.id, c.value);
    // The settings take effect in this run, before the save.
    original.process (in, out, { 512 });
    const auto saved = original.saveState();

    lv2host::Instance restored (world, 48000.0, 512);
    Channels ignored;
    restored.process (in, ignored, { 512 }); // takes the announcement of the defaults
    restored.takeOutputValues();
    restored.restoreState (saved);
    // Saving right after a restore gives the same text, so every saved value was applied.
    EXPECT_EQ (restored.saveState(), saved);

    // Values that changed without the host reach it on the plug-in's output, in plain units.
    restored.process (in, ignored, { 512 });
    const auto reported = restored.takeOutputValues();
    for (const auto& c : settings.changes)
        EXPECT_EQ (reported.count (c.id) != 0 ? reported.at (c.id) : -999.0f, c.value) << c.id;

    // A fresh restore renders what an instance set through patch:Set renders.
    lv2host::Instance fresh (world, 48000.0, 512);
    fresh.restoreState (saved);
    const auto signal = makeSignal (Signal::loudSine, 20000, 48000.0);
    // renderLv2 sets the values by patch:Set at block 0 in a new instance, while the restored
    // instance gets the same signal in the same 512-frame blocks; the two outputs must match bit
    // for bit.
    EXPECT_EQ (firstDifference (renderLv2 (world, settings, signal), [&] { Channels o; fresh.process (signal, o, { 512 }); return o; }()), -1);
}

namespace
{
    // The plug-in's state property inside the state text a host keeps.
    const std::regex statePayload { "(<urn:tobrelunda:sorvandilumetrix:StateString>\\s+)\"([^\"]*)\"" };

    std::string withPayload (const std::string& stateText, const std::string& replacement)
    {
        // Replaces only the first quoted literal after the state property, keeping the property
        // name and spacing through $1; the replacement must bring its own quotes.
        return std::regex_replace (stateText, statePayload, "$1" + replacement, std::regex_constants::format_first_only);
    }

    // Base64 of the block as a quoted Turtle string.
    std::string encoded (const juce::MemoryBlock& block) { return "\"" + block.toBase64Encoding().toStdString() + "\""; }

    // Base64-decodes the state property's literal; text without that property gives an empty
    // block.
    juce::MemoryBlock decoded (const std::string& stateText)
    {
        std::smatch m;
        juce::MemoryBlock block;
        if (std::regex_search (stateText, m, statePayload))
            block.fromBase64Encoding (m[2].str());
        return block;
    }
}

TEST_F (Lv2Test, MalformedOrForeignStateIsRefusedWithNothingChanged)
{
    const auto in = makeSignal (Signal::loudNoise, 512, 48000.0);
    Channels out;

    // A valid state with other values, to tamper with.
    lv2host::Instance other (world, 48000.0, 512);
    other.set ("inputGain", -12.0f);
    other.set ("os4", 1.0f);
    other.process (in, out, { 512 });
    const auto otherState = other.saveState();
    const auto block = decoded (otherState);
    // The payload must be found and be over 16 bytes, so halving it leaves a real, shorter block.
    ASSERT_GT (block.getSize(), 16u);

    // The same block with another root element, as a different plug-in's state would have.
    auto renamedRoot = block;
    {
        auto* bytes = static_cast<char*> (renamedRoot.getData());
        // OTHERS has the same length as PARAMS, so the block's size and every other byte stay the
        // same; the assertion fails when PARAMS is absent.
        auto* at = std::search (bytes, bytes + renamedRoot.getSize(), "PARAMS", "PARAMS" + 6);
        ASSERT_NE (at, bytes + renamedRoot.getSize());
        std::memcpy (at, "OTHERS", 6);
    }
    // Only the first half of the bytes.
    juce::MemoryBlock truncated (block.getData(), block.getSize() / 2);

    // Five texts made from other's valid state, each broken one way: bad base64, a cut block,
    // another root name, a typed non-string literal, and the property swapped for an unknown one.
    const std::vector<std::pair<const char*, std::string>> tampered {
        { "not base64", withPayload (otherState, "\"%%% not a state %%%\"") },
        { "truncated block", withPayload (otherState, encoded (truncated)) },
        { "foreign root element", withPayload (otherState, encoded (renamedRoot)) },
        { "not a string", withPayload (otherState, "\"17\"^^<http://www.w3.org/2001/XMLSchema#int>") },
        { "no state property", std::regex_replace (otherState, statePayload, "<urn:sorvandilumetrix-test:other> \"x\"") },
    };

    // The instance under test holds values distinct from other's, so any part of a tampered state
    // that was applied would show.
    lv2host::Instance plugin (world, 48000.0, 512);
    plugin.set ("threshold", -6.5f);
    plugin.set ("stereo", 12.5f);
    plugin.process (in, out, { 512 });
    plugin.takeOutputValues(); // the first run's announcement
    // The reference state, taken before any tampering.
    const auto before = plugin.saveState();

    for (const auto& [name, text] : tampered)
    {
        SCOPED_TRACE (name);
        // Each tampering must actually have changed the text.
        ASSERT_NE (text, otherState);
        plugin.restoreState (text);
        plugin.process (in, out, { 512 });
        // Nothing may change: the saved text matches the reference and the run reports no
        // parameter values.
        EXPECT_EQ (plugin.saveState(), before);
        EXPECT_TRUE (plugin.takeOutputValues().empty());
    }
}

//==============================================================================
struct MissingFeature
{
    const char* name;
    lv2host::Offer offer;
};

class MissingFeatureTest : public Lv2Test, public ::testing::WithParamInterface<MissingFeature> {};

TEST_P (MissingFeatureTest, HostWithoutARequiredFeatureGetsNoInstance)
{
    // Each case turns one feature off and must get no instance; the full offer, in the same test,
    // must still get one.
    EXPECT_FALSE (lv2host::pluginAcceptsHost (world, GetParam().offer));
    EXPECT_TRUE (lv2host::pluginAcceptsHost (world, {})) << "a host with every feature gets one";
}

// Fields in Offer order: uridMap, boundedBlockLength, options, maxBlockLengthOption; the last case
// keeps options but leaves maxBlockLength out of the list.
INSTANTIATE_TEST_SUITE_P (Features, MissingFeatureTest, ::testing::Values (
    MissingFeature { "UridMap", { false, true, true, true } },
    MissingFeature { "BoundedBlockLength", { true, false, true, true } },
    MissingFeature { "Options", { true, true, false, true } },
    MissingFeature { "MaxBlockLengthOption", { true, true, true, false } }),
    [] (const auto& p) { return std::string (p.param.name); });
