// Delivery presets: the built-ins, the user's own files under $XDG_CONFIG_HOME, the command line
// over a preset, and the files and names that are refused, with the file, line and reason.
#include "RenderTestSupport.h"
#include "cli/CommandLine.h"
#include "cli/PresetListing.h"
#include "delivery/DeliveryPreset.h"

#include <gtest/gtest.h>

using namespace render_test;

namespace
{
    // Splits on single spaces with no quote characters, so no argument built this way can hold a
    // space or be empty; tests that need such arguments build the array by hand instead.
    juce::StringArray words (const char* text)
    {
        return juce::StringArray::fromTokens (text, " ", "");
    }

    // Returns the UsageError's message, or "(accepted)" when parsing succeeds, so an expected
    // refusal that never happens shows up as a readable mismatch. Any other exception type passes
    // through and fails the test.
    std::string usageErrorOf (const juce::StringArray& args)
    {
        try
        {
            parseCommandLine (args);
        }
        catch (const UsageError& e)
        {
            return e.what();
        }
        return "(accepted)";
    }

    // A configuration home of the test's own, so that no user's presets take part.
    struct PresetHome
    {
        // Declared before `config` because members are built in declaration order and `config`
        // reads `scratch.dir`. In reverse order, the environment variable is restored before the
        // scratch folder is destroyed.
        ScratchFolder scratch;
        ScopedEnvironment config { "XDG_CONFIG_HOME", scratch.dir.getFullPathName().toRawUTF8() };
        // The folder that `delivery_presets::userFolder()` should resolve to under an absolute
        // XDG_CONFIG_HOME, as FolderFollowsTheXdgRules checks.
        juce::File folder = scratch.dir.getChildFile ("sorvandilumetrix-render/presets");

        // Creates the folder on first use and writes `name.conf` as plain bytes. The null
        // line-feed argument leaves the text's own line endings alone, so a "\r\n" reaches the
        // parser unchanged. The file is returned so tests can put its full path into the messages
        // they expect.
        juce::File write (const juce::String& name, const juce::String& text) const
        {
            folder.createDirectory();
            const auto file = folder.getChildFile (name + ".conf");
            file.replaceWithText (text, false, false, nullptr);
            return file;
        }
    };
}

//==============================================================================
struct BuiltInCase
{
    const char* name;
    // A nullopt here means the preset leaves that option unset, and the parsed option must then be
    // empty too.
    std::optional<double> target, tolerance, ceiling;
    // `bits` is checked through `bitsGiven`, since the parsed `bits` holds a value even when no
    // preset or option gave one.
    std::optional<int> rate, bits;
};

class BuiltInPresets : public ::testing::TestWithParam<BuiltInCase> {};

TEST_P (BuiltInPresets, GiveTheirLimitsToACheck)
{
    // A fresh configuration home, so that a user file named like a built-in cannot replace it
    // during this test.
    const PresetHome home;
    const auto& c = GetParam();
    // The preset name goes in as its own argument rather than through `words`.
    const auto o = parseCommandLine ({ "--check", "--preset", c.name, "song.wav" });
    EXPECT_EQ (o.presetName, c.name);
    EXPECT_EQ (o.targetLufs, c.target);
    EXPECT_EQ (o.toleranceLu, c.tolerance);
    EXPECT_EQ (o.maxTruePeakDbtp, c.ceiling);
    EXPECT_EQ (o.rate, c.rate);
    EXPECT_EQ (o.bitsGiven, c.bits.has_value());
    // Only a given bit depth is compared; otherwise `o.bits` keeps whatever default the parser
    // chose.
    if (c.bits.has_value())
    {
        EXPECT_EQ (o.bits, *c.bits);
    }
}

// The name generator turns "apple-music" into "apple_music", because gtest parameter names may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Table, BuiltInPresets,
    ::testing::Values (BuiltInCase { "streaming", -14.0, 1.0, -1.0, std::nullopt, std::nullopt },
                       BuiltInCase { "apple-music", -16.0, 1.0, -1.0, std::nullopt, std::nullopt },
                       BuiltInCase { "ebu-r128", -23.0, 0.5, -1.0, std::nullopt, std::nullopt },
                       BuiltInCase { "atsc-a85", -24.0, 2.0, -2.0, std::nullopt, std::nullopt },
                       BuiltInCase { "podcast", -16.0, 1.0, -1.0, std::nullopt, std::nullopt },
                       BuiltInCase { "podcast-mono", -19.0, 1.0, -1.0, std::nullopt, std::nullopt },
                       BuiltInCase { "cd", std::nullopt, std::nullopt, -0.3, 44100, 16 }),
    [] (const auto& test) { return juce::String (test.param.name).replace ("-", "_").toStdString(); });

// A render takes the preset's tolerance too (how far short of a target out of reach it may
// deliver), but not the option on its own command line.
TEST (Presets, ARenderTakesTheTargetCeilingAndTolerance)
{
    const PresetHome home;
    const auto o = parseCommandLine (words ("--preset ebu-r128 in.wav out.wav"));
    EXPECT_EQ (o.targetLufs, -23.0);
    EXPECT_EQ (o.maxTruePeakDbtp, -1.0);
    EXPECT_EQ (o.toleranceLu, 0.5);
    // Compared whole, not as a prefix: the refusal is exactly this message, and it does not
    // mention the preset.
    EXPECT_EQ (usageErrorOf (words ("--preset ebu-r128 --tolerance 1 in.wav out.wav")), "--tolerance is for --check");
}

//==============================================================================
TEST (Presets, UserFileIsReadWithCommentsBlankLinesAndSwitches)
{
    const PresetHome home;
    // One file covering every line form: whole-line and trailing comments, '=' without spaces, a
    // blank line, leading indent with CRLF, a leading "--", a bare switch, and a switch set to
    // "no".
    home.write ("club", "# the club's delivery\n"
                        "target-lufs = -9     # loud\n"
                        "max-true-peak=-0.5\n"
                        "\n"
                        "   tolerance = 0.5\r\n"
                        "rate = 44100\n"
                        "--codec-safe = aac:256\n"
                        "no-dither\n"
                        "dither-silence = no\n"
                        "bits = 16\n");

    const auto render = parseCommandLine (words ("--preset club in.wav out.wav"));
    EXPECT_EQ (render.targetLufs, -9.0);
    EXPECT_EQ (render.maxTruePeakDbtp, -0.5);
    EXPECT_EQ (render.rate, 44100);
    // The single entry comes from the "--codec-safe = aac:256" line, whose leading dashes are
    // accepted.
    EXPECT_EQ (render.codecChecks.size(), 1u);
    EXPECT_FALSE (render.dither);
    // "dither-silence = no" turns the switch off rather than being refused.
    EXPECT_FALSE (render.ditherSilence);
    EXPECT_EQ (render.bits, 16);

    // A check takes the limits and leaves the render's settings out.
    const auto check = parseCommandLine (words ("--check --preset club song.wav"));
    // A check keeps the limits and the bit depth it measures against, but not the codec checks,
    // which belong to a render.
    EXPECT_EQ (check.toleranceLu, 0.5);
    EXPECT_EQ (check.bits, 16);
    EXPECT_TRUE (check.codecChecks.empty());
}

TEST (Presets, CommandLineReplacesWhatThePresetSets)
{
    const PresetHome home;
    home.write ("club", "target-lufs = -9\nmax-true-peak = -0.5\nbits = 16\nno-dither = yes\nformat = wav\n");

    // A command-line value wins whether it comes after the preset (here) or before it (next line),
    // so argument order does not matter.
    EXPECT_EQ (parseCommandLine (words ("--preset club --target-lufs -12 in.wav out.wav")).targetLufs, -12.0);
    EXPECT_EQ (parseCommandLine (words ("--max-true-peak -2 --preset club in.wav out.wav")).maxTruePeakDbtp, -2.0);

    // Where the preset's line would contradict the command line, the line is left out.
    EXPECT_EQ (parseCommandLine (words ("--preset club --float in.wav out.wav")).bits, 32);
    // --dither-silence on the command line contradicts the preset's no-dither, so that preset line
    // is dropped and dithering stays on.
    const auto ditherSilence = parseCommandLine (words ("--preset club --dither-silence in.wav out.wav"));
    EXPECT_TRUE (ditherSilence.dither && ditherSilence.ditherSilence);
    // Fixing a parameter with --set drops the preset's loudness target, leaving no target at all.
    const auto fixedGain = parseCommandLine (words ("--preset club --set inputGain=3 in.wav out.wav"));
    EXPECT_FALSE (fixedGain.targetLufs.has_value());
    EXPECT_EQ (fixedGain.sets.size(), 1u);

    // The preset's format reaches a batch written with --out-dir, and the next line shows a typed
    // --format replacing it.
    EXPECT_EQ (parseCommandLine (words ("--preset club --out-dir masters in.wav")).batchFormat, "wav");
    EXPECT_EQ (parseCommandLine (words ("--preset club --format aiff --out-dir masters in.wav")).batchFormat, "aiff");

    // For a check, a typed --bits 24 replaces the preset's 16.
    EXPECT_EQ (parseCommandLine (words ("--check --preset club --bits 24 song.wav")).bits, 24);
}

// A preset's line that does not fit this run's output is refused as the typed option would be,
// but the message leads with the preset and its line, which the user never typed. A preset's
// format applies where it agrees with the output's name, and is refused where it does not.
struct OutputMismatch
{
    // With nullptr, no file is written, `file` stays a default juce::File, and the message must
    // contain no "@".
    const char* preset;  // a user preset's text; nullptr: the args name a built-in
    const char* args;
    const char* message; // "@" stands for the user preset's file
};

class PresetLinesForTheOutput : public ::testing::TestWithParam<OutputMismatch> {};

TEST_P (PresetLinesForTheOutput, AreRefusedNamingTheLine)
{
    const PresetHome home;
    const auto& c = GetParam();
    const auto file = c.preset != nullptr ? home.write ("mine", c.preset) : juce::File();
    const auto expected = juce::String (c.message).replace ("@", file.getFullPathName()).toStdString();
    // `rfind (expected, 0) == 0` is a prefix test, so a table message may stop partway through the
    // full text. The second parse runs only to print the actual message on failure.
    EXPECT_EQ (usageErrorOf (words (c.args)).rfind (expected, 0), 0u) << c.args << " -> " << usageErrorOf (words (c.args));
}

INSTANTIATE_TEST_SUITE_P (
    Table, PresetLinesForTheOutput,
    ::testing::Values (
        OutputMismatch { nullptr, "--preset cd in.wav x.mp3",
                         "built-in preset cd, line bits = 16: --bits does not apply to a lossy output (.mp3): its encoder takes the master"
                         " in floating point, unrounded and undithered; give another preset or a lossless output" },
        OutputMismatch { nullptr, "--preset cd --format m4a --out-dir masters in.wav", "built-in preset cd, line bits = 16: --bits does not apply" },
        OutputMismatch { "float", "--preset mine in.wav x.flac", "preset @:1, line float: FLAC stores 16 or 24 bits, not 32-bit float; give another preset or another format" },
        OutputMismatch { "no-dither = yes", "--preset mine in.wav x.opus", "preset @:1, line no-dither = yes: --no-dither does not apply to a lossy output (.opus)" },
        OutputMismatch { "\ndither-silence", "--preset mine in.wav x.ogg", "preset @:2, line dither-silence: --dither-silence does not apply" },
        OutputMismatch { "bitrate = 320", "--preset mine in.wav x.wav", "preset @:1, line bitrate = 320: --bitrate sets the bitrate of a lossy output" },
        OutputMismatch { "bitrate = 100", "--preset mine in.wav x.mp3", "preset @:1, line bitrate = 100: --bitrate for .mp3: an MP3 frame states one of " },
        OutputMismatch { "rate = 44100", "--preset mine in.wav x.opus", "preset @:1, line rate = 44100: --rate 44100 for .opus: Opus always plays at 48000 Hz" },
        OutputMismatch { "format = flac", "--preset mine in.wav x.wav",
                         "preset @:1, line format = flac: the preset delivers .flac files, and output x.wav is .wav; name the output .flac, or give another preset" },
        OutputMismatch { "format = mp3", "--preset mine in.wav -", "preset @:1, line format = mp3: --format mp3: OUTPUT - writes wav or flac to stdout" },
        // The same lines typed are refused as before, with the remedy for the command line.
        OutputMismatch { nullptr, "--bits 16 in.wav x.mp3", "--bits does not apply to a lossy output (.mp3): its encoder takes the master in floating"
                                                            " point, unrounded and undithered; leave it out (--bitrate sets the encoding)" },
        OutputMismatch { nullptr, "--float in.wav x.flac", "FLAC stores 16 or 24 bits, not 32-bit float; use --bits 16 or 24, or another format" }),
    [] (const auto& test) { return "Case" + std::to_string (test.index); });

TEST (Presets, FormatThatAgreesWithTheOutputApplies)
{
    const PresetHome home;
    // The same extension check has to accept both ".aif" and a capitalised ".AIFF" for a preset
    // whose format is aiff.
    home.write ("aiff", "format = aiff\nbits = 16\n");
    home.write ("mp3", "format = mp3\nbitrate = 256\n");

    EXPECT_EQ (parseCommandLine (words ("--preset aiff in.wav x.aif")).bits, 16);
    EXPECT_EQ (parseCommandLine (words ("--preset aiff in.wav x.AIFF")).bits, 16);
    EXPECT_EQ (parseCommandLine (words ("--preset mp3 in.wav x.mp3")).bitrateKbps, 256);
    EXPECT_EQ (parseCommandLine (words ("--preset mp3 --out-dir masters in.wav")).batchFormat, "mp3");
    // stdout takes the preset's format as it takes --format.
    home.write ("pipe", "format = flac\n");
    // An OUTPUT of "-" takes the preset's format as its stream format, and flac is one of the
    // formats stdout accepts.
    EXPECT_EQ (parseCommandLine (words ("--preset pipe in.wav -")).batchFormat, "flac");
}

TEST (Presets, UserFileWithABuiltInsNameReplacesItWhole)
{
    const PresetHome home;
    // The user file sets only a target, so any ceiling or tolerance that came through could only
    // be from the built-in.
    const auto file = home.write ("streaming", "target-lufs = -20\n");

    const auto o = parseCommandLine (words ("--check --preset streaming song.wav"));
    EXPECT_EQ (o.targetLufs, -20.0);
    // A missing ceiling proves the built-in was replaced whole rather than merged line by line.
    EXPECT_FALSE (o.maxTruePeakDbtp.has_value()) << "the built-in's ceiling came through";

    const auto listing = listPresets();
    EXPECT_TRUE (listing.problems.isEmpty());
    // Listing rows pad the name to 14 characters after two spaces. For example, "streaming" (9
    // characters) is followed by 5 spaces and "cd" by 12, and the preset's settings then follow as
    // options.
    EXPECT_TRUE (listing.text.contains ("  streaming     --target-lufs -20\n"));
    EXPECT_TRUE (listing.text.contains (file.getFullPathName() + ", in place of the built-in"));
    EXPECT_TRUE (listing.text.contains ("  cd            --max-true-peak -0.3 --rate 44100 --bits 16\n"));
}

TEST (Presets, FolderFollowsTheXdgRules)
{
    ScratchFolder home;
    const ScopedEnvironment homeVariable ("HOME", home.dir.getFullPathName().toRawUTF8());
    // The cast gives the list one element type. The cases are unset, empty and relative, and each
    // must fall back to $HOME/.config.
    for (const char* config : { (const char*) nullptr, "", "relative/config" })
    {
        // A nullptr stands for the variable being unset, as the failure label shows.
        const ScopedEnvironment configVariable ("XDG_CONFIG_HOME", config);
        EXPECT_EQ (delivery_presets::userFolder(), home.dir.getChildFile (".config/sorvandilumetrix-render/presets"))
            << (config != nullptr ? config : "(unset)");
    }
    const ScopedEnvironment configVariable ("XDG_CONFIG_HOME", "/etc/elsewhere");
    // Only an absolute XDG_CONFIG_HOME is used as given.
    EXPECT_EQ (delivery_presets::userFolder(), juce::File ("/etc/elsewhere/sorvandilumetrix-render/presets"));
}

//==============================================================================
struct MalformedPreset
{
    const char* text;
    int line; // 0: the file as a whole
    const char* reason;
};

class MalformedPresets : public ::testing::TestWithParam<MalformedPreset> {};

TEST_P (MalformedPresets, AreRefusedWithFileLineAndReason)
{
    const PresetHome home;
    const auto file = home.write ("broken", GetParam().text);
    const auto where = file.getFullPathName() + (GetParam().line > 0 ? ":" + juce::String (GetParam().line) : juce::String()) + ": ";
    const auto expected = (where + GetParam().reason).toStdString();

    // Refused whole, for a render and a check, even where the command line sets the same option.
    for (const char* args : { "--preset broken in.wav out.wav", "--check --preset broken song.wav",
                              "--check --preset broken --target-lufs -14 --max-true-peak -1 --float song.wav" })
        EXPECT_EQ (usageErrorOf (words (args)).rfind (expected, 0), 0u) << args << " -> " << usageErrorOf (words (args));
}

INSTANTIATE_TEST_SUITE_P (
    Files, MalformedPresets,
    ::testing::Values (
        MalformedPreset { "target-lufz = -14", 1, "target-lufz is not a delivery setting; a preset holds only target-lufs, tolerance,"
                                                  " max-true-peak, rate, bits, float, bitrate, codec-safe, format, no-dither and dither-silence" },
        MalformedPreset { "# fine\n\ntarget-lufs = loud", 3, "--target-lufs expects a level in LUFS" },
        MalformedPreset { "max-true-peak = 3", 1, "--max-true-peak expects a ceiling from -30 to 0 dBTP" },
        MalformedPreset { "tolerance = 0", 1, "--tolerance expects a range from 0 to 20 LU" },
        MalformedPreset { "target-lufs =", 1, "no value after '='" },
        MalformedPreset { "target-lufs", 1, "target-lufs needs a value" },
        MalformedPreset { "= -14", 1, "no option before '='" },
        MalformedPreset { "Target LUFS = -14", 1, "'Target LUFS' is not an option name" },
        MalformedPreset { "target-lufs = -14\nmax-true-peak = -1\ntarget-lufs = -16", 3, "target-lufs is given again (first on line 1)" },
        MalformedPreset { "no-dither = maybe", 1, "no-dither is a switch" },
        // A shared preset that could load or read anything: only the delivery's settings are taken.
        MalformedPreset { "target-lufs = -14\nplugin = /tmp/any.vst3", 2, "plugin is not a delivery setting; a preset holds only " },
        MalformedPreset { "state = ../../etc/passwd", 1, "state is not a delivery setting" },
        MalformedPreset { "set = threshold=-6", 1, "set is not a delivery setting" },
        MalformedPreset { "block = 64", 1, "block is not a delivery setting" },
        MalformedPreset { "save-preset = x.vstpreset", 1, "save-preset is not a delivery setting" },
        MalformedPreset { "out-dir = /tmp", 1, "out-dir is not a delivery setting" },
        MalformedPreset { "json = report.json", 1, "json is not a delivery setting" },
        MalformedPreset { "force", 1, "force is not a delivery setting" },
        MalformedPreset { "preset = streaming", 1, "preset is not a delivery setting" },
        MalformedPreset { "check", 1, "check is not a delivery setting" },
        // A format, and a setting that format cannot carry.
        MalformedPreset { "format = mp3\nbits = 16", 0, "--bits does not apply to a lossy output (.mp3)" },
        MalformedPreset { "format = wav\nbitrate = 320", 0, "--bitrate sets the bitrate of a lossy output" },
        MalformedPreset { "format = flac\nfloat", 0, "FLAC stores 16 or 24 bits, not 32-bit float" },
        MalformedPreset { "target-lufs = -14\x1b[2J", 1, "a control character" },
        MalformedPreset { "float = yes\nbits = 16", 0, "--float means --bits 32f; it contradicts --bits 16" },
        MalformedPreset { "format = ogg\nbitrate = 900", 0, "--bitrate for .ogg: " }));

TEST (Presets, FileThatIsNotSmallTextIsNotRead)
{
    const PresetHome home;
    home.folder.createDirectory();
    // The length 20 is given explicitly because the literal holds a NUL: 18 text bytes, then '\0'
    // and '\x01'. A string-based write would stop at the NUL.
    home.folder.getChildFile ("binary.conf").replaceWithData ("target-lufs = -14\n\0\x01", 20);
    EXPECT_NE (usageErrorOf (words ("--check --preset binary song.wav")).find ("binary.conf: not a text file"), std::string::npos);

    // About 70 KB of comment (71680 'x' characters) pushes the file past 64 KB (65536 bytes), even
    // though its only setting is valid.
    home.write ("huge", "# " + juce::String::repeatedString ("x", 70 * 1024) + "\ntarget-lufs = -14\n");
    EXPECT_NE (usageErrorOf (words ("--check --preset huge song.wav")).find ("huge.conf: larger than 64 KB"), std::string::npos);

    // A directory named like a preset file must be refused as not a regular file, not read.
    home.folder.getChildFile ("folder.conf").createDirectory();
    EXPECT_NE (usageErrorOf (words ("--check --preset folder song.wav")).find ("folder.conf is not a regular file"), std::string::npos);
}

TEST (Presets, NamesThatCouldLeaveTheFolderAreRefused)
{
    const PresetHome home;
    // A well-formed preset one folder up: no name may reach it.
    home.scratch.dir.getChildFile ("sorvandilumetrix-render/outside.conf").replaceWithText ("target-lufs = -14\n");
    // The one legal name, checked at the end, so that the refusals above are about the names
    // themselves and not about a missing file.
    home.write ("inside", "target-lufs = -14\n");

    // The list covers parent steps, absolute paths, empty and dot names, a leading dash, a capital
    // letter, an extension, a space and a backslash. These are passed unsplit, since `words` could
    // not carry "" or "in side".
    for (const char* name : { "../outside", "inside/../../outside", "/etc/passwd", "", ".", "..", "-x", "Inside", "inside.conf",
                              "in side", "in\\side" })
        EXPECT_NE (usageErrorOf ({ "--check", "--preset", name, "song.wav" }).find ("is not a preset name"), std::string::npos)
            << "'" << name << "' -> " << usageErrorOf ({ "--check", "--preset", name, "song.wav" });
    // A name of 65 characters is refused even though it has no forbidden character.
    EXPECT_NE (usageErrorOf ({ "--check", "--preset", juce::String::repeatedString ("a", 65), "song.wav" }).find ("is not a preset name"),
               std::string::npos);
    EXPECT_EQ (parseCommandLine (words ("--check --preset inside song.wav")).targetLufs, -14.0);
}

TEST (Presets, UnknownNameListsTheBuiltInsAndOneRunFollowsOnePreset)
{
    const PresetHome home;
    // The refusal lists the built-ins in this order; only this prefix of the message is required.
    EXPECT_NE (usageErrorOf (words ("--check --preset loud song.wav"))
                   .find ("no preset named 'loud' (built in: streaming, apple-music, ebu-r128, atsc-a85, podcast, podcast-mono, cd"),
               std::string::npos);
    // Exact text: a second --preset is refused outright, not resolved by taking the last one.
    EXPECT_EQ (usageErrorOf (words ("--check --preset cd --preset streaming song.wav")), "--preset is given twice: a run follows one preset");
}

//==============================================================================
// As the command runs them: a malformed preset is a usage mistake (exit 2) and the listing names
// the refused file; a file rendered to a preset passes the check of that preset.
TEST (Presets, CommandRefusesMalformedPresetAndListsIt)
{
    const PresetHome home;
    const auto file = home.write ("broken", "target-lufs = -14\nceiling = -1\n");

    const auto check = runRender ({ "--check", "--preset", "broken", "song.wav" }, {}, false);
    // Exit code 2, as for any other usage mistake.
    EXPECT_EQ (check.exitCode, 2);
    EXPECT_NE (check.err.find (file.getFullPathName().toStdString() + ":2: ceiling is not a delivery setting"), std::string::npos) << check.err;

    const auto list = runRender ({ "--list-presets" }, {}, false);
    // The listing still runs to the end but exits 1, and it shows the refused file in the broken
    // preset's row alongside the valid built-ins.
    EXPECT_EQ (list.exitCode, 1) << "a refused preset is a problem found";
    EXPECT_NE (list.out.find ("  broken        refused: " + file.getFullPathName().toStdString() + ":2:"), std::string::npos) << list.out;
    EXPECT_NE (list.out.find ("  ebu-r128      --target-lufs -23 --tolerance 0.5 --max-true-peak -1\n"), std::string::npos) << list.out;
}

TEST (Presets, RenderToAPresetPassesItsCheck)
{
    const PresetHome home;
    ScratchFolder dir;
    const double rate = 48000.0;
    // A six-second programme at 48 kHz in 24 bits, rendered to each preset and then checked
    // against that same preset.
    writeAudio (dir["mix.wav"], programme (0.3f, 6.0, rate), rate, 24);

    for (const char* preset : { "streaming", "atsc-a85" })
    {
        const auto master = dir.path ((juce::String (preset) + ".wav").toRawUTF8());
        const auto render = runRender ({ "--preset", preset, dir.path ("mix.wav"), master });
        // ASSERT stops this iteration when the render fails, so the check never runs on a file
        // that was not written.
        ASSERT_EQ (render.exitCode, 0) << render.err;
        const auto check = runRender ({ "--check", "--preset", preset, master }, {}, false);
        EXPECT_EQ (check.exitCode, 0) << check.out << check.err;
        // Besides the zero exit code, the check's report must say PASS for the file.
        EXPECT_NE (check.out.find (": PASS "), std::string::npos) << check.out;
    }
}
