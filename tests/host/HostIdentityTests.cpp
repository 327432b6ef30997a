// What a DAW's scan and parameter list show, and which channel layouts the plug-in lets a host apply.
#include "HostedPlugin.h"

// The ASSERT stops the test when the scan finds zero plug-ins or several, because found[0] is read
// next.
TEST (HostScan, FindsOneEffectWithItsNameVendorAndVersion)
{
    const auto found = hosted::scanBundle();
    ASSERT_EQ (found.size(), 1);
    const auto& d = *found[0];

    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "sorvandilumetrix");
    EXPECT_EQ (d.manufacturerName, "tobrelunda");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
}

// Checks what a host sees of the plug-in: two channels each way, no MIDI in either direction, and
// a tail of exactly zero seconds.
TEST_F (HostedPluginTest, IsAStereoEffectWithoutMidiOrTail)
{
    EXPECT_EQ (plugin->getName(), "sorvandilumetrix");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->isMidiEffect());
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}

TEST_F (HostedPluginTest, ListsSixParametersWithTheirDefaultsThenBypass)
{
    struct ExpectedParameter
    {
        const char* name;
        float defaultValue;   // normalised
        const char* defaultText;
    };

    // Rows follow the host's parameter order, so row i is compared with params[i]. Bypass is not
    // in the table and is checked separately below.
    const ExpectedParameter expected[] = {
        { "Input Gain",    0.5f,    "0.0" },
        { "Threshold",     0.7f,    "-18.0" },
        { "Range",         0.5f,    "100.0" },
        { "Stereo",        1.0f,    "100.0" },
        { "SC HPF Freq",   0.4381f, "2000" },   // sqrt (1900 / 9900): the control is skewed
        { "x4 Oversample", 0.0f,    "Off" },
    };

    const auto& params = plugin->getParameters();
    // Six plug-in parameters plus the host's bypass. The ASSERT keeps the later
    // params[hosted::bypass] in range.
    ASSERT_EQ (params.size(), 7);

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        const auto& p = *params[i];

        // A limit of 100 characters is long enough that no name or text checked here is cut short.
        EXPECT_EQ (p.getName (100), expected[i].name);
        // The 1e-4 tolerance covers the skewed default: 1900 / 9900 ≈ 0.19192, and its root ≈
        // 0.43809 differs from 0.4381 by about 1e-5.
        EXPECT_NEAR (p.getDefaultValue(), expected[i].defaultValue, 1.0e-4f);
        EXPECT_NEAR (p.getValue(), expected[i].defaultValue, 1.0e-4f) << "a fresh instance starts at its defaults";
        // The parameter formats its own default, so this checks both the default and its display
        // format, e.g. "2000" with no decimals beside "0.0" with one.
        EXPECT_EQ (p.getText (p.getDefaultValue(), 100), expected[i].defaultText);
        EXPECT_TRUE (p.isAutomatable());
    }

    auto* bypass = params[hosted::bypass];
    EXPECT_EQ (bypass->getName (100), "Bypass");
    // Compares pointers, so the host's bypass must be this same parameter object, not merely one
    // with the same name.
    EXPECT_EQ (plugin->getBypassParameter(), bypass) << "the host must recognise it as the bypass switch";
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

TEST_F (HostedPluginTest, AcceptsStereoInStereoOutOnly)
{
    using Set = juce::AudioChannelSet;

    struct LayoutCase
    {
        const char* name;
        Set in, out;
        bool accepted;
    };

    // Only stereo in with stereo out is accepted. Every other pairing must be refused, including
    // matching ones such as mono to mono or 5.1 to 5.1.
    const LayoutCase cases[] = {
        { "stereo to stereo", Set::stereo(),             Set::stereo(),             true },
        { "mono to mono",     Set::mono(),               Set::mono(),               false },
        { "mono to stereo",   Set::mono(),               Set::stereo(),             false },
        { "stereo to mono",   Set::stereo(),             Set::mono(),               false },
        { "5.1 to 5.1",       Set::create5point1(),      Set::create5point1(),      false },
        { "stereo to 5.1",    Set::stereo(),             Set::create5point1(),      false },
        { "LCR to LCR",       Set::createLCR(),          Set::createLCR(),          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has one input bus and one output bus, the bus-0 layouts read back below.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);

        // This only asks whether the layout would be accepted. The two checks after it also run
        // for the accepted stereo case, where stereo is the expected layout anyway.
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted);

        // A refused layout must leave the plug-in as it was.
        EXPECT_EQ (plugin->getChannelLayoutOfBus (true, 0), Set::stereo());
        EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), Set::stereo());
    }
}
