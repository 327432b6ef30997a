#pragma once

#include <juce_core/juce_core.h>

// "-" on the command line, as Unix audio tools read it: stdin as the input, stdout as the output.
// Plans and results name either by a file whose path is "-": the JSON report keeps it as it was
// given, and the summary says stdin or stdout.
namespace standard_stream
{
    bool isNamed (const juce::String& argument);
    juce::File file();
    bool is (const juce::File& file);

    // For the summary and the plot: the file's name (or full path), or "stdin" or "stdout".
    juce::String inputName (const juce::File& file);
    juce::String outputName (const juce::File& file, bool fullPath);

    // For the top of main(), before anything opens a file: a descriptor 0, 1 or 2 that the command
    // was started without is opened on /dev/null, so that no file opened later takes its number
    // and receives what is printed (JUCE's message-thread socket would be first in line, and a
    // render to stdout would write the audio into it).
    void openMissingDescriptors();
    // Whether stdout was closed when the command started (`>&-`).
    bool stdoutWasClosed();

    // Where a stream's bytes wait while the command works on them: $TMPDIR, or /tmp. The input
    // is read more than once and the output must be complete and checked before it is sent, and
    // neither can be done on a pipe.
    juce::File temporaryFolder();
}
