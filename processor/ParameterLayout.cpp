// The six host-automatable parameters. Their IDs are stored in host projects and automation:
// never rename them.
#include "MorvaneAudioProcessor.h"

juce::AudioProcessorValueTreeState::ParameterLayout MorvaneAudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    const auto floatParam = [] (const char* id, const char* name, Range range, float defaultValue)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name, range, defaultValue);
    };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.push_back (floatParam ("inputGain", "Input Gain", Range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f));
    params.push_back (floatParam ("threshold", "Threshold", Range (-60.0f, 0.0f, 0.1f, 1.0f), -18.0f));
    params.push_back (floatParam ("range", "Range", Range (0.0f, 200.0f, 0.1f, 1.0f), 100.0f));
    params.push_back (floatParam ("stereo", "Stereo", Range (0.0f, 100.0f, 0.1f, 1.0f), 100.0f));
    params.push_back (floatParam ("scHpf", "SC HPF Freq", Range (100.0f, 10000.0f, 1.0f, 0.5f), 2000.0f));
    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "os4", 0 }, "x4 Oversample", false));

    return { params.begin(), params.end() };
}
