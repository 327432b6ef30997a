#pragma once

#include <juce_core/juce_core.h>


// libsndfile 1.2.0 loops for ever on some damaged headers (in a RIFF file, a LIST chunk with a
// negative sub-chunk size after a tag), reading nothing, so no callback of ours can stop it. So the
// header of every input file is first parsed by a helper process: this program forked (started
// again, it would spend more on loading its libraries than the check takes). The file is refused
// if the helper does not finish cleanly, rather than hanging the render, or a whole batch.
//
// The helper's limit is processor time, not wall time: a real header costs milliseconds of it,
// waiting for a slow disk or a network mount costs none, and a loop soon reaches it. The helper
// holds nothing of its parent's but the file (no other descriptors, no signal handlers, a process
// group of its own, so that Ctrl-C reaches only the parent, which stops it), and dies with it.
namespace header_probe
{
    // Parses the header of the file open on `fd` in the helper, and waits for it. Throws
    // RenderError naming why the file is refused (the parse loops or crashes, the helper cannot be
    // started or was killed from outside), Interrupted when the user interrupts the wait.
    void check (int fd, const juce::String& name);
}
