/*
 * Wraps JUCE's VST3 hosting so the tests can drive the built bundle as a host would. scanBundle
 * scans the bundle at a path fixed at build time, and createInstance rescans and instantiates only
 * when exactly one plug-in is found. setParameter brackets each change in a gesture, as a host
 * does for a user edit. process cuts a buffer into blocks that refer to its own channel data, so
 * the output overwrites the input.
 */
#include "HostedPlugin.h"

namespace hosted
{
    juce::OwnedArray<juce::PluginDescription> scanBundle()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, SORV_BUNDLE_PATH);
        return found;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::String& error, double sampleRate, int blockSize)
    {
        const auto found = scanBundle();
        // Zero results, or more than one, is reported as an error rather than guessing which one
        // to load.
        if (found.size() != 1)
        {
            error = "scanning " + juce::String (SORV_BUNDLE_PATH) + " found " + juce::String (found.size()) + " plug-ins";
            return nullptr;
        }

        juce::VST3PluginFormat format;
        // On failure this returns null, and the reason is left in error.
        return format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    }

    juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        return state;
    }

    void setParameter (juce::AudioPluginInstance& plugin, ParameterIndex index, float normalisedValue)
    {
        auto* param = plugin.getParameters()[(int) index];
        // Brackets the change in a begin and end gesture, as a host does when a user moves a
        // control.
        param->beginChangeGesture();
        param->setValueNotifyingHost (normalisedValue);
        param->endChangeGesture();
    }

    void process (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& signal, const std::vector<int>& blockSizes)
    {
        // An empty list would make the modulo below divide by zero.
        jassert (! blockSizes.empty());
        juce::MidiBuffer midi;
        const int total = signal.getNumSamples();

        // Block sizes cycle, and the last block is cut to what remains. For example, sizes {1, 17}
        // over 20 samples give blocks of 1, 17, 1 and 1.
        for (int start = 0, next = 0; start < total; next = (next + 1) % (int) blockSizes.size())
        {
            const int n = juce::jmin (blockSizes[(size_t) next], total - start);
            // This AudioBuffer refers to the signal's channels starting at start rather than
            // copying them, so processBlock writes straight into the signal.
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
            plugin.processBlock (block, midi);
            // Cleared after each block so that no MIDI events carry over into the next block.
            midi.clear();
            start += n;
        }
    }
}
