#pragma once

#include "common/RenderError.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

struct RenderOptions
{
    juce::String input, output;                                // a single render
    juce::StringArray inputs;                                  // a batch: every input...
    juce::String outDir;                                       // ...into this folder
    juce::String batchFormat = "wav";                          // --format, for a batch
    int jobs = 0;                                              // 0: one per core
    juce::String pluginPath;                                   // empty: the usual install places
    std::vector<std::pair<juce::String, juce::String>> sets;   // --set ID=VALUE, in command-line order
    juce::String stateFile;
    juce::String plotFile;
    juce::String jsonFile;
    int blockSize = 512;
    int bits = 24;                                             // 16, 24, or 32 for float
    bool floatOutput = false;
    bool dither = true;
    std::optional<double> targetLufs;
    bool force = false;
    bool list = false;
    bool help = false;
    bool version = false;

    bool isBatch() const { return outDir.isNotEmpty(); }
};

// Parses argv (without the program name). Throws UsageError.
RenderOptions parseCommandLine (const juce::StringArray& args);

juce::String usageText();
