#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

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
