#include "audio/HeaderProbe.h"

#include "audio/ByteSource.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    constexpr int helperFileDescriptor = 3;
    // Processor seconds. SIGXCPU ends the helper there, SIGKILL a second later should anything catch it.
    constexpr rlim_t cpuLimitSeconds = 3;

    enum HelperExit
    {
        parsed = 0,       // libsndfile finished with the header, whether it took the file or not
        parentGone = 90,  // nobody is waiting for the answer
        noFile = 91       // nothing readable on the descriptor the file is handed over on
    };

    int parseHeader (pid_t parent)
    {
        // The kernel kills the helper when the thread that started it ends, and that thread waits
        // for it: in effect, when the command dies. A parent that died before the signal was asked
        // for shows in getppid(), as the helper has been handed on to another process.
        if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            return parentGone;

        // A crash on a hostile file leaves no core file in the user's folder.
        const rlimit noCore { 0, 0 }, cpu { cpuLimitSeconds, cpuLimitSeconds + 1 };
        ::setrlimit (RLIMIT_CORE, &noCore);
        ::setrlimit (RLIMIT_CPU, &cpu);

        ByteSource source;
        source.fd = helperFileDescriptor;
        struct stat st {};
        if (::fstat (source.fd, &st) != 0 || ! S_ISREG (st.st_mode))
            return noFile;
        source.size = (sf_count_t) st.st_size;
        SF_INFO info {};
        auto io = ByteSource::callbacks();
        if (auto* handle = sf_open_virtual (&io, SFM_READ, &info, &source))
            sf_close (handle);
        return parsed;
    }

    // In the forked helper, before anything of the file is read: what it holds of the command is
    // the file on a fixed descriptor and /dev/null for stdio (the MP3 decoder prints to stderr;
    // and a `| tee` would wait for the parent's output as long as anything holds it), no other
    // descriptor; every signal at its default, none blocked (the parent's interrupt handlers would
    // delete the parent's temporaries, an ignored SIGCHLD or SIGHUP from the launcher would be
    // kept); a process group of its own. Only calls that are safe between fork and exec.
    [[noreturn]] void becomeHelper (int fd, pid_t parent)
    {
        ::setpgid (0, 0);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset (&byDefault.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                ::sigaction (sig, &byDefault, nullptr);

        if (fd != helperFileDescriptor && (::dup2 (fd, helperFileDescriptor) < 0))
            ::_exit (noFile);
        for (const int stdio : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        {
            const int null = ::open ("/dev/null", stdio == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != stdio)
            {
                ::dup2 (null, stdio);
                ::close (null);
            }
            else if (null < 0)
                ::close (stdio);
        }
        ::close_range (helperFileDescriptor + 1, ~0u, 0);

        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        ::_exit (parseHeader (parent));
    }

    juce::String signalName (int sig)
    {
        const char* abbreviation = ::sigabbrev_np (sig);
        const char* description = ::sigdescr_np (sig);
        return abbreviation == nullptr ? "signal " + juce::String (sig)
                                       : "SIG" + juce::String (abbreviation) + ": " + juce::String (description);
    }

    bool isCrash (int sig)
    {
        for (const int crash : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS })
            if (sig == crash)
                return true;
        return false;
    }

    juce::String errorText (int error)
    {
        return juce::String (std::strerror (error));
    }

    struct HelperEnd
    {
        int status = 0;
        double cpuSeconds = 0.0;
    };

    // A running helper: killed and reaped when left before its end was seen.
    class Helper
    {
    public:
        Helper (int fd, const juce::String& name)
        {
            // A launcher may leave SIGCHLD ignored (`trap '' CHLD`, some wrappers), and exec keeps
            // it so: the kernel would then reap the helper itself and its status would be lost, a
            // crash reading as success. This program starts no other children.
            struct sigaction childDefault {};
            childDefault.sa_handler = SIG_DFL;
            sigemptyset (&childDefault.sa_mask);
            ::sigaction (SIGCHLD, &childDefault, nullptr);

            // The helper is this process forked, not started again: loading the program's libraries
            // would cost more than the check. Every signal is held across the fork, so that none
            // reaches the helper through the command's handlers before it sets its own.
            const pid_t parent = ::getpid();
            sigset_t all, before;
            sigfillset (&all);
            ::pthread_sigmask (SIG_SETMASK, &all, &before);
            pid = ::fork();
            if (pid == 0)
                becomeHelper (fd, parent);
            const int error = errno;
            if (pid > 0)
                ::setpgid (pid, pid); // as the helper does itself: whichever comes first
            ::pthread_sigmask (SIG_SETMASK, &before, nullptr);
            if (pid < 0)
            {
                pid = -1;
                throw RenderError ("cannot start the header check of " + name + " (" + errorText (error) + ")");
            }
            // Before Linux 5.3 there is none, and a short sleep stands in for it.
            // (glibc 2.36's own pidfd_open is declared without C linkage.)
            exitWatch = (int) ::syscall (SYS_pidfd_open, pid, 0);
        }

        ~Helper()
        {
            if (pid > 0)
            {
                ::kill (pid, SIGKILL);
                int status = 0;
                while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            }
            if (exitWatch >= 0)
                ::close (exitWatch);
        }

        Helper (const Helper&) = delete;
        Helper& operator= (const Helper&) = delete;

        // Throws Interrupted when the user interrupts, RenderError when its end cannot be seen.
        HelperEnd waitForEnd (const juce::String& name)
        {
            for (;;)
            {
                HelperEnd end;
                rusage usage {};
                const pid_t done = ::wait4 (pid, &end.status, WNOHANG, &usage);
                if (done == pid)
                {
                    pid = -1;
                    end.cpuSeconds = (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                                   + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
                    return end;
                }
                if (done < 0 && errno != EINTR)
                {
                    const int error = errno;
                    pid = -1; // no longer this process's child: its number may be another's by now
                    throw RenderError ("the end of the header check of " + name + " was not seen (" + errorText (error) + ")");
                }
                throwIfInterrupted(); // the destructor stops the helper
                // An interrupt that reaches this thread ends the poll at once, one that reaches
                // another thread of a batch within its timeout.
                pollfd exited { exitWatch, POLLIN, 0 };
                ::poll (&exited, exitWatch >= 0 ? 1 : 0, exitWatch >= 0 ? 100 : 1);
            }
        }

    private:
        pid_t pid = -1;
        int exitWatch = -1;
    };
}

void header_probe::check (int fd, const juce::String& name)
{
    const auto end = Helper (fd, name).waitForEnd (name);
    const int status = end.status;
    if (WIFEXITED (status) && WEXITSTATUS (status) == parsed)
        return;

    const juce::String unreadable = name + " is not an audio file that can be read: ";
    if (WIFEXITED (status))
        throw RenderError ("the header check of " + name + " failed (it ended with status " + juce::String (WEXITSTATUS (status)) + ")");
    const int sig = WTERMSIG (status);
    if (sig == SIGXCPU || (sig == SIGKILL && end.cpuSeconds >= (double) cpuLimitSeconds))
        throw RenderError (unreadable + "libsndfile does not finish reading its header (it loops on this damage: stopped after "
                           + juce::String ((int) cpuLimitSeconds) + " s of processor time)");
    if (isCrash (sig))
        throw RenderError (unreadable + "libsndfile crashed reading its header (" + signalName (sig) + ")");
    throw RenderError ("the header check of " + name + " was killed from outside (" + signalName (sig) + ")");
}
