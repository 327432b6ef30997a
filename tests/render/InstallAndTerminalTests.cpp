// The command as it meets its surroundings: a terminal on stderr only, a CPU affinity smaller
// than the machine, a symlink to the installed command, and the per-user install.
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

// scripts/install-user, as ./build.sh runs it, into an empty home (twice: the second replaces the
// first): the command on PATH finds its bundle in ~/.vst3, man finds the manual page by PATH alone
// (man-db searches ~/.local/share/man for ~/.local/bin), bash-completion loads the completion on
// first use, and no temporary is left behind.
TEST (RenderInstall, PerUserInstallIsFoundByManAndBashCompletion)
{
    ScratchFolder dir;
    ASSERT_TRUE (dir["home"].createDirectory());
    const auto home = dir.path ("home");
    const auto path = home + "/.local/bin:" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin").toStdString();
    const auto inHome = [&] (const std::vector<std::string>& command)
    {
        std::vector<std::string> argv { "env", "-u", "MANPATH", "-u", "XDG_DATA_HOME", "-u", "BASH_COMPLETION_USER_DIR",
                                        "HOME=" + home, "PATH=" + path };
        argv.insert (argv.end(), command.begin(), command.end());
        return runProgram (argv);
    };

    for (int round = 0; round < 2; ++round)
    {
        const auto install = inHome ({ SORV_SOURCE_DIR "/scripts/install-user", SORV_BUILD_DIR });
        ASSERT_EQ (install.exitCode, 0) << install.out << install.err;
        EXPECT_EQ (install.out.find ("not on your PATH"), std::string::npos) << install.out;
    }

    const auto list = inHome ({ "sorvandilumetrix-render", "--list" });
    EXPECT_EQ (list.exitCode, 0) << list.err;
    EXPECT_NE (list.out.find (home + "/.vst3/sorvandilumetrix.vst3"), std::string::npos) << list.out;

    const auto man = inHome ({ "man", "-w", "sorvandilumetrix-render", "sorvandilumetrix-demo-signal" });
    EXPECT_EQ (man.out, home + "/.local/share/man/man1/sorvandilumetrix-render.1\n" + home
                            + "/.local/share/man/man1/sorvandilumetrix-demo-signal.1\n") << man.err;

    // The README's first step, from the folder a user is in.
    const auto demo = inHome ({ "sh", "-c", "cd \"$HOME\" && sorvandilumetrix-demo-signal demo-input.wav && sorvandilumetrix-demo-signal --help" });
    EXPECT_EQ (demo.exitCode, 0) << demo.err;
    EXPECT_NE (demo.out.find ("usage: sorvandilumetrix-demo-signal OUT.wav"), std::string::npos) << demo.out;
    EXPECT_TRUE (dir["home/demo-input.wav"].deleteFile());

    const auto completion = inHome ({ "bash", "--norc", "--noprofile", "-c",
                                      "source /usr/share/bash-completion/bash_completion && _completion_loader sorvandilumetrix-render;"
                                      " complete -p sorvandilumetrix-render" });
    EXPECT_EQ (completion.out, "complete -F _sorvandilumetrix_render sorvandilumetrix-render\n") << completion.err;

    juce::StringArray outsideTheBundles;
    for (const auto& f : dir["home"].findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto name = f.getRelativePathFrom (dir["home"]);
        if (! name.startsWith (".vst3/sorvandilumetrix.vst3/") && ! name.startsWith (".lv2/sorvandilumetrix.lv2/"))
            outsideTheBundles.add (name);
    }
    outsideTheBundles.sort (false);
    EXPECT_EQ (outsideTheBundles, juce::StringArray ({ ".local/bin/sorvandilumetrix-demo-signal",
                                                       ".local/bin/sorvandilumetrix-render",
                                                       ".local/share/bash-completion/completions/sorvandilumetrix-render",
                                                       ".local/share/man/man1/sorvandilumetrix-demo-signal.1",
                                                       ".local/share/man/man1/sorvandilumetrix-render.1" }));
    EXPECT_TRUE (dir["home/.lv2/sorvandilumetrix.lv2/manifest.ttl"].existsAsFile());
}
