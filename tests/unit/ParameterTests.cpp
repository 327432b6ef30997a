// The parameter set as the host and the audio code see it.
#include "MorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // One row per parameter in the order the host lists them; min, max, step and skew describe the
    // raw range, defaultValue is raw, and normalisedDefault is where that default sits in 0..1
    // after the skew.
    struct ParamSpec
    {
        const char* id;
        const char* name;
        float min, max, step, skew, defaultValue;
        // Worked for scHpf: ((2000 - 100) / 9900) ^ 0.5 = 0.191919 ^ 0.5 ≈ 0.438086. For threshold
        // it is (-18 + 60) / 60 = 0.7, and for the bool os4 the default Off is 0.
        float normalisedDefault;
        // The text the parameter gives for its default: one decimal for the 0.1-step floats, none
        // for scHpf with its step of 1, and Off for the bool.
        const char* defaultText;
    };

    // Row order must match the processor's parameter order, because the first test indexes both
    // the host list and this table by the same i.
    const ParamSpec paramTable[] = {
        { "inputGain", "Input Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, 0.5f, "0.0" },
        { "threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -18.0f, 0.7f, "-18.0" },
        { "range", "Range", 0.0f, 200.0f, 0.1f, 1.0f, 100.0f, 0.5f, "100.0" },
        { "stereo", "Stereo", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, 1.0f, "100.0" },
        { "scHpf", "SC HPF Freq", 100.0f, 10000.0f, 1.0f, 0.5f, 2000.0f, 0.43808583f, "2000" },
        { "os4", "x4 Oversample", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, "Off" },
    };

    class ParameterTest : public ::testing::Test
    {
    protected:
        // Each test gets a freshly constructed processor, so every test starts from the defaults
        // in paramTable.
        MorvaneAudioProcessor processor;

        // Dereferences without a check, so only declared IDs may be passed; unknown IDs are tested
        // through getRawParameterValue directly.
        juce::RangedAudioParameter& param (const char* id) { return *processor.apvts.getParameter (id); }
        // Reads the atomic raw (denormalised) value that the audio code reads, not the host's 0..1
        // value.
        float raw (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
    };
}

TEST_F (ParameterTest, HostSeesSixParametersInLayoutOrderWithTheirRangesAndDefaults)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        const auto& spec = paramTable[i];
        SCOPED_TRACE (spec.id);
        // The host list holds base parameter pointers; a failed cast gives null, which the next
        // assertion catches before p is used.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->getParameterID(), spec.id);
        EXPECT_EQ (p->getVersionHint(), 0);
        EXPECT_EQ (p->getName (100), spec.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p->getNormalisableRange();
        // Exact equality: the range fields must be the very float constants in the table.
        EXPECT_EQ (range.start, spec.min);
        EXPECT_EQ (range.end, spec.max);
        EXPECT_EQ (range.interval, spec.step);
        EXPECT_EQ (range.skew, spec.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // getDefaultValue is normalised, hence the comparison with normalisedDefault rather than
        // defaultValue.
        EXPECT_NEAR (p->getDefaultValue(), spec.normalisedDefault, 1e-6f);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 1024), spec.defaultText);
        // The current value must render the same text as the default, which holds only while
        // nothing has moved the parameter.
        EXPECT_EQ (p->getCurrentValueAsText(), spec.defaultText);
    }

    // Only the last two are checked for concrete type: scHpf is a float despite its whole-number
    // step, and os4 is a boolean.
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (params[4]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[5]), nullptr);
}

TEST_F (ParameterTest, FreshRawValuesAreTheDefaults)
{
    EXPECT_EQ (raw ("inputGain"), 0.0f);
    EXPECT_EQ (raw ("threshold"), -18.0f);
    EXPECT_EQ (raw ("range"), 100.0f);
    EXPECT_EQ (raw ("stereo"), 100.0f);
    EXPECT_EQ (raw ("os4"), 0.0f);
    // Raw 2000 becomes normalised ≈ 0.43808583 and is mapped back through the square-root skew, so
    // float rounding leaves a small error; the other defaults are compared exactly.
    EXPECT_NEAR (raw ("scHpf"), 2000.0f, 0.001f); // default mapped through the skew and back
}

TEST_F (ParameterTest, NormalisedValuesMapSnapAndClampToRawValues)
{
    struct Case { const char* id; float normalised; float expectedRaw; };
    // Each case sets a normalised value and expects the raw value after mapping, snapping to the
    // step and clamping. scHpf at 0.5: 100 + 9900 × 0.5² = 2575. threshold at 0.7007: -60 + 60 ×
    // 0.7007 = -17.958, which is 42.042 above the minimum and rounds to 420 steps of 0.1, giving
    // -18.0. stereo at 0.123456 gives 12.3456, snapped to 12.3. Values outside 0..1 clamp to the
    // ends, and os4 rounds at the midpoint.
    const Case cases[] = {
        { "scHpf", 0.0f, 100.0f },
        { "scHpf", 0.5f, 2575.0f },
        { "scHpf", 1.0f, 10000.0f },
        { "threshold", 0.7007f, -18.0f },  // between two steps: the nearest step from the minimum
        { "threshold", -0.5f, -60.0f },
        { "threshold", 1.5f, 0.0f },
        { "inputGain", 2.0f, 24.0f },
        { "inputGain", -1.0f, -24.0f },
        { "range", 0.25f, 50.0f },
        { "range", 7.0f, 200.0f },
        { "stereo", -3.0f, 0.0f },
        { "stereo", 0.123456f, 12.3f },
        { "os4", 0.6f, 1.0f },
        { "os4", 0.4f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.normalised));
        param (c.id).setValueNotifyingHost (c.normalised);
        // The tolerance is relative plus a small absolute term, so targets of zero, such as os4
        // Off, still get a usable bound.
        EXPECT_NEAR (raw (c.id), c.expectedRaw, std::abs (c.expectedRaw) * 1e-6f + 1e-5f);
    }
}

TEST_F (ParameterTest, IdsAreCaseSensitiveAndUnknownIdsHaveNoValue)
{
    // Lookup is exact: a capitalised ID, an ID the processor does not declare and the empty string
    // all give null rather than a value.
    EXPECT_EQ (processor.apvts.getRawParameterValue ("Threshold"), nullptr);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("OS4"), nullptr);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("bypass"), nullptr);
    EXPECT_EQ (processor.apvts.getRawParameterValue (""), nullptr);
    // ASSERT, so the raw helper below, which dereferences, never sees null.
    ASSERT_NE (processor.apvts.getRawParameterValue ("threshold"), nullptr);
    EXPECT_EQ (raw ("threshold"), -18.0f);
}

TEST_F (ParameterTest, FreshTreeHoldsOneChildPerParameterInIdOrder)
{
    const auto& tree = processor.apvts.state;
    // The saved tree is a PARAMS node with one PARAM child per parameter, each holding exactly an
    // id and a value property in that order.
    EXPECT_EQ (tree.getType().toString(), "PARAMS");
    ASSERT_EQ (tree.getNumChildren(), 6);

    // Children come alphabetically by ID, not in the host order of paramTable: os4 sorts before
    // range, and scHpf before stereo.
    const char* order[] = { "inputGain", "os4", "range", "scHpf", "stereo", "threshold" };
    for (int i = 0; i < 6; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_EQ (child.getType().toString(), "PARAM");
        ASSERT_EQ (child.getNumProperties(), 2);
        EXPECT_EQ (child.getPropertyName (0).toString(), "id");
        EXPECT_EQ (child.getPropertyName (1).toString(), "value");
        EXPECT_EQ (child.getProperty ("id").toString(), order[i]);
    }
}

TEST_F (ParameterTest, HostContractAnswers)
{
    EXPECT_EQ (processor.getName(), "sorvandilumetrix");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // There is a single program, so selecting index 5 leaves the current program at 0 and renaming
    // is ignored; names come back empty even for out-of-range indexes such as -1.
    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    for (int index : { 0, 1, 5, -1 })
        EXPECT_EQ (processor.getProgramName (index), "");
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getProgramName (0), "");
    // The processor declares no bypass parameter of its own.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST_F (ParameterTest, OnlyStereoInStereoOutIsAccepted)
{
    using Set = juce::AudioChannelSet;
    // Builds a BusesLayout from lists of input and output channel sets; an empty list means no bus
    // at all in that direction.
    const auto layout = [] (std::initializer_list<Set> ins, std::initializer_list<Set> outs)
    {
        juce::AudioProcessor::BusesLayout l;
        for (auto s : ins) l.inputBuses.add (s);
        for (auto s : outs) l.outputBuses.add (s);
        return l;
    };

    struct Case { const char* what; juce::AudioProcessor::BusesLayout layout; bool accepted; };
    // Only stereo on both sides is accepted; mismatched sides, disabled buses, missing buses,
    // surround and two discrete channels, which are not the stereo set, are all refused.
    const Case cases[] = {
        { "stereo in, stereo out", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono in, mono out", layout ({ Set::mono() }, { Set::mono() }), false },
        { "mono in, stereo out", layout ({ Set::mono() }, { Set::stereo() }), false },
        { "stereo in, mono out", layout ({ Set::stereo() }, { Set::mono() }), false },
        { "disabled input", layout ({ Set::disabled() }, { Set::stereo() }), false },
        { "disabled output", layout ({ Set::stereo() }, { Set::disabled() }), false },
        { "no input bus", layout ({}, { Set::stereo() }), false },
        { "no output bus", layout ({ Set::stereo() }, {}), false },
        { "5.1 surround", layout ({ Set::create5point1() }, { Set::create5point1() }), false },
        { "discrete 2 channels", layout ({ Set::discreteChannels (2) }, { Set::discreteChannels (2) }), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (c.layout), c.accepted) << c.what;

    // The layout the processor is constructed with is one stereo bus each way, named Input and
    // Output.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}
