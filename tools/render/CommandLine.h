#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// A failure the user can fix: printed as one line, exit code 1, nothing written.
struct RenderError : std::runtime_error
{
    explicit RenderError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

// A mistake in the command line itself: printed with a hint to --help, exit code 2.
struct UsageError : std::runtime_error
{
    explicit UsageError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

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
