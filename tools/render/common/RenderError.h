#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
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

// The system's text for an errno, for a message, with a hint where the disk is full.
inline juce::String systemErrorText (int error)
{
    return juce::String (std::strerror (error)) + (error == ENOSPC || error == EDQUOT ? ": is the disk full?" : "");
}

// The reader of the audio on stdout went away before it was all sent (`| head -c 100`). Not a
// failure of the command's own: as cat does, it cleans up and dies quietly by SIGPIPE.
struct BrokenPipe
{
};
