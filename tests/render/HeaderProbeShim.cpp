// Preloaded (LD_PRELOAD) into the render command by the header check tests, to play the parts
// of the world the check must stand up to. It acts only in the process that checks a header (any
// process but the first that loaded it), on its first read of the input, as the environment says:
//   SORV_SHIM_INPUT    the input file whose reads it watches
//   SORV_SHIM_REPORT   writes there, before anything else: "pid N", "fd N TARGET" for each open
//                      descriptor, and the blocked, ignored and caught signals of /proc/self/status
//   SORV_SHIM_SLOW_MS  sleeps that long first, as a disk spinning up or a network mount does
//   SORV_SHIM_CRASH    aborts, as a decoder that crashes on the file does
// and in every process:
//   SORV_SHIM_NO_PROCESSES  fork and posix_spawn fail with EAGAIN, as when processes run out
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <dirent.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    const char* const rootVariable = "SORV_SHIM_ROOT_PID";

    // The first process to load the shim names itself; the ones it starts inherit the name.
    __attribute__ ((constructor)) void nameTheRoot()
    {
        if (std::getenv (rootVariable) == nullptr)
            ::setenv (rootVariable, std::to_string (::getpid()).c_str(), 0);
    }

    bool inHeaderCheck()
    {
        const char* root = std::getenv (rootVariable);
        return root != nullptr && std::atol (root) != (long) ::getpid();
    }

    bool isInput (int fd)
    {
        const char* input = std::getenv ("SORV_SHIM_INPUT");
        struct stat a {}, b {};
        return input != nullptr && ::fstat (fd, &a) == 0 && ::stat (input, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    void writeReport (const char* path)
    {
        std::string text = "pid " + std::to_string (::getpid()) + "\n";
        if (DIR* dir = ::opendir ("/proc/self/fd"))
        {
            while (const dirent* entry = ::readdir (dir))
            {
                if (entry->d_name[0] == '.' || std::atoi (entry->d_name) == ::dirfd (dir))
                    continue;
                char target[4096] = {};
                const auto n = ::readlink ((std::string ("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof target - 1);
                text += std::string ("fd ") + entry->d_name + " " + (n > 0 ? std::string (target, (size_t) n) : "?") + "\n";
            }
            ::closedir (dir);
        }
        if (FILE* status = std::fopen ("/proc/self/status", "r"))
        {
            char line[512];
            while (std::fgets (line, sizeof line, status) != nullptr)
                for (const char* mask : { "SigBlk:", "SigIgn:", "SigCgt:" })
                    if (std::strncmp (line, mask, std::strlen (mask)) == 0)
                        text += line;
            std::fclose (status);
        }
        // Whole or not at all: the test waits for the file to appear.
        const auto part = std::string (path) + ".part";
        if (FILE* out = std::fopen (part.c_str(), "w"))
        {
            std::fputs (text.c_str(), out);
            std::fclose (out);
            std::rename (part.c_str(), path);
        }
    }

    void onRead (int fd)
    {
        static std::atomic<bool> seen { false };
        if (! inHeaderCheck() || ! isInput (fd) || seen.exchange (true))
            return;
        if (const char* report = std::getenv ("SORV_SHIM_REPORT"))
            writeReport (report);
        if (const char* slow = std::getenv ("SORV_SHIM_SLOW_MS"))
        {
            const long ms = std::atol (slow);
            timespec pause { ms / 1000, (ms % 1000) * 1000000 };
            while (::nanosleep (&pause, &pause) != 0 && errno == EINTR) {}
        }
        if (std::getenv ("SORV_SHIM_CRASH") != nullptr)
            std::abort();
    }

    bool noProcesses()
    {
        return std::getenv ("SORV_SHIM_NO_PROCESSES") != nullptr;
    }
}

extern "C"
{
    ssize_t pread (int fd, void* buffer, size_t count, off_t offset)
    {
        onRead (fd);
        return ::syscall (SYS_pread64, fd, buffer, count, offset);
    }

    ssize_t pread64 (int fd, void* buffer, size_t count, off_t offset)
    {
        return pread (fd, buffer, count, offset);
    }

    pid_t fork()
    {
        if (noProcesses())
        {
            errno = EAGAIN;
            return -1;
        }
        static const auto real = reinterpret_cast<pid_t (*)()> (::dlsym (RTLD_NEXT, "fork"));
        return real();
    }

    int posix_spawn (pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                     char* const argv[], char* const envp[])
    {
        if (noProcesses())
            return EAGAIN;
        using Spawn = int (*) (pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[], char* const[]);
        static const auto real = reinterpret_cast<Spawn> (::dlsym (RTLD_NEXT, "posix_spawn"));
        return real (pid, path, actions, attributes, argv, envp);
    }
}
