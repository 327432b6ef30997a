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
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    const char* const helperArgument = "--header-probe-child";
    constexpr int helperFileDescriptor = 3;
    // Processor seconds. SIGXCPU ends the helper there, SIGKILL a second later should anything catch it.
    constexpr rlim_t cpuLimitSeconds = 3;

    enum HelperExit
    {
        parsed = 0,       // libsndfile finished with the header, whether it took the file or not
        parentGone = 90,  // nobody is waiting for the answer
        noFile = 91       // nothing readable on the descriptor the file is handed over on
    };

    int parseHeader (const char* parentArgument)
    {
        // The kernel kills the helper when the thread that started it ends, and that thread waits
        // for it: in effect, when the command dies. A parent that died before the signal was asked
        // for shows in getppid(), as the helper has been handed on to another process.
        const auto parent = std::strtol (parentArgument, nullptr, 10);
        if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != (pid_t) parent)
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

    // posix_spawn's settings, freed with the object.
    struct SpawnSettings
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        int error = 0; // the first that a step met

        SpawnSettings()
        {
            posix_spawn_file_actions_init (&actions);
            posix_spawnattr_init (&attributes);
        }
        ~SpawnSettings()
        {
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
        }
        SpawnSettings (const SpawnSettings&) = delete;
        SpawnSettings& operator= (const SpawnSettings&) = delete;

        void step (int result)
        {
            if (error == 0)
                error = result;
        }
    };

    // What the helper is handed: the file on a fixed descriptor, /dev/null for the rest of stdio
    // (the MP3 decoder prints to stderr; and a `| tee` would wait for the parent's output as long
    // as anything holds it), no other descriptor; every signal at its default, none blocked (the
    // parent's interrupt handlers would delete the parent's temporaries, an ignored SIGCHLD or
    // SIGHUP from the launcher would be kept); a process group of its own.
    void describeHelper (SpawnSettings& s, int fd)
    {
        s.step (posix_spawn_file_actions_adddup2 (&s.actions, fd, helperFileDescriptor));
        const bool nullDevice = ::access ("/dev/null", R_OK | W_OK) == 0;
        for (const int stdio : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
            s.step (nullDevice ? posix_spawn_file_actions_addopen (&s.actions, stdio, "/dev/null", stdio == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0)
                               : posix_spawn_file_actions_addclose (&s.actions, stdio));
        s.step (posix_spawn_file_actions_addclosefrom_np (&s.actions, helperFileDescriptor + 1));

        sigset_t all, none;
        sigfillset (&all);
        sigemptyset (&none);
        s.step (posix_spawnattr_setsigdefault (&s.attributes, &all));
        s.step (posix_spawnattr_setsigmask (&s.attributes, &none));
        s.step (posix_spawnattr_setpgroup (&s.attributes, 0));
        s.step (posix_spawnattr_setflags (&s.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP));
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

            SpawnSettings settings;
            describeHelper (settings, fd);
            std::string parent = std::to_string (::getpid());
            char* argv[] = { program_invocation_name, const_cast<char*> (helperArgument), parent.data(), nullptr };
            if (settings.error == 0)
                settings.step (posix_spawn (&pid, "/proc/self/exe", &settings.actions, &settings.attributes, argv, environ));
            if (settings.error != 0)
            {
                pid = -1;
                throw RenderError ("cannot start the header check of " + name + " (" + errorText (settings.error) + ")");
            }
            // Close-on-exec; before Linux 5.3 there is none, and a short sleep stands in for it.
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

std::optional<int> header_probe::runIfHelper (int argc, char* argv[])
{
    if (argc != 3 || std::strcmp (argv[1], helperArgument) != 0)
        return std::nullopt;
    return parseHeader (argv[2]);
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
