// The six host-automatable parameters. Their IDs are stored in host projects and automation:
// never rename them.
#include "MorvaneAudioProcessor.h"

namespace
{
    struct FloatParameter
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, skew, defaultValue;
        ParameterUnit unit;
    };

    // In layout order, which is the hosts' parameter order. The unit is what the raw value means;
    // the parameters carry no unit label (the VST3 shows plain numbers), the LV2 description names it.
    const FloatParameter floatParameters[] {
        { "inputGain", "Input Gain",  -24.0f,    24.0f, 0.1f, 1.0f,    0.0f, ParameterUnit::decibels },
        { "threshold", "Threshold",   -60.0f,     0.0f, 0.1f, 1.0f,  -18.0f, ParameterUnit::decibels },
        { "range",     "Range",         0.0f,   200.0f, 0.1f, 1.0f,  100.0f, ParameterUnit::percent },
        { "stereo",    "Stereo",        0.0f,   100.0f, 0.1f, 1.0f,  100.0f, ParameterUnit::percent },
        { "scHpf",     "SC HPF Freq", 100.0f, 10000.0f, 1.0f, 0.5f, 2000.0f, ParameterUnit::hertz },
    };

    constexpr const char* os4Id = "os4"; // the one switch, after the float parameters
}

juce::AudioProcessorValueTreeState::ParameterLayout MorvaneAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    for (const auto& p : floatParameters)
        params.push_back (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { p.id, 0 }, p.name,
            juce::NormalisableRange<float> (p.minimum, p.maximum, p.step, p.skew), p.defaultValue));

    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { os4Id, 0 }, "x4 Oversample", false));

    return { params.begin(), params.end() };
}

std::optional<ParameterUnit> MorvaneAudioProcessor::unitOf (const juce::String& parameterId)
{
    for (const auto& p : floatParameters)
        if (parameterId == p.id)
            return p.unit;

    if (parameterId == os4Id)
        return ParameterUnit::toggle;

    return std::nullopt;
}
