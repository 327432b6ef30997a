#pragma once

#include <juce_core/juce_core.h>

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
    juce::String input, output;
    juce::String pluginPath;                                   // empty: the usual install places
    std::vector<std::pair<juce::String, juce::String>> sets;   // --set ID=VALUE, in command-line order
    juce::String stateFile;
    juce::String plotFile;
    int blockSize = 512;
    bool floatOutput = false;
    bool force = false;
    bool list = false;
    bool help = false;
    bool version = false;
};

// Parses argv (without the program name). Throws UsageError.
RenderOptions parseCommandLine (const juce::StringArray& args);

juce::String usageText();
