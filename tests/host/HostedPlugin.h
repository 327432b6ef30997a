#pragma once

// Loading the built bundle through JUCE's VST3 hosting, and driving it as a DAW does.
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hosted
{
    // Host parameter indices of the plug-in's six parameters; the host's "Bypass" comes after them.
    enum ParameterIndex
    {
        inputGain = 0,
        threshold,
        range,
        stereo,
        scHpf,
        os4,
        bypass,
        parameterCount
    };

    // What a host's scan of the bundle finds; empty when the scan found nothing.
    juce::OwnedArray<juce::PluginDescription> scanBundle();

    // A new instance of the plug-in, not yet prepared; null (with the reason in `error`) on failure.
    std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::String& error, double sampleRate = 48000.0, int blockSize = 512);

    // The host-side state of an instance (what a DAW stores in its project).
    juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin);

    // Sets a parameter from the host side by its normalised value; the plug-in sees it at the next block.
    void setParameter (juce::AudioPluginInstance& plugin, ParameterIndex index, float normalisedValue);

    // Runs `signal` through the plug-in in place, in blocks whose sizes cycle through `blockSizes`.
    void process (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& signal, const std::vector<int>& blockSizes);
}

// A fresh instance for each test.
class HostedPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = hosted::createInstance (error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_EQ (plugin->getParameters().size(), (int) hosted::parameterCount);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
