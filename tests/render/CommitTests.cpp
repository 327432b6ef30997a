// What a finished run leaves on disk: every file whole and on the disk before it appears under
// its name, and never over a file that appeared at a destination while it rendered.
#include "RenderTestSupport.h"
#include "audio/AtomicOutput.h"
#include "common/Interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    bool hasExited (pid_t pid)
    {
        siginfo_t info {};
        return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }

    // Waits (up to 30 s) until a temporary with audio in it shows the command is writing into
    // `folder`. The empty one that proves the folder writable, before anything renders, does not count.
    bool sawTemporary (const juce::File& folder, pid_t pid)
    {
        for (int i = 0; i < 30000 && ! hasExited (pid); ++i)
        {
            for (const auto& name : fileNamesIn (folder))
                if (name.endsWith (".part") && folder.getChildFile (name).getSize() > 0)
                    return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    bool onPath (const char* program)
    {
        const char* path = std::getenv ("PATH");
        std::stringstream folders (path != nullptr ? path : "");
        for (std::string folder; std::getline (folders, folder, ':');)
            if (::access ((folder + "/" + program).c_str(), X_OK) == 0)
                return true;
        return false;
    }

    std::string realPath (const juce::File& file)
    {
        char resolved[PATH_MAX];
        return ::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr ? resolved : file.getFullPathName().toStdString();
    }
}

//==============================================================================
// A file size limit one byte short of the finished file makes the last write fail. For a FLAC
// that write is the final block, which libsndfile writes while it closes the file and whose error
// it loses there: only reading the file back shows it short. Either way the render fails, says
// why, and leaves nothing.
struct FullDiskCase
{
    const char* output;
};

class RenderOnAFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P (RenderOnAFullDisk, FailsAndLeavesNothing)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.5f, 1.02, rate), rate, 16);
    const auto output = dir.path (GetParam().output);

    // Renders are reproducible (the dither is seeded): a render without the limit gives the size.
    ASSERT_EQ (runRender ({ dir.path ("in.wav"), output }).exitCode, 0);
    const auto size = juce::File (output).getSize();
    ASSERT_TRUE (juce::File (output).deleteFile());

    // SIGXFSZ ignored (which exec keeps), so that writing past the limit fails with EFBIG as a full disk does.
    const auto run = runProgram ({ "sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh", "prlimit", "--fsize=" + std::to_string (size - 1),
                                   SORV_RENDER_COMMAND, "--plugin", SORV_RENDER_BUNDLE, dir.path ("in.wav"), output });
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_NE (run.err.find ("cannot write the output"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("is the disk full?"), std::string::npos) << run.err;
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "in.wav" }));
}

INSTANTIATE_TEST_SUITE_P (Containers, RenderOnAFullDisk, ::testing::Values (FullDiskCase { "out.wav" }, FullDiskCase { "out.flac" }),
                          [] (const auto& testInfo) { return juce::File (testInfo.param.output).getFileExtension().substring (1).toStdString(); });

//==============================================================================
// A file that appears at a destination while the command renders is someone else's: kept, and
// the run fails naming it, unless --force asked for destinations to be replaced. A batch commits
// all of its files or none.
struct AppearingCase
{
    const char* name;
    std::vector<std::string> args; // "@" stands for the scratch folder
    const char* folder;            // where the output goes
    bool force;
};

class RenderCommitAppearing : public ::testing::TestWithParam<AppearingCase> {};

TEST_P (RenderCommitAppearing, IsReplacedOnlyWithForce)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    // Long enough at x4 that the file appears well before the render ends.
    writeAudio (dir["long.wav"], sine (1, (int) rate * 30, rate, 110.0, 0.9f), rate, 16);
    std::vector<std::string> args { "--set", "os4=on" };
    for (const auto& a : c.args)
        args.push_back (a[0] == '@' ? dir.path (a.c_str() + 1) : a);
    if (c.force)
        args.push_back ("--force");
    const auto folder = dir[c.folder];
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("long.wav");

    bool appeared = false, stillRendering = false;
    const auto run = runRender (args, [&] (pid_t pid)
    {
        appeared = sawTemporary (folder, pid);
        std::ofstream (target.getFullPathName().toStdString()) << "theirs";
        stillRendering = ! hasExited (pid);
    });

    ASSERT_TRUE (appeared) << "the render never started writing: " << run.err;
    ASSERT_TRUE (stillRendering) << "the render ended before the file appeared";
    if (c.force)
    {
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (readAudio (target).samples.getNumSamples(), (int) rate * 30);
    }
    else
    {
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_NE (run.err.find (target.getFullPathName().toStdString() + " appeared while rendering; pass --force to replace it"),
                   std::string::npos) << run.err;
        EXPECT_EQ (target.loadFileAsString(), "theirs");
    }
    EXPECT_EQ (fileNamesIn (folder), juce::StringArray ({ "long.wav" }));
}

INSTANTIATE_TEST_SUITE_P (Runs, RenderCommitAppearing,
    ::testing::Values (AppearingCase { "Single", { "@long.wav", "@out/long.wav" }, "out", false },
                       AppearingCase { "SingleForced", { "@long.wav", "@out/long.wav" }, "out", true },
                       AppearingCase { "Batch", { "--out-dir", "@out", "@long.wav" }, "out", false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// The order that makes a finished file survive a power cut, seen in the system calls: nothing is
// written to the temporary after it is synced, it is synced before it is renamed, and the folder
// is synced after the rename.
TEST (RenderCommitOrder, SyncsTheFileThenRenamesThenSyncsTheFolder)
{
    if (! onPath ("strace"))
        GTEST_SKIP() << "strace is not installed";
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.5f, 1.0, rate), rate, 16);
    const auto log = dir["trace.log"];
    const auto run = runProgram ({ "strace", "-f", "-qq", "-y", "-o", log.getFullPathName().toStdString(),
                                   "-e", "trace=write,pwrite64,writev,pwritev,fsync,fdatasync,rename,renameat,renameat2,link,linkat",
                                   SORV_RENDER_COMMAND, "--plugin", SORV_RENDER_BUNDLE, dir.path ("in.wav"), dir.path ("out.flac") });
    if (run.exitCode != 0 && run.err.find ("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << run.err;
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    // The calls name paths as the command was given them; descriptors (-y) as the kernel resolves them.
    const auto target = dir.path ("out.flac");
    const auto folder = juce::String (realPath (dir.dir));

    // The rename (or link) that puts the output in place names the temporary it came from.
    int renamed = -1;
    juce::String temporary;
    for (int i = 0; i < lines.size() && renamed < 0; ++i)
        if (lines[i].contains ("\"" + target + "\"") && (lines[i].contains ("rename") || lines[i].contains ("link")) && lines[i].contains (") = 0"))
        {
            renamed = i;
            const auto from = lines[i].fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            temporary = folder + "/" + from.fromLastOccurrenceOf ("/", false, false);
        }
    ASSERT_GE (renamed, 0) << "no rename to " << target;
    ASSERT_TRUE (temporary.endsWith (".part")) << lines[renamed];

    auto isCallOn = [&] (const juce::String& line, std::initializer_list<const char*> calls, const juce::String& path)
    {
        for (const auto* call : calls)
            if (line.contains (juce::String (call) + "(") && line.contains ("<" + path + ">"))
                return true;
        return false;
    };
    int lastWrite = -1, fileSynced = -1, folderSynced = -1;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (i < renamed && isCallOn (lines[i], { "write", "pwrite64", "writev", "pwritev" }, temporary))
            lastWrite = i;
        if (i < renamed && isCallOn (lines[i], { "fsync", "fdatasync" }, temporary))
            fileSynced = i;
        if (i > renamed && folderSynced < 0 && isCallOn (lines[i], { "fsync" }, folder))
            folderSynced = i;
    }
    ASSERT_GE (lastWrite, 0) << "no write to " << temporary;
    EXPECT_GT (fileSynced, lastWrite) << "the temporary is not synced after its last write: " << lines[lastWrite];
    EXPECT_GT (folderSynced, renamed) << "the folder is not synced after the rename";
}

//==============================================================================
// A destination the commit could not take, found before anything renders: a name longer than
// the folder allows, a path longer than the system's, a link to a missing file. Found only at the
// commit, the run would render in full and then keep some of its files and not others.
struct DestinationCase
{
    const char* name;
    std::vector<std::string> args;                // "@" stands for the scratch folder; the first is the input
    const char* message;                          // in stderr, "@" for the scratch folder
    std::function<void (const ScratchFolder&)> setup = {};
};

class RenderDestinations : public ::testing::TestWithParam<DestinationCase> {};

namespace
{
    const std::string longJson = std::string (251, 'r') + ".json";                      // 256 bytes
    const std::string longWav = std::string (252, 'o') + ".wav";                        // 256 bytes
    const std::string longestWav = std::string (251, 'i') + ".wav";                     // 255: a batch's input
    // Folders 200 bytes deep each, 20 of them: the folder's path fits, a name in it does not.
    const std::string deepFolder = []
    {
        std::string path;
        for (int i = 0; i < 20; ++i)
            path += "/" + std::string (199, (char) ('a' + i));
        return path.substr (1);
    }();
}

TEST_P (RenderDestinations, AreRefusedBeforeRendering)
{
    ScratchFolder dir;
    const auto& c = GetParam();
    writeAudio (dir["in.wav"], programme (0.5f, 0.5, rate), rate, 16);
    writeAudio (dir[longestWav.c_str()], programme (0.5f, 0.5, rate), rate, 16);
    if (c.setup)
        c.setup (dir);
    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back (a[0] == '@' ? dir.dir.getFullPathName().toStdString() + "/" + a.substr (1) : a);
    const auto before = dir.fileNames();

    const auto run = runRender (args);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    const auto message = juce::String (c.message).replace ("@", dir.dir.getFullPathName()).toStdString();
    EXPECT_NE (run.err.find (message), std::string::npos) << run.err;
    EXPECT_EQ (run.err.find ("kept"), std::string::npos) << run.err;
    EXPECT_EQ (dir.fileNames(), before) << "something was written";
    EXPECT_FALSE (dir["out.wav"].existsAsFile());
}

INSTANTIATE_TEST_SUITE_P (
    Runs, RenderDestinations,
    ::testing::Values (
        DestinationCase { "ReportName", { "@in.wav", "@out.wav", "--json", "@" + longJson },
                          "report @/rrr", },
        DestinationCase { "TableName", { "@in.wav", "@out.wav", "--csv", "@" + std::string (252, 't') + ".csv" },
                          "its name is 256 bytes, longer than the 255 a name may have in @" },
        DestinationCase { "PresetName", { "@in.wav", "@out.wav", "--save-preset", "@" + std::string (246, 'p') + ".vstpreset" },
                          "preset @/ppp" },
        DestinationCase { "PlotName", { "@in.wav", "@out.wav", "--plot", "@" + std::string (252, 'g') + ".png" }, "plot @/ggg" },
        DestinationCase { "OutputName", { "@in.wav", "@" + longWav }, "output @/ooo" },
        DestinationCase { "BatchOutputName", { "--out-dir", "@masters", "--format", "opus", "@" + longestWav },
                          ".opus: its name is 256 bytes" },
        DestinationCase { "ReportPath", { "@in.wav", "@out.wav", "--json", "@" + deepFolder + "/" + longJson.substr (100) },
                          " bytes, longer than the 4095 a path may have",
                          [] (const ScratchFolder& d) { ASSERT_TRUE (d[deepFolder.c_str()].createDirectory()); } },
        DestinationCase { "DanglingOutputLink", { "@in.wav", "@out.wav" },
                          "output @/out.wav is a symbolic link to a missing file; pass --force to replace the link",
                          [] (const ScratchFolder& d) { ASSERT_EQ (::symlink ("missing.wav", d.path ("out.wav").c_str()), 0); } },
        DestinationCase { "DanglingReportLinkOfABatch", { "--out-dir", "@masters", "--json", "@r.json", "@in.wav" },
                          "report @/r.json is a symbolic link to a missing file",
                          [] (const ScratchFolder& d) { ASSERT_EQ (::symlink ("/nonexistent/r.json", d.path ("r.json").c_str()), 0); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// --force replaces a link at a destination with the file itself, never writing through it: what
// the link points to, present or not, stays as it was.
TEST (RenderDestinations, ForceReplacesTheLinkNotWhatItPointsTo)
{
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.5f, 0.5, rate), rate, 16);
    ASSERT_TRUE (dir["theirs.wav"].replaceWithText ("theirs"));
    ASSERT_EQ (::symlink ("theirs.wav", dir.path ("out.wav").c_str()), 0);
    ASSERT_EQ (::symlink ("missing.json", dir.path ("r.json").c_str()), 0);

    const auto run = runRender ({ "--force", dir.path ("in.wav"), dir.path ("out.wav"), "--json", dir.path ("r.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    for (const char* name : { "out.wav", "r.json" })
    {
        struct stat st {};
        ASSERT_EQ (::lstat (dir.path (name).c_str(), &st), 0);
        EXPECT_TRUE (S_ISREG (st.st_mode)) << name << " is still a link";
    }
    EXPECT_EQ (dir["theirs.wav"].loadFileAsString(), "theirs");
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "in.wav", "out.wav", "r.json", "theirs.wav" }));
}

//==============================================================================
// The reports and the preset are written into the run's registered temporary itself, as the
// audio is: no file is ever created under another name, so a second Ctrl-C, whose handler
// deletes only what is registered, can leave nothing behind.
TEST (RenderCommitFiles, EveryFileIsCreatedAsARegisteredTemporary)
{
    if (! onPath ("strace"))
        GTEST_SKIP() << "strace is not installed";
    ScratchFolder dir;
    writeAudio (dir["in.wav"], programme (0.5f, 0.5, rate), rate, 16);
    const auto log = juce::File::createTempFile (".log");
    const auto run = runProgram ({ "strace", "-f", "-qq", "-o", log.getFullPathName().toStdString(), "-e", "trace=open,openat,creat",
                                   SORV_RENDER_COMMAND, "--plugin", SORV_RENDER_BUNDLE, dir.path ("in.wav"), dir.path ("out.wav"),
                                   "--json", dir.path ("r.json"), "--csv", dir.path ("t.csv"), "--save-preset", dir.path ("p.vstpreset") });
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    log.deleteFile();
    if (run.exitCode != 0 && run.err.find ("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << run.err;
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto folder = dir.dir.getFullPathName() + "/";
    int created = 0;
    for (const auto& line : lines)
    {
        if (! line.contains ("O_CREAT") || ! line.contains ("\"" + folder))
            continue;
        const auto name = line.fromFirstOccurrenceOf ("\"" + folder, false, false).upToFirstOccurrenceOf ("\"", false, false);
        const auto number = name.fromFirstOccurrenceOf (".sorv-", false, false).upToLastOccurrenceOf (".part", false, false);
        EXPECT_TRUE (name.startsWith (".sorv-") && name.endsWith (".part") && number.containsOnly ("0123456789-"))
            << "created outside the registry: " << line;
        ++created;
    }
    EXPECT_GE (created, 4) << "the audio, the report, the table and the preset";
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "in.wav", "out.wav", "p.vstpreset", "r.json", "t.csv" }));
}

namespace
{
    // Writes a report's bytes through AtomicOutput, then two Ctrl-Cs: the second makes the
    // handler delete the registered temporaries and die.
    [[noreturn]] void writeThenInterruptTwice (const juce::File& target)
    {
        installInterruptHandlers();
        AtomicOutput out (target);
        const std::string text = "{ \"partial\": true }\n";
        out.write (text.data(), text.size());
        std::raise (SIGINT);
        std::raise (SIGINT);
        std::abort(); // not reached
    }
}

TEST (RenderCommitFiles, WrittenFileIsTheRegisteredTemporary)
{
    ScratchFolder dir;
    EXPECT_EXIT (writeThenInterruptTwice (dir["r.json"]), ::testing::KilledBySignal (SIGINT), "");
    EXPECT_EQ (dir.fileNames(), juce::StringArray()) << "a second Ctrl-C left a file";

    // Uninterrupted, the commit puts the same bytes in place and nothing else.
    const std::string text = "a,b\r\n1,2\r\n";
    {
        CommitSet outputs;
        AtomicOutput out (dir["t.csv"]);
        out.write (text.data(), text.size());
        outputs.add (std::move (out));
        outputs.commit();
    }
    EXPECT_EQ (dir["t.csv"].loadFileAsString().toStdString(), text);
    EXPECT_EQ (dir.fileNames(), juce::StringArray ({ "t.csv" }));
}
