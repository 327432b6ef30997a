// The command line, in-process: what each option makes of its value, and every mistake that the
// command line alone shows refused before any file is touched (exit 2 in the command).
#include "cli/CommandLine.h"
#include "common/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Splits a quote-free test command line at spaces into the argument list that parseCommandLine
    // receives; the empty quote set means no character groups words together.
    juce::StringArray words (const char* text)
    {
        return juce::StringArray::fromTokens (text, " ", "");
    }

    // Returns the message of the UsageError the parser throws for this command line, or
    // "(accepted)" when it parses cleanly. Any other exception propagates and fails the test
    // instead.
    std::string usageErrorOf (const char* text)
    {
        try
        {
            // The parsed options are thrown away: only whether this throws, and with what message,
            // matters here.
            parseCommandLine (words (text));
        }
        catch (const UsageError& e)
        {
            return e.what();
        }
        // None of the expected messages appears in "(accepted)", so a command line that should
        // have been refused fails the substring check in AtParseTime.
        return "(accepted)";
    }
}

//==============================================================================
struct NumberTextCase
{
    const char* text;
    std::optional<double> value; // empty: refused
    // The unit text expected after the number. It is compared only for accepted texts; refused
    // cases leave it empty.
    const char* unit;
};

// Parameterised over NumberTextCase, so each text runs as its own test and reports separately.
class NumberParsing : public ::testing::TestWithParam<NumberTextCase> {};

TEST_P (NumberParsing, OnlyPlainDecimalsWithAnOptionalUnit)
{
    const auto parsed = parseNumberWithUnit (GetParam().text);
    // ASSERT rather than EXPECT: when acceptance differs the case stops here, so the dereference
    // of the expected optional below never runs on an empty one.
    ASSERT_EQ (parsed.has_value(), GetParam().value.has_value()) << GetParam().text;
    if (parsed.has_value())
    {
        // Exact equality is sound because every accepted case is a value binary floating point
        // holds exactly (6, -4.25, 0.5, -12, 50, -14).
        EXPECT_EQ (parsed->value, *GetParam().value) << GetParam().text;
        // EXPECT_EQ counts -0.0 equal to 0.0, so the "-0" case needs this separate sign check to
        // prove the parser yields positive zero.
        EXPECT_FALSE (std::signbit (parsed->value) && std::fpclassify (parsed->value) == FP_ZERO) << "negative zero from " << GetParam().text;
        EXPECT_EQ (parsed->unit, juce::String (GetParam().unit));
    }
}

// Accepted texts may carry a sign, a leading point, surrounding spaces and a unit with or without
// a space. Refused ones cover hex, any exponent (even the in-range "1e3"), nan and inf, a lone
// sign or point, two points, an empty text, trailing words and a comma as decimal mark.
INSTANTIATE_TEST_SUITE_P (
    Texts, NumberParsing,
    ::testing::Values (
        NumberTextCase { "6", 6.0, "" },
        NumberTextCase { "-4.25", -4.25, "" },
        NumberTextCase { "+3", 3.0, "" },
        NumberTextCase { ".5", 0.5, "" },
        NumberTextCase { "-0", 0.0, "" },
        NumberTextCase { " -12 dB ", -12.0, "dB" },
        NumberTextCase { "-12dB", -12.0, "dB" },
        NumberTextCase { "50%", 50.0, "%" },
        NumberTextCase { "-14 LUFS", -14.0, "LUFS" },
        NumberTextCase { "0x10", std::nullopt, "" },
        NumberTextCase { "1e400", std::nullopt, "" },
        NumberTextCase { "1e3", std::nullopt, "" },
        NumberTextCase { "nan", std::nullopt, "" },
        NumberTextCase { "inf", std::nullopt, "" },
        NumberTextCase { "-", std::nullopt, "" },
        NumberTextCase { ".", std::nullopt, "" },
        NumberTextCase { "1.2.3", std::nullopt, "" },
        NumberTextCase { "", std::nullopt, "" },
        NumberTextCase { "6 dB extra", std::nullopt, "" },
        NumberTextCase { "1,5", std::nullopt, "" }));

TEST (NumberText, ShortestDecimalReadsBackAndNeverShowsNegativeZero)
{
    // The values include 1/3, which has no short decimal form, along with a tiny negative and
    // 5e-324, the smallest subnormal double. The round trip therefore has to hold at both ends of
    // the range.
    for (const double v : { -18.4, 0.1, -4.25, 1.0 / 3.0, 123456.789, -1.0e-9, 5.0e-324 })
    {
        const auto text = shortestDecimal (v);
        // strtod reading the text back to the identical double proves the shortest form dropped no
        // digit the value needs.
        EXPECT_EQ (std::strtod (text.toRawUTF8(), nullptr), v) << text;
    }
    EXPECT_EQ (shortestDecimal (-18.4), "-18.4");
    EXPECT_EQ (shortestDecimal (-0.0), "0");
    // -0.001 rounds to zero at two places, and the result must print "0.00" with no minus sign,
    // just as shortestDecimal(-0.0) prints "0".
    EXPECT_EQ (fixedDecimal (-0.001, 2), "0.00");
    EXPECT_EQ (fixedDecimal (-4.25, 2), "-4.25");
}

//==============================================================================
TEST (CommandLine, ReadsEveryValueOnce)
{
    // One line covers both option spellings, "--name value" and "--name=value" (as in
    // --max-true-peak=-1), and units attached to numbers ("-12dB", "-4.25LUFS"). The first two
    // positionals become input and output.
    const auto o = parseCommandLine (words ("in.wav out.flac --set threshold=-12dB --set os4=on --target-lufs -4.25LUFS"
                                            " --max-true-peak=-1 --bits 16 --block 256 --json r.json --plot p.png"
                                            " --save-preset p.vstpreset --state s.bin --force"));
    EXPECT_EQ (o.input, "in.wav");
    EXPECT_EQ (o.output, "out.flac");
    ASSERT_EQ (o.sets.size(), 2u);
    EXPECT_EQ (o.sets[0].first, "threshold");
    // threshold's value is numeric, so number holds it and is dereferenced, while "on" for os4 is
    // read as a switch state instead.
    EXPECT_EQ (o.sets[0].second.number->value, -12.0);
    EXPECT_EQ (o.sets[1].second.switchState, true);
    // The LUFS unit is removed and only the level remains in targetLufs.
    EXPECT_EQ (o.targetLufs, -4.25);
    EXPECT_EQ (o.maxTruePeakDbtp, -1.0);
    EXPECT_EQ (o.bits, 16);
    EXPECT_EQ (o.blockSize, 256);
    EXPECT_EQ (o.savePresetFile, "p.vstpreset");
    EXPECT_TRUE (o.force);

    // Options may come before the positionals. With --out-dir the run is a batch, and every
    // positional is collected into inputs rather than read as input and output.
    const auto batch = parseCommandLine (words ("--out-dir out --format aiff --jobs 3 --album --target-lufs -14"
                                                " --max-true-peak -1 a.wav b.wav"));
    EXPECT_TRUE (batch.isBatch());
    EXPECT_TRUE (batch.album);
    EXPECT_EQ (batch.batchFormat, "aiff");
    EXPECT_EQ (batch.jobs, 3);
    EXPECT_EQ (batch.inputs, words ("a.wav b.wav"));

    // --set with --save-preset and no files at all makes a run that only writes a preset.
    EXPECT_TRUE (parseCommandLine (words ("--set inputGain=3 --save-preset p.vstpreset")).isPresetOnly());
    // --float alone gives 32 bits, the same as --bits 32f.
    EXPECT_EQ (parseCommandLine (words ("a.wav b.wav --float")).bits, 32);
}

// "--" ends the options, as for every Unix tool: what follows are files, dashes and all.
TEST (CommandLine, DoubleDashEndsTheOptions)
{
    // A brace list is used instead of words() so that single arguments can begin with dashes.
    // --float before "--" is still an option.
    const auto single = parseCommandLine ({ "--float", "--", "-in.wav", "--out.wav" });
    EXPECT_EQ (single.input, "-in.wav");
    EXPECT_EQ (single.output, "--out.wav");
    EXPECT_EQ (single.bits, 32);

    // After "--", even "--help", a lone "-" and a second "--" are file names: help stays unset and
    // all three land in inputs.
    const auto check = parseCommandLine ({ "--check", "--max-true-peak", "-1", "--", "--help", "-", "--" });
    EXPECT_FALSE (check.help);
    EXPECT_EQ (check.inputs, juce::StringArray ({ "--help", "-", "--" }));
}

struct CommandLineMistake
{
    const char* args;
    // A substring expected in the error text, not the whole message, so a case can pin just the
    // part that matters.
    const char* message;
};

class CommandLineRefusals : public ::testing::TestWithParam<CommandLineMistake> {};

TEST_P (CommandLineRefusals, AtParseTime)
{
    // find searches the actual message for the expected fragment. On failure, usageErrorOf runs a
    // second time only to print the full message next to the arguments.
    EXPECT_NE (usageErrorOf (GetParam().args).find (GetParam().message), std::string::npos)
        << GetParam().args << " -> " << usageErrorOf (GetParam().args);
}

// Each case is refused by the parser alone, before any file is opened. Several check the same rule
// through more than one route, for example FLAC bit depth via --float, --bits 32f and a batch
// --format.
INSTANTIATE_TEST_SUITE_P (
    Mistakes, CommandLineRefusals,
    ::testing::Values (
        CommandLineMistake { "in.wav out.mp3 --bits 16", "--bits does not apply to a lossy output (.mp3): its encoder takes the master" },
        CommandLineMistake { "--tag", "--tag needs the files to tag, by name" },
        CommandLineMistake { "--tag -", "--tag needs the files to tag, by name (not - for stdin)" },
        CommandLineMistake { "--tag --target-lufs -14 a.flac", "--target-lufs does not apply to --tag" },
        CommandLineMistake { "--check --replaygain --max-true-peak -1 a.flac", "--replaygain is for renders" },
        CommandLineMistake { "in.wav out.ogg --float", "--float does not apply to a lossy output (.ogg)" },
        CommandLineMistake { "in.wav out.opus --no-dither", "--no-dither does not apply to a lossy output (.opus)" },
        CommandLineMistake { "in.wav out.m4a --dither-silence", "--dither-silence does not apply to a lossy output (.m4a)" },
        CommandLineMistake { "--out-dir d --format mp3 --bits 24 a.wav", "--bits does not apply to a lossy output (.mp3)" },
        CommandLineMistake { "in.wav out.wav --bitrate 256", "--bitrate sets the bitrate of a lossy output" },
        CommandLineMistake { "in.wav out.mp3 --bitrate 300", "an MP3 frame states one of 32, 40, 48" },
        CommandLineMistake { "in.wav out.opus --bitrate 600", "the Opus encoder takes 6 to 510 kbps, not 600" },
        CommandLineMistake { "in.wav out.ogg --bitrate 16", "the Vorbis encoder takes 64 to 500 kbps" },
        CommandLineMistake { "in.wav out.aac", "raw AAC holds neither tags nor the encoder delay: write .m4a" },
        CommandLineMistake { "in.wav out.wav --codec-safe flac:256", "unknown codec 'flac' in 'flac:256' (knows aac, mp3, opus, vorbis)" },
        CommandLineMistake { "in.wav out.wav --codec-safe aac:8", "--codec-safe aac:8: the AAC encoder takes 32 to 512 kbps" },
        CommandLineMistake { "in.wav out.wav --codec-safe aac", "--codec-safe expects CODEC:KBPS items such as aac:256, got 'aac'" },
        CommandLineMistake { "in.wav out.wav --codec-safe aac:256k", "got 'aac:256k'" },
        CommandLineMistake { "in.wav out.wav --codec-safe aac:256,aac:256", "names aac:256 twice" },
        CommandLineMistake { "in.wav out.wav --codec-safe ,", "expects CODEC:KBPS items" },
        CommandLineMistake { "in.wav out.xyz", "unsupported format '.xyz'" },
        CommandLineMistake { "in.wav out", "unsupported format 'no extension'" },
        CommandLineMistake { "--out-dir d --format mp4 a.wav", "unsupported format '.mp4'" },
        CommandLineMistake { "in.wav out.flac --float", "FLAC stores 16 or 24 bits" },
        CommandLineMistake { "in.wav out.flac --bits 32f", "FLAC stores 16 or 24 bits" },
        CommandLineMistake { "--out-dir d --format flac --float a.wav", "FLAC stores 16 or 24 bits" },
        CommandLineMistake { "--float --bits 16 in.wav out.wav", "--float means --bits 32f" },
        CommandLineMistake { "--no-dither --dither-silence in.wav out.wav", "--dither-silence adds dither where --no-dither leaves it out" },
        CommandLineMistake { "in.wav out.wav --set inputGain=0x10", "got '0x10'" },
        CommandLineMistake { "in.wav out.wav --set inputGain=1e400", "got '1e400'" },
        CommandLineMistake { "in.wav out.wav --set threshold=nan", "got 'nan'" },
        CommandLineMistake { "in.wav out.wav --set threshold=loud", "got 'loud'" },
        CommandLineMistake { "in.wav out.wav --set =3", "expects a decimal number" },
        CommandLineMistake { "in.wav out.wav --target-lufs 0x10", "--target-lufs expects a level in LUFS" },
        CommandLineMistake { "in.wav out.wav --target-lufs -14dB", "--target-lufs expects a level in LUFS" },
        CommandLineMistake { "in.wav out.wav --max-true-peak 0.5", "--max-true-peak expects a ceiling from -30 to 0 dBTP" },
        CommandLineMistake { "in.wav out.wav --max-true-peak nan", "--max-true-peak expects a level in dBTP" },
        CommandLineMistake { "--album --target-lufs -14 --max-true-peak -1 in.wav out.wav", "--album treats the files of a batch" },
        CommandLineMistake { "--album --out-dir d --target-lufs -14 a.wav", "--album needs --target-lufs and --max-true-peak" },
        CommandLineMistake { "in.wav out.wav --json r.txt", "must end in .json" },
        CommandLineMistake { "in.wav out.wav --plot p.jpg", "must end in .png" },
        CommandLineMistake { "--save-preset p.fxp", "must end in .vstpreset" },
        CommandLineMistake { "--save-preset p.vstpreset --json r.json", "--save-preset alone writes only the preset" },
        CommandLineMistake { "--jobs 1.5 --out-dir d a.wav", "--jobs expects a whole number" },
        CommandLineMistake { "--jobs 0 --out-dir d a.wav", "--jobs expects a whole number" },
        CommandLineMistake { "--block 0x20 in.wav out.wav", "--block expects a whole number" },
        CommandLineMistake { "--target-lufs -14 --set inputGain=3 in.wav out.wav", "leave out --set inputGain=3" },
        CommandLineMistake { "--force=yes in.wav out.wav", "--force takes no value" },
        CommandLineMistake { "in.wav out.wav --set", "--set needs a value" },
        CommandLineMistake { "--gain 3 in.wav out.wav", "unknown option --gain" },
        CommandLineMistake { "--list in.wav", "--list takes no files" }));

//==============================================================================
// The help is read by tools (the manual page check, the shell completion): every option of the
// table starts a line "  --name VALUE   text".
TEST (CommandLine, HelpListsEveryOptionOnALineOfItsOwn)
{
    // usageText is split into lines, and each entry of commandLineOptions must start exactly one
    // of them.
    const auto lines = juce::StringArray::fromLines (usageText());
    for (const auto& spec : commandLineOptions())
    {
        // The expected start of the line: two spaces, the name, then the value name if the option
        // takes one. A spec named --jobs with value name N would give "  --jobs N"; one with no
        // value name gives just the name.
        juce::String head = "  " + juce::String (spec.name) + (spec.valueName != nullptr ? " " + juce::String (spec.valueName) : "");
        int found = 0;
        // Requiring a space or comma right after the head keeps one option from matching the line
        // of a longer option it is a prefix of.
        for (const auto& line : lines)
            found += line.startsWith (head + " ") || line.startsWith (head + ",");
        // Exactly one: a missing option and an option listed twice both fail, naming the option.
        EXPECT_EQ (found, 1) << spec.name;
    }
}
