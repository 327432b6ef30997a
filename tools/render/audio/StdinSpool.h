#pragma once

// stdin as an input file (INPUT "-"): its bytes are copied into a file in the temporary folder,
// unlinked at once, which a render reads from the start as often as it needs to; a pipe can be
// read only once, and a target search renders the input several times. The copy is then read
// like any file, header check included.
namespace stdin_spool
{
    // Copies stdin to its end and returns a descriptor of the copy, open for reading; the copy is
    // gone once it is closed. Throws UsageError when stdin is a terminal (audio is piped or
    // redirected in), RenderError when it is empty or cannot be read or kept, Interrupted when
    // the user interrupts the wait.
    int spool();
}
