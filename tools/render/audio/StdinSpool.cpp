/*
 * Copies stdin into a temporary file that is unlinked at once, and hands back the open descriptor
 * so the input can be read from its start again. writeAll pushes each chunk wholly into the copy.
 * spool checks for a terminal first and creates the copy. It then polls stdin in 100 ms steps, so
 * that an interrupt is noticed, and reads until end of input. It refuses input that turns out
 * empty.
 */
#include "audio/StdinSpool.h"

#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "common/UniqueDescriptor.h"

#include <cerrno>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{
    // Advances past each partial write until every byte is in. A write that returns 0 sets no
    // errno, so it is reported as ENOSPC.
    void writeAll (int fd, const char* data, size_t size, const juce::File& folder)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw RenderError ("cannot keep stdin in " + folder.getFullPathName() + " (" + systemErrorText (written < 0 ? errno : ENOSPC)
                                   + "); the input is read from there, as the render reads it more than once: set TMPDIR to a folder with room");
            data += written;
            size -= (size_t) written;
        }
    }
}

int stdin_spool::spool()
{
    if (::isatty (STDIN_FILENO))
        throw UsageError ("INPUT - reads the audio from stdin, which is a terminal: pipe or redirect a file into it (- out.wav < in.wav)");

    const auto folder = standard_stream::temporaryFolder();
    // mkostemp replaces the trailing XXXXXX in place, which is why the path is held in a mutable
    // std::string and passed by data().
    auto path = folder.getChildFile (".sorv-stdin-XXXXXX").getFullPathName().toStdString();
    UniqueDescriptor copy (::mkostemp (path.data(), O_CLOEXEC));
    if (copy.get() < 0)
        throw RenderError ("cannot keep stdin in " + folder.getFullPathName() + " (" + systemErrorText (errno)
                           + "); the input is read from there, as the render reads it more than once: set TMPDIR to a folder that takes it");
    ::unlink (path.c_str()); // nothing to leave behind, whatever ends the command

    std::vector<char> buffer (1 << 20);
    juce::int64 total = 0;
    for (;;)
    {
        // Waits in short steps: Ctrl-C stops a wait for a writer that sends nothing, which a
        // read restarted after the signal would not.
        pollfd in { STDIN_FILENO, POLLIN, 0 };
        const int ready = ::poll (&in, 1, 100);
        // errno is taken right after poll, before any other call can overwrite it.
        const bool interruptedPoll = ready < 0 && errno == EINTR;
        throwIfInterrupted();
        if (ready == 0 || interruptedPoll)
            continue;
        const auto got = ::read (STDIN_FILENO, buffer.data(), buffer.size());
        // A read of 0 is the end of input: the writer closed the pipe or the redirected file
        // ended.
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw RenderError ("cannot read the input from stdin (" + systemErrorText (errno) + ")");
        }
        writeAll (copy.get(), buffer.data(), (size_t) got, folder);
        total += got;
    }
    // total counts the bytes copied, so zero means nothing was piped in at all.
    if (total == 0)
        throw RenderError ("input from stdin is empty: no audio was piped in");
    // release passes ownership to the caller. Without it, UniqueDescriptor would close the
    // descriptor, and the unlinked copy would vanish with it.
    return copy.release();
}
