#pragma once

#include <juce_core/juce_core.h>

// stdout as the output (OUTPUT "-"). libsndfile cannot go back on a pipe to fill in the sizes of
// a header, so the render is written to a temporary file as every output is, complete and read
// back, and the finished file is copied here: a WAV to stdout is an ordinary WAV of known size.
namespace stdout_audio
{
    // Takes stdout for the audio alone, before the command prints anything: refuses a terminal
    // (UsageError: binary audio is not for a screen), keeps stdout's descriptor for send(), and
    // points descriptor 1 at stderr, so that every line the command, the plug-in or a library
    // prints from here on goes there. Throws RenderError when stdout is closed.
    void claim();

    // Copies a finished file to the claimed stdout, whole, and closes it there so that the reader
    // sees the end at once. When the reader goes away first (EPIPE, as after `| head -c 100`),
    // throws BrokenPipe, on which the command cleans up and dies quietly by SIGPIPE as cat does;
    // if SIGPIPE was ignored when the command started, whoever started it asked for an error
    // instead, and RenderError says so, as for any other failed write. An interrupt stops the
    // copy with a RenderError too: the other outputs are in place by then.
    void send (const juce::File& file);
}
