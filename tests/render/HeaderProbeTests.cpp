// The header check: every input's header is parsed first in a helper process, which must wait
// for slow storage, refuse a crash or a loop with the reason, hold nothing of the command's and
// die with it. A preloaded shim (HeaderProbeShim.cpp) slows, crashes or watches the helper.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <map>
#include <thread>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int frames = 4800;
    // Longer than the wall-clock limit the check once had (10 s), costing no processor time.
    constexpr int slowerThanAWallClockLimitMs = 10500;
    // Far longer than any run below waits, so the helper is still there when the test acts.
    constexpr int stuckMs = 60000;

    struct Shim
    {
        int slowMs = 0;
        bool crash = false;
        bool noProcesses = false;
    };

    // The render command on dir/in.wav through the shim, started by `env`, which leaves the named
    // signals ignored as a launcher may (`trap '' CHLD`, nohup); exec keeps an ignored signal so.
    std::vector<std::string> commandThroughShim (const ScratchFolder& dir, const Shim& shim, const std::vector<std::string>& ignoredSignals = {})
    {
        std::vector<std::string> argv { "env" };
        for (const auto& sig : ignoredSignals)
            argv.push_back ("--ignore-signal=" + sig);
        argv.push_back ("LD_PRELOAD=" SORV_HEADER_PROBE_SHIM);
        argv.push_back ("SORV_SHIM_INPUT=" + dir.path ("in.wav"));
        argv.push_back ("SORV_SHIM_REPORT=" + dir.path ("check.txt"));
        if (shim.slowMs > 0)
            argv.push_back ("SORV_SHIM_SLOW_MS=" + std::to_string (shim.slowMs));
        if (shim.crash)
            argv.push_back ("SORV_SHIM_CRASH=1");
        if (shim.noProcesses)
            argv.push_back ("SORV_SHIM_NO_PROCESSES=1");
        for (const auto* arg : { SORV_RENDER_COMMAND, "--plugin", SORV_RENDER_BUNDLE })
            argv.push_back (arg);
        argv.push_back (dir.path ("in.wav"));
        argv.push_back (dir.path ("out.wav"));
        return argv;
    }

    // What the shim saw in the helper: its process, its descriptors and targets, its signal masks.
    struct HelperReport
    {
        pid_t pid = -1;
        std::map<int, std::string> descriptors;
        std::map<std::string, std::string> signals; // "SigIgn" -> the mask in hex
    };

    // Waits for the shim's report; nothing after 30 s without it.
    std::optional<HelperReport> waitForReport (const juce::File& file)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! file.existsAsFile())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        HelperReport report;
        juce::StringArray lines;
        file.readLines (lines);
        for (const auto& line : lines)
        {
            if (line.startsWith ("pid "))
                report.pid = (pid_t) line.substring (4).getIntValue();
            else if (line.startsWith ("fd "))
                report.descriptors[line.substring (3).upToFirstOccurrenceOf (" ", false, false).getIntValue()]
                    = line.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false).toStdString();
            else if (line.startsWith ("Sig"))
                report.signals[line.upToFirstOccurrenceOf (":", false, false).toStdString()]
                    = line.fromFirstOccurrenceOf (":", false, false).trim().toStdString();
        }
        return report;
    }

    void writeInput (const ScratchFolder& dir)
    {
        writeAudio (dir["in.wav"], sine (2, frames, rate, 1000.0, 0.25f), rate, 16);
    }

    enum class Meanwhile
    {
        nothing,
        interruptTheCommand, // Ctrl-C, as the render command's only
        killTheHelper        // from outside, as the out-of-memory killer or a user does
    };

    struct HeaderCheckCase
    {
        const char* name;
        Shim shim;
        std::vector<std::string> ignoredSignals;
        Meanwhile meanwhile;
        int exitCode;        // -1: killed by the signal it was interrupted with, after cleaning up
        const char* message; // in stderr; nullptr: none, and the file renders whole
    };

    const HeaderCheckCase headerCheckCases[] = {
        { "SlowStorageIsWaitedFor", { slowerThanAWallClockLimitMs, false, false }, {}, Meanwhile::nothing, 0, nullptr },
        { "CrashIsRefused", { 0, true, false }, {}, Meanwhile::nothing, 1,
          "is not an audio file that can be read: libsndfile crashed reading its header (SIGABRT: Aborted)" },
        { "CrashIsRefusedWhenTheLauncherIgnoresSigchld", { 0, true, false }, { "CHLD" }, Meanwhile::nothing, 1,
          "is not an audio file that can be read: libsndfile crashed reading its header (SIGABRT: Aborted)" },
        { "NoProcessToSpareIsSaid", { 0, false, true }, {}, Meanwhile::nothing, 1,
          "cannot start the header check of input " },
        { "KilledFromOutsideIsSaid", { stuckMs, false, false }, {}, Meanwhile::killTheHelper, 1,
          "was killed from outside (SIGKILL: Killed)" },
        { "InterruptStopsTheWait", { stuckMs, false, false }, {}, Meanwhile::interruptTheCommand, -1,
          "interrupted, nothing written" },
    };
}

class HeaderCheck : public ::testing::TestWithParam<HeaderCheckCase> {};

TEST_P (HeaderCheck, WaitsRefusesOrStopsWithTheReason)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    writeInput (dir);

    const auto run = runProgram (commandThroughShim (dir, c.shim, c.ignoredSignals), [&] (pid_t command)
    {
        if (c.meanwhile == Meanwhile::nothing)
            return;
        const auto report = waitForReport (dir["check.txt"]);
        if (! report.has_value() || report->pid <= 0) // kill() takes 0 and -1 for whole groups
        {
            ADD_FAILURE() << "the header check never read the input";
            return;
        }
        ::kill (c.meanwhile == Meanwhile::killTheHelper ? report->pid : command, c.meanwhile == Meanwhile::killTheHelper ? SIGKILL : SIGINT);
    });

    EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ (run.killedBy, c.meanwhile == Meanwhile::interruptTheCommand ? SIGINT : 0) << run.err;
    if (c.message == nullptr)
    {
        EXPECT_EQ (run.err, "");
        EXPECT_EQ (readAudio (dir["out.wav"]).samples.getNumSamples(), frames);
        return;
    }
    EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE (dir["out.wav"].exists());
}

INSTANTIATE_TEST_SUITE_P (Cases, HeaderCheck, ::testing::ValuesIn (headerCheckCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The helper holds the input and /dev/null, nothing of the command's: not its output (a `| tee`
// waits for every holder of it), not a descriptor its launcher left open; and none of its
// signal handlers (a second Ctrl-C would have the helper delete the command's temporaries) or
// the signals its launcher ignored.
TEST (HeaderCheckHelper, HoldsOnlyTheInputAndDefaultSignals)
{
    ScratchFolder dir;
    writeInput (dir);
    int leftOpen[2];
    ASSERT_EQ (::pipe (leftOpen), 0); // without close-on-exec: the command inherits both ends

    const auto run = runProgram (commandThroughShim (dir, {}, { "HUP", "PIPE" }));
    ::close (leftOpen[0]);
    ::close (leftOpen[1]);
    EXPECT_EQ (run.exitCode, 0) << run.err;

    const auto report = waitForReport (dir["check.txt"]);
    ASSERT_TRUE (report.has_value());
    char input[PATH_MAX];
    ASSERT_NE (::realpath (dir.path ("in.wav").c_str(), input), nullptr);
    const std::map<int, std::string> expected { { 0, "/dev/null" }, { 1, "/dev/null" }, { 2, "/dev/null" }, { 3, input } };
    EXPECT_EQ (report->descriptors, expected);
    // Signals 32 and 33 are the C library's own, which its posix_spawn leaves ignored.
    constexpr auto ownedByTheCLibrary = 3ull << 31;
    for (const auto* mask : { "SigBlk", "SigIgn", "SigCgt" })
    {
        ASSERT_EQ (report->signals.count (mask), 1u) << mask;
        EXPECT_EQ (std::stoull (report->signals.at (mask), nullptr, 16) & ~ownedByTheCLibrary, 0u) << mask << " " << report->signals.at (mask);
    }
}

// Killed outright (SIGKILL, the out-of-memory killer), the command cannot stop its helper; the
// kernel must, rather than leave it to spin on a header for ever.
TEST (HeaderCheckHelper, DiesWithTheCommand)
{
    // The orphaned helper is handed to this process rather than to init, so it can be waited for.
    struct Subreaper
    {
        Subreaper() { ::prctl (PR_SET_CHILD_SUBREAPER, 1); }
        ~Subreaper() { ::prctl (PR_SET_CHILD_SUBREAPER, 0); }
    } subreaper;

    ScratchFolder dir;
    writeInput (dir);
    pid_t helper = -1;
    const auto run = runProgram (commandThroughShim (dir, { stuckMs, false, false }), [&] (pid_t command)
    {
        if (const auto report = waitForReport (dir["check.txt"]); report.has_value() && report->pid > 0)
            helper = report->pid;
        ::kill (command, SIGKILL);
    });
    EXPECT_EQ (run.killedBy, SIGKILL);
    ASSERT_GT (helper, 0) << "the header check never read the input";

    // Gone at once; 10 s leaves the stuck helper most of its sleep, should it outlive the command.
    int status = 0;
    bool ended = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
         ! ended && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for (std::chrono::milliseconds (10)))
        ended = ::waitpid (helper, &status, WNOHANG) == helper;
    if (! ended)
    {
        ::kill (helper, SIGKILL);
        ::waitpid (helper, &status, 0);
    }
    EXPECT_TRUE (ended) << "the header check outlived the command";
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << status;
}
