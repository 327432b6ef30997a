/*
 * Builds the plug-in's window on request, bound to this processor.
 */
#include "MorvaneAudioProcessor.h"
#include "MorvaneAudioProcessorEditor.h"

juce::AudioProcessorEditor* MorvaneAudioProcessor::createEditor()
{
    // The editor keeps a reference to this processor, so it must not outlive it.
    return new MorvaneAudioProcessorEditor (*this);
}
