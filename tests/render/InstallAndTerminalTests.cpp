// The command as it meets its surroundings: a terminal on stderr only, a CPU affinity smaller
// than the machine, and a symlink to the installed command.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;
}

// `render ... > log.txt` keeps stderr on the terminal, and the progress line belongs there.
TEST (RenderTerminal, ProgressShowsWhenOnlyStderrIsATerminal)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], sine (2, 48000, rate, 440.0, 0.5f), rate, 16);

    // script(1) runs the command on a pseudo-terminal and records what reaches it; stdout goes to a file.
    const auto command = "'" + std::string (SORV_RENDER_COMMAND) + "' --plugin '" + SORV_RENDER_BUNDLE + "' '"
                       + dir.path ("in.wav") + "' '" + dir.path ("out.wav") + "' > '" + dir.path ("log.txt") + "'";
    const auto run = runProgram ({ "script", "-q", "-e", "-c", command, dir.path ("terminal.txt") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    EXPECT_TRUE (dir["terminal.txt"].loadFileAsString().contains ("rendering [")) << dir["terminal.txt"].loadFileAsString();
    EXPECT_TRUE (dir["log.txt"].loadFileAsString().contains ("output")) << "the summary goes to stdout";
    EXPECT_FALSE (dir["log.txt"].loadFileAsString().contains ("rendering ["));
}

// A batch uses as many jobs as cores it may run on, not as many as the machine has.
TEST (RenderBatchJobs, DefaultFollowsTheCpuAffinity)
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    ASSERT_EQ (sched_getaffinity (0, sizeof (allowed), &allowed), 0);
    size_t firstCore = 0;
    while (! CPU_ISSET (firstCore, &allowed))
        ++firstCore;

    ScratchFolder dir;
    for (auto* name : { "a.wav", "b.wav", "c.wav" })
        writeAudio (dir[name], sine (2, 4800, rate, 440.0, 0.5f), rate, 16);

    const auto run = runProgram ({ "taskset", "-c", std::to_string (firstCore), SORV_RENDER_COMMAND, "--plugin", SORV_RENDER_BUNDLE,
                                   "--out-dir", dir.path ("out"), dir.path ("a.wav"), dir.path ("b.wav"), dir.path ("c.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find ("1 job)"), std::string::npos) << run.out;
}

// <prefix>/bin/sorvandilumetrix-render finds <prefix>/lib/vst3 also when started through a symlink on PATH.
TEST (RenderInstall, SymlinkToTheCommandFindsItsPrefixsBundle)
{
    ScratchFolder dir;
    const auto command = dir["prefix/bin/sorvandilumetrix-render"];
    ASSERT_TRUE (command.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (SORV_RENDER_COMMAND).copyFileTo (command));
    ASSERT_TRUE (command.setExecutePermission (true));
    ASSERT_TRUE (dir["prefix/lib/vst3"].createDirectory());
    ASSERT_TRUE (juce::File (SORV_RENDER_BUNDLE).createSymbolicLink (dir["prefix/lib/vst3/sorvandilumetrix.vst3"], false));
    ASSERT_TRUE (dir["home/bin"].createDirectory());
    ASSERT_TRUE (command.createSymbolicLink (dir["home/bin/render"], false));

    // Started by name through PATH, as a user types it.
    const auto path = dir.path ("home/bin") + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin").toStdString();
    const auto run = runProgram ({ "env", "HOME=" + dir.path ("home"), "PATH=" + path, "render", "--list" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find (dir.path ("prefix/lib/vst3/sorvandilumetrix.vst3")), std::string::npos) << run.out;
}
