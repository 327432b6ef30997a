// "-" as the input (stdin) and the output (stdout): the same audio as through files, a search over
// a piped input, the refusals of what a pipe cannot carry, and a reader that goes away early.
// The commands run in bash, as a user's pipelines do, with TMPDIR in the test's own folder so that
// whatever the command keeps there meanwhile can be seen to go.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace render_test;

namespace
{
    constexpr double rate = 48000.0;

    std::string quoted (const std::string& text)
    {
        std::string q = "'";
        for (const char c : text)
            q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        return q + "'";
    }

    // The render command with `args`, as one quoted shell word list.
    std::string renderLine (const std::vector<std::string>& args, bool withBundle = true)
    {
        std::string line;
        for (const auto& word : renderCommand (args, withBundle))
            line += quoted (word) + " ";
        return line;
    }

    // A folder with an input of three seconds (over a 64 kB pipe buffer written out), tagged, and
    // a TMPDIR of its own.
    struct PipeFolder : ScratchFolder
    {
        PipeFolder()
        {
            writeAudio ((*this)["in.wav"], programme (0.5f, 3.0, rate), rate, 24, { { SF_STR_TITLE, "Piped" } });
            (*this)["tmp"].createDirectory();
        }

        Run shell (const std::string& line) const
        {
            return runProgram ({ "bash", "-c", "export TMPDIR=" + quoted (path ("tmp")) + "; " + line });
        }

        juce::StringArray leftInTmp() const { return fileNamesIn ((*this)["tmp"]); }
    };
}

// Piped in, the input renders as the same file given by name does: the same bytes, tags included,
// whichever library reads it (an M4A goes through libavformat by name and piped in alike).
TEST (RenderPipes, StdinRendersAsTheFileDoes)
{
    PipeFolder dir;
    ASSERT_EQ (runProgram ({ "ffmpeg", "-v", "error", "-i", dir.path ("in.wav"), "-c:a", "aac", dir.path ("in.m4a") }).exitCode, 0);
    for (const char* input : { "in.wav", "in.m4a" })
    {
        SCOPED_TRACE (input);
        ASSERT_EQ (runRender ({ dir.path (input), dir.path ("named.wav"), "--force" }).exitCode, 0);

        const auto run = dir.shell ("cat " + quoted (dir.path (input)) + " | " + renderLine ({ "-", dir.path ("piped.wav"), "--force" }));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (sameBytes (dir["named.wav"], dir["piped.wav"]));
        EXPECT_NE (run.out.find ("stdin -> " + dir.path ("piped.wav")), std::string::npos) << run.out;
        EXPECT_TRUE (dir.leftInTmp().isEmpty()) << dir.leftInTmp().joinIntoString (", ");
    }
}

// --check - measures stdin as the same file by name, beside files given by name.
TEST (RenderPipes, CheckMeasuresStdin)
{
    PipeFolder dir;
    const auto byName = runRender ({ "--check", "--max-true-peak", "0", dir.path ("in.wav") }, {}, false);
    ASSERT_EQ (byName.exitCode, 0) << byName.out << byName.err;
    const auto figures = byName.out.substr (byName.out.find (": PASS"), byName.out.find ('\n') - byName.out.find (": PASS"));

    const auto run = dir.shell ("cat " + quoted (dir.path ("in.wav")) + " | "
                                + renderLine ({ "--check", "--max-true-peak", "0", "-", dir.path ("in.wav") }, false));
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ (run.out.find ("-" + figures + "\n"), 0u) << run.out;
    EXPECT_NE (run.out.find ("checked 2 files: 2 pass"), std::string::npos) << run.out;
    EXPECT_TRUE (dir.leftInTmp().isEmpty()) << dir.leftInTmp().joinIntoString (", ");
}

// To stdout, the file is the one a render to a named file writes (a WAV with its sizes filled in,
// a FLAC with its stream header), and nothing else reaches stdout: the summary goes to stderr.
TEST (RenderPipes, StdoutCarriesTheFileAsWrittenByName)
{
    PipeFolder dir;
    for (const std::string format : { "wav", "flac" })
    {
        SCOPED_TRACE (format);
        const auto named = "named." + format, piped = "piped." + format;
        ASSERT_EQ (runRender ({ dir.path ("in.wav"), dir.path (named.c_str()) }).exitCode, 0);

        const auto run = dir.shell (renderLine ({ dir.path ("in.wav"), "-", "--format", format }) + "> " + quoted (dir.path (piped.c_str())));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (sameBytes (dir[named.c_str()], dir[piped.c_str()]));
        const auto a = readAudio (dir[named.c_str()]), b = readAudio (dir[piped.c_str()]);
        EXPECT_TRUE (sameSamples (a.samples, b.samples));
        EXPECT_EQ (a.samples.getNumSamples(), (int) (3.0 * rate));
        EXPECT_NE (run.err.find ("in.wav -> stdout"), std::string::npos) << run.err;
        EXPECT_NE (run.err.find ("true peak"), std::string::npos) << "the summary goes to stderr";
        EXPECT_TRUE (dir.leftInTmp().isEmpty()) << dir.leftInTmp().joinIntoString (", ");
    }
}

// A target is searched by rendering the input several times: from a pipe too, into a pipe, with
// the report beside it naming both streams as they were given.
TEST (RenderPipes, StdinToStdoutWithATarget)
{
    PipeFolder dir;
    const std::vector<std::string> target { "--target-lufs", "-14", "--max-true-peak", "-1" };
    auto named = target;
    named.insert (named.end(), { dir.path ("in.wav"), dir.path ("named.wav") });
    ASSERT_EQ (runRender (named).exitCode, 0);

    auto piped = target;
    piped.insert (piped.end(), { "-", "-", "--format", "wav", "--json", dir.path ("report.json") });
    const auto run = dir.shell ("cat " + quoted (dir.path ("in.wav")) + " | " + renderLine (piped) + "> " + quoted (dir.path ("piped.wav")));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (sameBytes (dir["named.wav"], dir["piped.wav"]));

    const auto report = readJson (dir["report.json"]);
    const auto& file = report["files"][0];
    EXPECT_EQ (file["input"].toString(), "-");
    EXPECT_EQ (file["output"].toString(), "-");
    EXPECT_GT ((int) file["renders"], 2);
    EXPECT_NE (run.err.find ("stdin -> stdout"), std::string::npos) << run.err;
    EXPECT_TRUE (dir.leftInTmp().isEmpty()) << dir.leftInTmp().joinIntoString (", ");
}

// What a pipe cannot carry is a mistake in the command line, as is a stdout the command was
// started without: exit 2, a message naming it, and nothing read or written.
TEST (RenderPipes, RefusesWhatAPipeCannotCarry)
{
    PipeFolder dir;
    const auto in = dir.path ("in.wav");
    const auto toFile = "> " + quoted (dir.path ("stdout.bin"));
    struct Case
    {
        std::vector<std::string> args;
        std::string message, redirect;
    };
    const Case cases[] {
        { { "--out-dir", "-", in }, "--out-dir -: a batch writes a file for every input", toFile },
        { { "--out-dir", dir.path ("batch"), "-", in }, "- (stdin) has no name", toFile },
        { { "--out-dir", dir.path ("batch"), "-", "-" }, "- (stdin) has no name", toFile },
        { { in, "-" }, "add --format wav or --format flac", toFile },
        { { in, "-", "--format", "aiff" }, "--format aiff: OUTPUT - writes wav or flac", toFile },
        { { in, "-", "--format", "flac", "--bits", "32f" }, "FLAC stores 16 or 24 bits", toFile },
        { { in, dir.path ("out.flac"), "--format", "flac" }, "a file OUTPUT's extension chooses its format", toFile },
        { { in, "-", "--format", "wav", "--json", "-" }, "--json -: only the audio INPUT and OUTPUT may be -", toFile },
        { { in, "-", "--format", "wav", "--plot", "-" }, "--plot -: only the audio INPUT and OUTPUT may be -", toFile },
        { { in, "-", "--format", "wav", "--save-preset", "-" }, "--save-preset -: only the audio INPUT and OUTPUT may be -", toFile },
        { { "-", dir.path ("out.wav"), "--state", "-" }, "--state -: only the audio INPUT and OUTPUT may be -", toFile },
        // Without stdout, the first file opened would take its number: JUCE's socket got the audio.
        { { in, "-", "--format", "wav" }, "which the command was started without (>&-)", ">&-" },
    };
    for (const auto& c : cases)
    {
        const auto run = dir.shell ("cat " + quoted (in) + " | timeout 120 " + renderLine (c.args) + c.redirect);
        SCOPED_TRACE (renderLine (c.args));
        EXPECT_EQ (run.exitCode, 2) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_EQ (dir["stdout.bin"].getSize(), 0);
    }
    EXPECT_FALSE (dir["batch"].exists());
    EXPECT_FALSE (dir["out.wav"].exists());
    EXPECT_TRUE (dir.leftInTmp().isEmpty());
}

// Binary audio is not for a screen, and a terminal on stdin would wait for typing: both refused
// before anything is read, with a word on what to do.
TEST (RenderPipes, RefusesATerminal)
{
    if (runProgram ({ "script", "--version" }).exitCode != 0)
        GTEST_SKIP() << "script(1) is needed for a pseudo-terminal";

    PipeFolder dir;
    struct Case
    {
        std::vector<std::string> args;
        std::string redirect, message;
    };
    const Case cases[] {
        { { dir.path ("in.wav"), "-", "--format", "wav" }, "", "stdout, which is a terminal: redirect it" },
        { { "-", dir.path ("out.wav") }, "", "stdin, which is a terminal: pipe or redirect" },
        { { "-", "-", "--format", "flac" }, "> " + quoted (dir.path ("stdout.bin")), "stdin, which is a terminal" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (renderLine (c.args));
        // script(1) runs the command on a pseudo-terminal and records what reaches it.
        const auto run = runProgram ({ "script", "-q", "-e", "-c", renderLine (c.args) + c.redirect, dir.path ("terminal.txt") });
        EXPECT_EQ (run.exitCode, 2) << run.err;
        const auto terminal = dir["terminal.txt"].loadFileAsString().toStdString();
        EXPECT_NE (terminal.find (c.message), std::string::npos) << terminal;
        EXPECT_EQ (terminal.find ("RIFF"), std::string::npos);
    }
    EXPECT_FALSE (dir["out.wav"].exists());
    EXPECT_EQ (dir["stdout.bin"].getSize(), 0);
}

// Nothing, or something that is not audio, piped in: refused as a bad input file is (exit 1).
// The copy of stdin goes through the file's checks: one cut short renders what it holds, with a
// warning. Either way the copy is gone.
TEST (RenderPipes, StdinGoesThroughTheInputChecks)
{
    PipeFolder dir;
    struct Case
    {
        std::string source;
        int status;
        std::string message;
    };
    const Case cases[] {
        { "true", 1, "input from stdin is empty" },
        { "printf 'not audio at all'", 1, "input from stdin is not an audio file that can be read" },
        { "head -c 30000 " + quoted (dir.path ("in.wav")), 0, "input from stdin is cut short" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        const auto run = dir.shell (c.source + " | " + renderLine ({ "-", dir.path ("out.wav"), "--force" }));
        EXPECT_EQ (run.exitCode, c.status) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_EQ (dir["out.wav"].existsAsFile(), c.status == 0);
        EXPECT_TRUE (dir.leftInTmp().isEmpty()) << dir.leftInTmp().joinIntoString (", ");
    }
}

// A reader that takes the first bytes and goes (`| head -c 100`): the command dies quietly by
// SIGPIPE, as cat does, or, where its caller ignores SIGPIPE and so asks for the error, exits 1
// with one line. Either way the render's temporary is gone.
TEST (RenderPipes, ReaderClosingEarly)
{
    PipeFolder dir;
    struct Case
    {
        std::string setup;
        int status;
        std::string message;
    };
    const Case cases[] {
        { "", 128 + SIGPIPE, "" },
        { "trap '' PIPE; ", 1, "cannot write the audio to stdout (Broken pipe): its reader closed it" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setup);
        const auto run = dir.shell (c.setup + renderLine ({ dir.path ("in.wav"), "-", "--format", "wav", "--json", dir.path ("report.json"), "--force" })
                                    + "2> " + quoted (dir.path ("err.txt")) + " | head -c 100 > /dev/null; echo \"${PIPESTATUS[0]}\"");
        ASSERT_FALSE (run.out.empty()) << run.err;
        EXPECT_EQ (std::stoi (run.out), c.status) << run.out;
        const auto err = dir["err.txt"].loadFileAsString().toStdString();
        if (c.message.empty())
            EXPECT_EQ (err.find ("error"), std::string::npos) << err;
        else
            EXPECT_NE (err.find (c.message), std::string::npos) << err;
        EXPECT_TRUE (dir["report.json"].existsAsFile()) << "the files are in place before the audio is sent";
        EXPECT_TRUE (dir.leftInTmp().isEmpty()) << dir.leftInTmp().joinIntoString (", ");
    }
}
