#include "audio/StdoutAudio.h"

#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "common/UniqueDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
    int audioOut = -1;               // stdout as the command found it
    bool brokenPipeIsError = false;  // SIGPIPE was ignored at the start

    // The reader going away raises SIGPIPE at the write that meets it. Held back in this thread
    // while the copy runs, the write returns EPIPE instead, and the signal it left pending is
    // taken away, so that the command can clean up before it ends.
    class SigpipeHeldBack
    {
    public:
        SigpipeHeldBack()
        {
            sigemptyset (&pipe);
            sigaddset (&pipe, SIGPIPE);
            pthread_sigmask (SIG_BLOCK, &pipe, &before);
        }
        ~SigpipeHeldBack()
        {
            const timespec now {};
            while (::sigtimedwait (&pipe, nullptr, &now) == SIGPIPE) {}
            pthread_sigmask (SIG_SETMASK, &before, nullptr);
        }
        SigpipeHeldBack (const SigpipeHeldBack&) = delete;
        SigpipeHeldBack& operator= (const SigpipeHeldBack&) = delete;

    private:
        sigset_t pipe, before;
    };
}

void stdout_audio::claim()
{
    jassert (audioOut < 0);
    if (::isatty (STDOUT_FILENO))
        throw UsageError ("OUTPUT - writes binary audio to stdout, which is a terminal: redirect it to a file (> out.wav) or a pipe (| ...)");
    if (standard_stream::stdoutWasClosed())
        throw UsageError ("OUTPUT - writes the audio to stdout, which the command was started without (>&-)");
    audioOut = ::fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (audioOut < 0)
        throw RenderError ("cannot write the audio to stdout (" + systemErrorText (errno) + ")");

    struct sigaction pipeAction {};
    brokenPipeIsError = ::sigaction (SIGPIPE, nullptr, &pipeAction) == 0 && pipeAction.sa_handler == SIG_IGN;

    std::cout.flush();
    std::fflush (stdout);
    if (::dup2 (STDERR_FILENO, STDOUT_FILENO) < 0) // stderr is open: openMissingDescriptors
        throw RenderError ("cannot keep the command's messages out of the audio on stdout (" + systemErrorText (errno) + ")");
}

void stdout_audio::send (const juce::File& file)
{
    jassert (audioOut >= 0);
    const UniqueDescriptor out (std::exchange (audioOut, -1)); // closed once sent: the reader sees the end
    const UniqueDescriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw RenderError ("cannot read the finished output " + file.getFullPathName() + " (" + systemErrorText (errno) + ")");
    const auto size = file.getSize();
    const SigpipeHeldBack heldBack;

    std::vector<char> buffer (1 << 16);
    juce::int64 sent = 0;
    auto sentText = [&] { return juce::String (sent) + " of " + juce::String (size) + " bytes sent"; };
    for (;;)
    {
        const auto got = ::read (in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw RenderError ("cannot read the finished output " + file.getFullPathName() + " (" + systemErrorText (errno) + ")");
        if (got == 0)
            return;

        for (ssize_t done = 0; done < got;)
        {
            // Waits in short steps, so that a signal stops a copy to a reader that takes nothing.
            if (pendingInterruptSignal() != 0)
                throw RenderError ("interrupted while sending the audio to stdout (" + sentText() + ")");
            pollfd ready { out.get(), POLLOUT, 0 };
            if (::poll (&ready, 1, 100) == 0)
                continue;
            const auto written = ::write (out.get(), buffer.data() + done, (size_t) (got - done));
            if (written < 0)
            {
                const int error = errno;
                if (error == EINTR || error == EAGAIN)
                    continue;
                if (error == EPIPE && ! brokenPipeIsError)
                    throw BrokenPipe {};
                throw RenderError ("cannot write the audio to stdout (" + systemErrorText (error) + ")"
                                   + (error == EPIPE ? ": its reader closed it; " + sentText() : juce::String()));
            }
            done += written;
            sent += written;
        }
    }
}
