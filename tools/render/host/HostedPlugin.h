#pragma once

#include "common/NumberText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// One parameter of the hosted plug-in, as a host sees it, keyed by the plug-in's string ID.
struct HostedParameter
{
    juce::String id;        // "inputGain"; a parameter the table below does not know keeps its VST3 number
    juce::String name;      // as the plug-in reports it
    juce::String unit;      // "dB", "%", "Hz", or empty for the switch
    bool isSwitch = false;
    float minimum = 0.0f, maximum = 1.0f; // in the plug-in's own units, read from its texts at 0 and 1
    juce::String minimumText, maximumText, defaultText;
    juce::AudioProcessorParameter* parameter = nullptr;

    juce::String currentText() const;
};

// The plug-in loaded from its bundle through JUCE's VST3 hosting, exactly as a DAW loads it.
class HostedPlugin
{
public:
    // The bundle to load: the given path, else the installed one. Throws RenderError.
    static juce::File locateBundle (const juce::String& explicitPath);

    // Loads the bundle and creates one instance. Throws RenderError.
    HostedPlugin (const juce::File& bundle, double sampleRate, int blockSize);
    ~HostedPlugin();

    juce::AudioPluginInstance& instance() { return *plugin; }
    const std::vector<HostedParameter>& parameters() const { return params; }

    // Replaces every setting with a saved state: a .vstpreset file, the plug-in's own state bytes
    // as a VST3 host keeps them, or JUCE's host-side state (a hosted instance's
    // getStateInformation). Throws RenderError when the file is none of them.
    void loadState (const juce::File& file);

    // The current settings as a .vstpreset file's bytes. Call on the message thread. Throws RenderError.
    juce::MemoryBlock presetData();

    // Sets a parameter by ID from a value in its own units ("6", "-12 dB", "on"), checks it against
    // the range and reads it back. Throws RenderError naming the valid IDs or the range.
    void setParameter (const juce::String& id, const ParameterValue& value);
    void setParameter (const juce::String& id, const juce::String& value);

    const HostedParameter* find (const juce::String& id) const;

    double inputGainDb() const;

    // For the loudness-target search: sets inputGain through the plug-in's own text conversion,
    // as setParameter does, and tells the size of its steps.
    void setInputGainDb (double db);
    double inputGainStepDb() const;

    // "inputGain 6.0 dB, threshold -12.0 dB, ..." from the plug-in's own texts.
    juce::String settingsSummary() const;

    // The parameter table for --list.
    juce::String listing() const;

private:
    void onMessageThreadFlush();

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<HostedParameter> params;
};

// The number under which VST3 hosts address a parameter, derived from its string ID the way the
// plug-in's framework derives it (h = h * 31 + c over the code points, top bit cleared).
juce::uint32 vst3ParameterNumber (const juce::String& id);
