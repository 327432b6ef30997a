// What the host learns about the processor apart from the sound: name, buses, programs, MIDI, tail.
#include "MorvaneAudioProcessor.h"

MorvaneAudioProcessor::MorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
}

MorvaneAudioProcessor::~MorvaneAudioProcessor() = default;

const juce::String MorvaneAudioProcessor::getName() const { return "sorvandilumetrix"; }

double MorvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool MorvaneAudioProcessor::acceptsMidi() const { return false; }
bool MorvaneAudioProcessor::producesMidi() const { return false; }
bool MorvaneAudioProcessor::isMidiEffect() const { return false; }

bool MorvaneAudioProcessor::hasEditor() const { return true; }

// One fixed, unnamed program: program calls succeed without effect.
int MorvaneAudioProcessor::getNumPrograms() { return 1; }
int MorvaneAudioProcessor::getCurrentProgram() { return 0; }
void MorvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String MorvaneAudioProcessor::getProgramName (int) { return {}; }
void MorvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

bool MorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainSet = [] (const juce::Array<juce::AudioChannelSet>& buses)
    {
        return buses.isEmpty() ? juce::AudioChannelSet::disabled() : buses.getReference (0);
    };

    return mainSet (layouts.inputBuses) == juce::AudioChannelSet::stereo()
        && mainSet (layouts.outputBuses) == juce::AudioChannelSet::stereo();
}

// An LV2 host learns the values of the parameters only from patch:Set messages on the plug-in's
// output (JUCE's client answers no patch:Get), and JUCE's client sends a value only when it changes.
// Every value is announced once when the host prepares the instance, so that its generic controls
// start from the true values rather than from zeros.
void MorvaneAudioProcessor::announceValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}
