// The framework's creation hook: every plug-in instance the host makes is one of these.
#include "MorvaneAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MorvaneAudioProcessor();
}
