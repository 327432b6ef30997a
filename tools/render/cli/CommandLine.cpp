/*
 * Turns the render tool's arguments into RenderOptions, and writes its usage text, from one table
 * of options. parseCommandLine first sorts the arguments into options (with their values) and file
 * names, then refuses any option that has no place in the run's mode (render, --check or --tag).
 * Next it applies a --preset's lines, except those the command line also sets, and after them the
 * command line's own options, so a later value overwrites an earlier one. checkCombinations then
 * refuses settings that do not fit together. The shared ParseState records which preset line gave
 * each option, so that a refusal can quote a line the user never typed.
 */
#include "cli/CommandLine.h"

#include "common/StandardStream.h"
#include "convert/CodecFit.h"
#include "delivery/DeliveryPreset.h"
#include "model/OutputFormat.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace
{
    // What a value-taking option does with its value; switches get an empty string.
    struct ParseState
    {
        // Filled by each option's apply in turn (preset lines first, then the command line), then
        // returned to the caller as the parse result.
        RenderOptions options;
        // The arguments that are not options, in the order given, including everything after "--";
        // checkCombinations later moves them into inputs, or into input and output.
        juce::StringArray positional;
        // Set by a successful --bits, whether typed or given by a preset line; checkSettings uses
        // it to catch --float against another depth and copies it into options.bitsGiven.
        bool bitsGiven = false;
        bool formatGiven = false;  // on the command line (a preset's is in presetLines)
        bool fromPreset = false;   // the option being applied is a preset's line
        // Set by --bitrate whether typed or from a preset; the lossy-output checks and the
        // --save-preset-alone check read this flag, not the bitrate's value.
        bool bitrateGiven = false;
        // The preset's line behind an option it gave ("--bits" -> "built-in preset cd, line bits = 16"),
        // so that a setting refused for this run's output names the line the user never typed.
        std::map<juce::String, juce::String> presetLines;
    };

    using Apply = std::function<void (ParseState&, const juce::String& option, const juce::String& value)>;

    // Where an option has a place (a set of these).
    enum Where
    {
        renders = 1,  // the command line of a render (a single file, a batch, a preset alone)
        checks = 2,   // the command line of --check
        presets = 4,  // a preset's lines: the settings of a delivery, not the files or the choices of one run
        tags = 8      // the command line of --tag
    };

    // One row of the option table, which is read by the argument loop, by the preset resolver, by
    // commandLineOptions and by the help text.
    struct Option
    {
        // A null valueName marks a switch: the parser then refuses an inline value and never takes
        // the next argument as its value.
        OptionSpec spec;
        // Called with the option's name as the user typed it ("-h" or "--help"), so error messages
        // quote the spelling the user gave.
        Apply apply;
        // Rows that give no set of places (for example --replaygain, --block, --plugin) are
        // accepted only on a render's command line, and never in a preset, a --check or a --tag.
        int where = renders;
        // What it sets, where other options set it too: a preset's line is left out where the
        // command line sets the same thing (nullptr: the option's own name).
        const char* setting = nullptr;
    };

    // Lower case and without the dot, compared exactly by isWritableAudioExtension; "aif" is here
    // as a second spelling next to "aiff".
    const char* const writableExtensions[] = { "wav", "aiff", "aif", "flac", "w64", "mp3", "m4a", "opus", "ogg" };

    // Refuses an audio format by name (an extension without the dot, lower case).
    void checkAudioFormat (const juce::String& what, const juce::String& extension)
    {
        // An extension in the writable list passes at once; everything below only builds the right
        // refusal.
        if (isWritableAudioExtension (extension))
            return;
        // A lossy format that is not written says what to write instead.
        try
        {
            // The container is looked up only for what it throws, and the result is thrown away. A
            // RenderError whose text does not start with "unsupported" is passed on with the
            // option in front. Every other case, including a container that is known but not
            // writable, reaches the generic refusal below.
            OutputFormat::containerNamed (extension);
        }
        catch (const RenderError& e)
        {
            if (! juce::String (e.what()).startsWith ("unsupported"))
                throw UsageError (what + ": " + e.what());
        }
        // An empty extension is shown as "no extension"; otherwise the dot is restored, as in
        // "output mix.xyz: unsupported format '.xyz' (writes ...)".
        throw UsageError (what + ": unsupported format '" + (extension.isEmpty() ? juce::String ("no extension") : "." + extension)
                          + "' (writes .wav, .aiff, .flac, .w64, .mp3, .m4a, .opus and .ogg)");
    }

    // Refuses an option that does not fit this run's output. Typed, the message says what to do;
    // given by a preset, it leads with the preset's line, which the user never typed, and the
    // remedy is another preset or another output.
    [[noreturn]] void refuseOption (const ParseState& s, const juce::String& option, const juce::String& message,
                                    const juce::String& remedy, const juce::String& otherOutput)
    {
        // When presetLines has an entry for this option, the remedy is dropped. The message
        // instead starts with the preset's line and ends with "give another preset or " plus
        // otherOutput, for example "<line>: ... ; give another preset or a lossless output".
        if (const auto line = s.presetLines.find (option); line != s.presetLines.end())
            throw UsageError (line->second + ": " + message + "; give another preset or " + otherOutput);
        // A typed option gets the message alone, or the message followed by "; " and the remedy
        // when a remedy is given.
        throw UsageError (remedy.isEmpty() ? message : message + "; " + remedy);
    }

    // Dither and bit depth belong to the lossless files; a lossy file's encoder takes the master
    // in floating point. The bitrate belongs to the lossy ones.
    void checkLossyOptions (const ParseState& s, const juce::String& extension)
    {
        // A format with only its container set is enough to ask whether it is lossy and which
        // codec it uses; containerNamed throws RenderError for a name it does not know.
        const auto& o = s.options;
        OutputFormat format;
        format.container = OutputFormat::containerNamed (extension);
        // On a lossless output, only a given bitrate is out of place; every dither and depth
        // setting stays allowed.
        if (! format.isLossy())
        {
            if (s.bitrateGiven)
                refuseOption (s, "--bitrate", "--bitrate sets the bitrate of a lossy output (.mp3, .m4a, .opus, .ogg); a ." + extension
                              + " file has none", {}, "a lossy output");
            return;
        }
        // refuseOption never returns, so only the first misfit is reported, in this order: depth
        // or float, then --no-dither, then --dither-silence, then bitrate, then rate.
        const auto refuse = [&] (const juce::String& option)
        {
            refuseOption (s, option, option + " does not apply to a lossy output (." + extension + "): its encoder takes the master in"
                          " floating point, unrounded and undithered", "leave it out (--bitrate sets the encoding)", "a lossless output");
        };
        // When both --bits and --float were given, the refusal names --bits.
        if (s.bitsGiven || o.floatOutput)
            refuse (s.bitsGiven ? "--bits" : "--float");
        // In this table only --no-dither clears dither, so a cleared flag here means that option
        // was given.
        if (! o.dither)
            refuse ("--no-dither");
        if (o.ditherSilence)
            refuse ("--dither-silence");
        if (s.bitrateGiven)
        {
            // The codec's own bitrate check throws UsageError; catching it sends its text through
            // refuseOption, so that a preset's bitrate line is named as its source.
            try
            {
                lossy_codec::checkBitrate (format.codecSetting().codec, o.bitrateKbps, "--bitrate for ." + extension);
            }
            catch (const UsageError& e)
            {
                refuseOption (s, "--bitrate", e.what(), {}, "another output");
            }
        }
        // rateRefusal returns an empty string when the codec can carry the rate; any other text is
        // the reason for refusing it.
        if (o.rate.has_value())
            if (const auto why = codec_fit::rateRefusal (format.codecSetting().codec, *o.rate); why.isNotEmpty())
                refuseOption (s, "--rate", "--rate " + juce::String (*o.rate) + " for ." + extension + ": " + why, {}, "another output");
    }

    // Accepts only a bare whole number inside the inclusive range, with no unit, no "." and no
    // leading "+". For example, "--jobs 0" fails because 0 is below 1, and "--rate 44.1k" fails on
    // the unit and the dot.
    int wholeNumber (const juce::String& option, const juce::String& text, int lowest, int highest, const juce::String& what)
    {
        const auto parsed = parseNumberWithUnit (text);
        if (! parsed.has_value() || parsed->unit.isNotEmpty() || text.containsChar ('.') || text.startsWithChar ('+')
            || parsed->value < lowest || parsed->value > highest)
            throw UsageError (option + " expects " + what + " from " + juce::String (lowest) + " to " + juce::String (highest)
                              + ", got '" + text + "'");
        // The cast comes after the range check, so the value fits an int and, having no fraction,
        // is not cut.
        return (int) parsed->value;
    }

    // Only the parsing is done here; each caller applies its own range, such as -30 to 0 dBTP or
    // up to 20 LU.
    double level (const juce::String& option, const juce::String& text, const juce::String& unit, const juce::String& example)
    {
        const auto v = parseNumberIn (text, unit);
        if (! v.has_value())
            throw UsageError (option + " expects a level in " + unit + " such as " + example + ", got '" + text + "'");
        return *v;
    }

    juce::String extensionOf (const juce::String& path)
    {
        // Takes the part after the last "/", gives it a leading "/" so juce::File gets an absolute
        // path, and returns its extension without the dot, in lower case. For example,
        // "out/Mix.FLAC" gives "flac" and "noext" gives an empty string.
        return juce::File::createFileWithoutCheckingPath ("/" + path.fromLastOccurrenceOf ("/", false, false))
                   .getFileExtension().substring (1).toLowerCase();
    }

    // "-" is stdin or stdout, which carry the audio alone: a file such an option reads or writes
    // has a name.
    void refuseStream (const juce::String& option, const juce::String& path)
    {
        // Used for the options that name a side file, where standard input or output would carry
        // something other than the audio; "./-" is suggested because it reaches a file literally
        // named -.
        if (standard_stream::isNamed (path))
            throw UsageError (option + " -: only the audio INPUT and OUTPUT may be - (stdin, stdout); give " + option + " a file"
                              " (./- for a file named -)");
    }

    void requireExtension (const juce::String& option, const juce::String& path, const juce::String& extension)
    {
        // "-" is refused before the extension is compared, so "--json -" gets the stdin/stdout
        // message rather than the extension one.
        refuseStream (option, path);
        // Compared in lower case, so "Report.JSON" passes for json while "report.txt" is refused.
        if (extensionOf (path) != extension)
            throw UsageError (option + " " + path + " must end in ." + extension);
    }

    // A file of one run, told by its extension (--json FILE.json).
    Apply fileEnding (const char* extension, juce::String RenderOptions::*file)
    {
        // One lambda, built from the extension and a pointer to a RenderOptions member, serves
        // --save-preset, --json, --csv and --plot; giving the option again overwrites the path.
        return [extension, file] (ParseState& s, const juce::String& option, const juce::String& v)
        {
            requireExtension (option, v, extension);
            s.options.*file = v;
        };
    }

    const std::vector<Option>& optionTable()
    {
        // Built once, on the first call, as a function-local static. The stored pointers to its
        // rows (Given::option) stay valid because it is never changed afterwards. Its order is the
        // order of the help text and the order in which findOption searches.
        static const std::vector<Option> table {
            { { "--set", nullptr, "ID=VALUE", "set a parameter in the plug-in's own units (repeatable), e.g.\n"
                                              "--set inputGain=6 --set threshold=-12dB --set os4=on" },
              [] (ParseState& s, const juce::String& option, const juce::String& assignment)
              {
                  // The first "=" splits the name from the value, so the value itself may contain
                  // "=". For example, "threshold=-12dB" gives the id "threshold" and the text
                  // "-12dB".
                  if (! assignment.containsChar ('='))
                      throw UsageError (option + " expects ID=VALUE, got '" + assignment + "'");
                  const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
                  const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
                  const auto value = ParameterValue::parse (text);
                  // "=6" is refused too, because its id is empty after trimming.
                  if (id.isEmpty() || ! value.has_value())
                      throw UsageError (option + " " + id + " expects a decimal number with an optional unit (6, -12dB, 50%)"
                                        " or on/off, got '" + text + "'");
                  // Appended rather than replaced, so repeated or duplicate ids are all kept, in
                  // command-line order.
                  s.options.sets.emplace_back (id, *value);
              } },
            { { "--state", nullptr, "FILE", "start from saved settings: the plug-in's state as a host stores it, a\n"
                                            ".vstpreset file, or JUCE's host-side state; --set applies on top" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  refuseStream (option, v);
                  s.options.stateFile = v;
              } },
            { { "--save-preset", nullptr, "FILE.vstpreset", "write the settings of this command line as a VST3 preset (alone, or\n"
                                                             "with a render)" },
              fileEnding ("vstpreset", &RenderOptions::savePresetFile),
              renders },
            { { "--preset", nullptr, "NAME", "deliver to a preset's spec (see --list-presets): its options come first,\n"
                                             "the command line's own replace them" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  // parseCommandLine applies only the first --preset and then stops looking, so it
                  // is this check, when the command line applies the second one, that refuses it.
                  if (s.options.presetName.isNotEmpty())
                      throw UsageError (option + " is given twice: a run follows one preset");
                  delivery_presets::checkName (v);
                  s.options.presetName = v;
              },
              renders | checks },
            { { "--list-presets", nullptr, nullptr, "print the delivery presets, built in and your own" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.listPresets = true; },
              renders | checks },
            { { "--check", nullptr, nullptr, "measure each INPUT against a --preset or the limits given (--target-lufs,\n"
                                             "--tolerance, --max-true-peak, --rate, --bits) and print PASS or FAIL\n"
                                             "for each; without limits, print its figures (PASS when it can be read);\n"
                                             "renders and writes nothing but --json and --csv" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.check = true; },
              renders | checks },
            { { "--list", nullptr, nullptr, "print the parameters with their ranges, defaults and units" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.list = true; },
              renders },
            { { "--target-lufs", nullptr, "X", "choose the input gain at which the output's integrated loudness is X\n"
                                               "LUFS (within 0.1 LU), by rendering; the other settings stay as given" },
              [] (ParseState& s, const juce::String& option, const juce::String& v) { s.options.targetLufs = level (option, v, "LUFS", "-14"); },
              renders | checks | presets, "parameter inputGain" }, // it chooses the input gain, as --set inputGain=X would
            { { "--max-true-peak", nullptr, "X", "keep the output's true peak at or below X dBTP (e.g. -1)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  const auto ceiling = level (option, v, "dBTP", "-1");
                  // The ceiling must lie from -30 to 0 dBTP, both ends included.
                  if (ceiling > 0.0 || ceiling < -30.0)
                      throw UsageError (option + " expects a ceiling from -30 to 0 dBTP, got '" + v + "'");
                  s.options.maxTruePeakDbtp = ceiling;
              },
              renders | checks | presets },
            { { "--tolerance", nullptr, "LU", "how far from --target-lufs a file may measure and pass --check\n"
                                              "(default 1 LU)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  const auto lu = level (option, v, "LU", "0.5");
                  // Written as a negated test, so that a value that compares false against both
                  // bounds is refused too. 0 is refused and 20 is accepted.
                  if (! (lu > 0.0 && lu <= 20.0))
                      throw UsageError (option + " expects a range from 0 to 20 LU, got '" + v + "'");
                  s.options.toleranceLu = lu;
              },
              checks | presets },
            { { "--rate", nullptr, "HZ", "write at HZ (8000 to 384000): the plug-in runs at the input's rate,\n"
                                         "then soxr converts (very high quality, linear phase) before the\n"
                                         "output gain, the ceiling and the dither; loudness and true peak\n"
                                         "are those of the converted file. With --check, the rate a file must have" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              { s.options.rate = wholeNumber (option, v, 8000, 384000, "a sample rate in Hz"); },
              renders | checks | presets },
            { { "--album", nullptr, nullptr, "one input gain for every file of a batch, as one album (needs\n"
                                             "--out-dir, --target-lufs and --max-true-peak)" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.album = true; },
              renders | tags },
            { { "--replaygain", nullptr, nullptr, "tag every output with its loudness as players read it: ReplayGain 2.0\n"
                                                  "(R128 gains in Opus), with --album the album's too" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.replayGain = true; } },
            { { "--tag", nullptr, nullptr, "measure each FILE as it is and write its ReplayGain (or R128) tags into\n"
                                           "it, keeping its audio and other tags (--album: the album's too)" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.tagFiles = true; },
              renders | tags },
            { { "--bits", nullptr, "16|24|32f", "sample format (default 24); 16 and 24 bits get TPDF dither" },
              [] (ParseState& s, const juce::String& option, const juce::String& value)
              {
                  // Compared in lower case, so "32F" is accepted as well.
                  const auto text = value.toLowerCase();
                  // A float output is stored as bits = 32; later checks read 32 as "float"
                  // (checkSettings, the FLAC check).
                  if (text == "16" || text == "24")
                      s.options.bits = text.getIntValue();
                  else if (text == "32f")
                      s.options.bits = 32;
                  else
                      throw UsageError (option + " expects 16, 24 or 32f, got '" + value + "'");
                  // Set only after the value has passed, so a refused --bits never counts as
                  // given.
                  s.bitsGiven = true;
              },
              renders | checks | presets, "bits" },
            { { "--no-dither", nullptr, nullptr, "round to 16 or 24 bits instead of dithering" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.dither = false; },
              renders | presets, "dither" },
            { { "--dither-silence", nullptr, nullptr, "dither digital silence too (by default a sample of exactly 0 is\n"
                                                        "written as 0)" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.ditherSilence = true; },
              renders | presets, "dither" },
            { { "--float", nullptr, nullptr, "the same as --bits 32f" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.floatOutput = true; },
              renders | checks | presets, "bits" },
            { { "--bitrate", nullptr, "KBPS", "the bitrate of a lossy output (default: 256 for .m4a, 320 for .mp3,\n"
                                              "160 for .opus; .ogg: Vorbis quality 6 unless given)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  // This is only a broad sanity range; the codec-specific limits are checked
                  // later, in checkLossyOptions, once the output is known.
                  s.options.bitrateKbps = wholeNumber (option, v, 1, 10000, "a bitrate in kbps");
                  s.bitrateGiven = true;
              },
              renders | presets },
            { { "--codec-safe", nullptr, "LIST", "encode the master in memory with each CODEC:KBPS of LIST (aac, mp3,\n"
                                                 "opus, vorbis), decode it with the same library and report what it\n"
                                                 "measures as; with --max-true-peak the ceiling holds on each decoded\n"
                                                 "stream too, e.g. --codec-safe aac:256,mp3:320,opus:160" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              { s.options.codecChecks = lossy_codec::parseList (v, option); },
              renders | presets },
            { { "--out-dir", nullptr, "DIR", "render every INPUT into DIR under its own name (a batch)" },
              [] (ParseState& s, const juce::String&, const juce::String& v) { s.options.outDir = v; },
              renders },
            { { "--format", nullptr, "wav|aiff|flac|w64|mp3|m4a|opus|ogg", "the files a batch writes (default wav), or what OUTPUT - writes\n"
                                                                            "to stdout (wav or flac, required there)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  // Stored in lower case before the check, so "--format FLAC" is accepted and
                  // later comparisons see "flac".
                  s.options.batchFormat = v.toLowerCase();
                  // An unknown format is refused at once, while the preset line or argument is
                  // still being applied.
                  checkAudioFormat (option, s.options.batchFormat);
                  // A preset's --format leaves the flag as it was, and a typed one sets it. The
                  // preset's format is recorded in presetLines instead, which the output checks
                  // tell apart from a typed --format.
                  s.formatGiven = s.formatGiven || ! s.fromPreset;
              },
              renders | presets },
            { { "--jobs", nullptr, "N", "render N files of a batch at once (default: one per core this process\n"
                                        "may run on)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              { s.options.jobs = wholeNumber (option, v, 1, 256, "a whole number of files at once"); },
              renders | checks },
            { { "--json", nullptr, "FILE.json", "write a report of settings and measurements for programs to read" },
              fileEnding ("json", &RenderOptions::jsonFile),
              renders | checks },
            { { "--csv", nullptr, "FILE.csv", "write a table of the figures for spreadsheets: a row per file (and\n"
                                              "one for an album)" },
              fileEnding ("csv", &RenderOptions::csvFile),
              renders | checks },
            { { "--plot", nullptr, "FILE.png", "draw input and output waveforms, the gain reduction, and the\n"
                                               "short-term loudness of both (single renders)" },
              fileEnding ("png", &RenderOptions::plotFile),
              renders },
            { { "--block", nullptr, "N", "process in blocks of N samples (default 512)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              { s.options.blockSize = wholeNumber (option, v, 1, 65536, "a whole number of samples"); } },
            { { "--plugin", nullptr, "PATH", "the sorvandilumetrix.vst3 bundle to load (default: the installed one)" },
              [] (ParseState& s, const juce::String&, const juce::String& v) { s.options.pluginPath = v; } },
            { { "--force", nullptr, nullptr, "replace existing outputs (and the plot, report and preset)" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.force = true; },
              renders | checks },
            { { "--help", "-h", nullptr, "print this help" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.help = true; },
              renders | checks | tags },
            { { "--version", nullptr, nullptr, "print the version" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.version = true; },
              renders | checks | tags },
        };
        return table;
    }

    // An exact, case-sensitive, linear search of the name and the alias; it returns null for
    // anything not in the table.
    const Option* findOption (const juce::String& name)
    {
        for (const auto& o : optionTable())
            if (name == o.spec.name || (o.spec.alias != nullptr && name == o.spec.alias))
                return &o;
        return nullptr;
    }

    // An option as the command line gave it.
    struct Given
    {
        const Option* option;
        // name keeps the spelling used, while option points at the table row, whose spec.name is
        // always the long form.
        juce::String name, value; // as typed: "--bits", "-h"
    };

    juce::String settingOf (const Option& option, const juce::String& value)
    {
        // A --set counts as setting only its own parameter, so "--set inputGain=6" gives
        // "parameter inputGain". That also matches --target-lufs, whose setting has the same text,
        // so a typed --set inputGain drops a preset's target-lufs line.
        if (juce::String (option.spec.name) == "--set")
            return "parameter " + value.upToFirstOccurrenceOf ("=", false, false).trim();
        // Rows that share a setting replace each other across preset and command line: --float and
        // --bits share "bits", and --no-dither and --dither-silence share "dither".
        return option.setting != nullptr ? option.setting : option.spec.name;
    }

    // A preset's line as the option it names and the value it gives; none for a switch turned off
    // ("no-dither = no"). Throws UsageError (without the line's place).
    std::optional<Given> presetOption (const PresetLine& line)
    {
        // A preset line names a long option without its dashes ("target-lufs"), so the dashes are
        // added before the lookup.
        const auto name = "--" + line.option;
        const auto* option = findOption (name);
        // Only rows marked for presets may appear, so a line naming "out-dir" or an unknown word
        // is refused.
        if (option == nullptr || (option->where & presets) == 0)
            throw UsageError (delivery_presets::notASetting (line.option));

        // An option that takes a value needs one; a line with only the option's name, and no "=
        // value", is refused here.
        if (option->spec.valueName != nullptr)
        {
            if (! line.value.has_value())
                throw UsageError (line.option + " needs a value (" + line.option + " = " + option->spec.valueName + ")");
            return Given { option, name, *line.value };
        }
        // A switch: named alone, or given yes or no.
        if (! line.value.has_value())
            return Given { option, name, {} };
        // yes/true/on and no/false/off are matched in lower case; "no" returns nothing, so that
        // line is simply not applied.
        const auto word = line.value->toLowerCase();
        if (word == "yes" || word == "true" || word == "on")
            return Given { option, name, {} };
        if (word == "no" || word == "false" || word == "off")
            return std::nullopt;
        throw UsageError (line.option + " is a switch: write it alone, or " + line.option + " = yes (or no), not '" + *line.value + "'");
    }

    // "built-in preset cd, line bits = 16", or "preset FILE:3, line bits = 16".
    juce::String presetLineText (const DeliveryPreset& preset, const PresetLine& line)
    {
        const auto text = line.option + (line.value.has_value() ? " = " + *line.value : juce::String());
        // A preset with no file is described by where() alone; a file preset gets "preset " plus
        // its place with the line number.
        return (preset.file == juce::File() ? preset.where() : "preset " + preset.where (line.line)) + ", line " + text;
    }

    // A preset's lines, applied as if given before the command line's own options. A line is left
    // out where the command line sets the same thing, so that the command line always wins (also
    // where the two would contradict: --float over a preset's bits = 16), and where it has no part
    // in this run (a render's settings in a --check). The preset was checked whole before.
    void applyPreset (ParseState& s, const DeliveryPreset& preset, const std::vector<Given>& commandLine, bool checking)
    {
        // Built from every typed option, including those that set nothing a preset could give,
        // such as --help; those keys simply never match.
        std::set<juce::String> overridden;
        for (const auto& g : commandLine)
            overridden.insert (settingOf (*g.option, g.value));

        // While the preset's lines run, --format leaves formatGiven alone, so the code can still
        // tell a typed format from a preset's.
        s.fromPreset = true;
        for (const auto& line : preset.lines)
        {
            // presetAsOptions has already run every line before this call, so a malformed line
            // would have been refused there first.
            const auto resolved = presetOption (line);
            // A render takes the preset's tolerance too: what it may deliver where the target is out of reach.
            const bool tolerance = resolved.has_value() && juce::String (resolved->option->spec.name) == "--tolerance";
            // A line is applied when its option belongs to this run's mode, or is --tolerance,
            // which a render also takes, and when the command line does not set the same setting.
            // For example, a preset's bits = 16 is skipped when --float is typed.
            if (resolved.has_value() && ((resolved->option->where & (checking ? checks : renders)) != 0 || tolerance)
                && overridden.count (settingOf (*resolved->option, resolved->value)) == 0)
            {
                // Recorded before the option is applied, keyed by the long name, so that later
                // refusals (the lossy checks, FLAC depth, stdout format) can quote this line.
                s.presetLines[resolved->name] = presetLineText (preset, line);
                resolved->option->apply (s, resolved->name, resolved->value);
            }
        }
        // Reset so that the command line's own --format, applied next, marks the format as typed.
        s.fromPreset = false;
    }

    // Settings that contradict each other, wherever they were given.
    void checkSettings (ParseState& s)
    {
        auto& o = s.options;

        // A typed --float together with --bits 24 is refused, while --float with --bits 32f
        // agrees. A preset's depth never reaches this point when --float is typed, because its
        // line was skipped.
        if (o.floatOutput)
        {
            if (s.bitsGiven && o.bits != 32)
                throw UsageError ("--float means --bits 32f; it contradicts --bits " + juce::String (o.bits));
            o.bits = 32;
        }
        // Derived again from the depth, so "--bits 32f" alone also turns on floatOutput.
        o.floatOutput = o.bits == 32;
        // The depth counts as given when it was chosen in either way.
        o.bitsGiven = s.bitsGiven || o.floatOutput;
        if (o.ditherSilence && ! o.dither)
            throw UsageError ("--dither-silence adds dither where --no-dither leaves it out: give one of them");

        // Only a --set inputGain that is present together with a target is refused. A typed --set
        // inputGain against a preset's target never gets here, because the preset line was left
        // out.
        if (o.targetLufs.has_value())
            for (const auto& [id, value] : o.sets)
                if (id == "inputGain")
                    throw UsageError ("--target-lufs chooses inputGain itself; leave out --set inputGain=" + value.text);
    }

    // --check INPUT...: files to measure, against limits or (without any) only to print their figures.
    void checkCheck (ParseState& s)
    {
        auto& o = s.options;
        if (s.positional.isEmpty())
            throw UsageError ("--check needs at least one file to measure");
        // Without a target, the check has no range for the tolerance to apply to.
        if (o.toleranceLu.has_value() && ! o.targetLufs.has_value())
            throw UsageError ("--tolerance is the range --check accepts around --target-lufs; give --target-lufs too");
        // A single "-" is allowed, because standard input can be read once; two or more are
        // refused.
        if (std::count (s.positional.begin(), s.positional.end(), juce::String ("-")) > 1)
            throw UsageError ("--check reads - (stdin) once: give it only once");
        o.inputs = s.positional;
    }

    // The checks that need the whole command line, still before any file is touched.
    void checkCombinations (ParseState& s)
    {
        auto& o = s.options;
        // The contradiction checks run for every mode that reaches here; the checks below depend
        // on the mode.
        checkSettings (s);
        if (o.check)
        {
            // A --check ends here, so output-format rules such as the lossy and FLAC ones never
            // apply to it.
            checkCheck (s);
            return;
        }
        if (o.tagFiles)
        {
            // A tag is written into the file itself, so standard input, which has no file to write
            // back to, is refused.
            if (s.positional.isEmpty() || s.positional.contains ("-"))
                throw UsageError ("--tag needs the files to tag, by name (not - for stdin)");
            o.inputs = s.positional;
            return;
        }

        if (o.album && ! o.isBatch())
            throw UsageError ("--album treats the files of a batch as one album; it needs --out-dir DIR INPUT...");
        if (o.album && ! (o.targetLufs.has_value() && o.maxTruePeakDbtp.has_value()))
            throw UsageError ("--album needs --target-lufs and --max-true-peak: the album's gain is chosen for both");

        // Refuses 32-bit float for FLAC. It names --float when a preset gave that line, so the
        // quoted line is the right one; otherwise it names --bits.
        const auto flacFloat = [&] (const juce::String& extension)
        {
            if (extension == "flac" && o.bits == 32)
                refuseOption (s, s.presetLines.count ("--float") != 0 ? "--float" : "--bits", "FLAC stores 16 or 24 bits, not 32-bit float",
                              "use --bits 16 or 24, or another format", "another format");
        };

        if (o.isBatch())
        {
            // One output file per input cannot go to a single stdout stream.
            if (standard_stream::isNamed (o.outDir))
                throw UsageError ("--out-dir -: a batch writes a file for every input, and stdout carries one stream;"
                                  " give a folder, or render one input to - without --out-dir");
            if (s.positional.isEmpty())
                throw UsageError ("--out-dir needs at least one input file");
            if (s.positional.contains ("-"))
                throw UsageError ("a batch names every output after its input, and - (stdin) has no name, nor can it"
                                  " be read for more than one input: render it alone (- OUTPUT)");
            if (o.plotFile.isNotEmpty())
                throw UsageError ("--plot draws a single render; leave it out with --out-dir");
            // A batch checks its settings against batchFormat, since every output it writes has
            // that format.
            flacFloat (o.batchFormat);
            checkLossyOptions (s, o.batchFormat);
            o.inputs = s.positional;
            return;
        }

        // Only the exact form "INPUT -" writes to standard output.
        const bool toStdout = s.positional.size() == 2 && standard_stream::isNamed (s.positional[1]);
        const bool presetFormat = s.presetLines.count ("--format") != 0;
        // A typed --format only makes sense with a batch or with stdout; a preset's format is
        // compared with the output's extension further down instead.
        if (s.formatGiven && ! toStdout)
            throw UsageError ("--format chooses the files of --out-dir, or what OUTPUT - writes to stdout; a file OUTPUT's"
                              " extension chooses its format");
        // 0 means --jobs was not given, since its own range starts at 1.
        if (o.jobs != 0)
            throw UsageError ("--jobs is for batches (--out-dir DIR INPUT...)");

        // With no files and a preset to save, nothing is rendered, so any option that needs a
        // render is refused and nothing else is checked.
        if (s.positional.isEmpty() && o.savePresetFile.isNotEmpty())
        {
            if (o.plotFile.isNotEmpty() || o.jsonFile.isNotEmpty() || o.csvFile.isNotEmpty() || o.targetLufs.has_value()
                || o.maxTruePeakDbtp.has_value() || o.rate.has_value() || ! o.codecChecks.empty() || s.bitrateGiven)
                throw UsageError ("--save-preset alone writes only the preset; --plot, --json, --csv, --rate, the targets and the codecs need INPUT OUTPUT");
            return;
        }

        // Past this point, only the single-render form "INPUT OUTPUT" is left.
        if (s.positional.size() != 2)
            throw UsageError ("expected an input file and an output file, got " + juce::String (s.positional.size()) + " file name(s)");

        o.input = s.positional[0];
        o.output = s.positional[1];
        // Checked in order: a format must be given (typed or by the preset), it must be wav or
        // flac, and FLAC may not be float.
        if (toStdout)
        {
            // A pipe has no name to take the format from, and its reader expects what it was told.
            if (! s.formatGiven && ! presetFormat)
                throw UsageError ("OUTPUT - writes to stdout, which has no extension to choose the format by:"
                                  " add --format wav or --format flac");
            // A preset's other format is refused through refuseOption, which names the preset line
            // and suggests giving the format on the command line.
            if (o.batchFormat != "wav" && o.batchFormat != "flac")
                refuseOption (s, "--format", "--format " + o.batchFormat + ": OUTPUT - writes wav or flac to stdout, the formats"
                              " programs read from a pipe", {}, "--format wav or flac on the command line");
            flacFloat (o.batchFormat);
            return;
        }
        // For a file output, the extension of the output's name chooses its format.
        const auto extension = extensionOf (o.output);
        checkAudioFormat ("output " + o.output, extension);
        // A preset that delivers one format and an OUTPUT named for another: neither wins quietly.
        if (presetFormat && OutputFormat::containerNamed (extension) != OutputFormat::containerNamed (o.batchFormat))
            throw UsageError (s.presetLines["--format"] + ": the preset delivers ." + o.batchFormat + " files, and output " + o.output
                              + " is ." + extension + "; name the output ." + o.batchFormat + ", or give another preset");
        // Both this check and the lossy check use the output's own extension, which matches the
        // preset's format by the time they run.
        flacFloat (extension);
        checkLossyOptions (s, extension);
    }
}

// The table's specs, copied once in table order; usageText reads them twice.
const std::vector<OptionSpec>& commandLineOptions()
{
    // Run once, when the static is first used.
    static const auto specs = []
    {
        std::vector<OptionSpec> result;
        for (const auto& o : optionTable())
            result.push_back (o.spec);
        return result;
    }();
    return specs;
}

// The first flag that is set wins, in this order: help, version, list, list-presets, check, tag,
// preset only, and then batch or single. So "--check --help" prints the help.
RenderOptions::Mode RenderOptions::mode() const
{
    if (help)
        return Mode::help;
    if (version)
        return Mode::version;
    if (list)
        return Mode::listParameters;
    if (listPresets)
        return Mode::listPresets;
    if (check)
        return Mode::check;
    if (tagFiles)
        return Mode::tag;
    if (isPresetOnly())
        return Mode::savePresetOnly;
    return isBatch() ? Mode::batch : Mode::single;
}

// Exact and case-sensitive, so "WAV" fails; extensionOf and --format both lower-case their text
// before calling it.
bool isWritableAudioExtension (const juce::String& extension)
{
    for (auto* e : writableExtensions)
        if (extension == e)
            return true;
    return false;
}

RenderOptions parseCommandLine (const juce::StringArray& args)
{
    // Parsing works in two stages: the loop only collects options and file names, and nothing is
    // applied until the mode is known and any preset has been applied.
    ParseState state;
    std::vector<Given> given;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        std::optional<juce::String> inlineValue;

        // "--" ends the options, as for every Unix tool: what follows are files, whatever their names.
        if (arg == "--")
        {
            // Everything after "--" is a file name, even "-x" or "--help".
            for (++i; i < args.size(); ++i)
                state.positional.add (args[i]);
            break;
        }

        // --name=value is accepted as well as --name value.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            // Only long options are split, at the first "=", so "--set=a=b" gives the option
            // "--set" with the value "a=b"; "-h=1" stays whole and is refused as unknown.
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
        }

        if (const auto* option = findOption (arg))
        {
            juce::String value;
            // A switch given "--name=value" is refused rather than having its value ignored.
            if (option->spec.valueName == nullptr)
            {
                if (inlineValue.has_value())
                    throw UsageError (arg + " takes no value");
            }
            else if (inlineValue.has_value())
                value = *inlineValue;
            else if (i + 1 < args.size())
                value = args[++i];
            else
                throw UsageError (arg + " needs a value");

            // Only recorded here; the option's apply runs later, after the preset's lines have
            // been applied.
            given.push_back ({ option, arg, value });
        }
        else if (arg.startsWith ("-") && arg != "-")
            throw UsageError ("unknown option " + arg);
        else
            state.positional.add (arg);
    }

    const auto has = [&] (const char* name)
    {
        // Matched against the long name, so "-h" counts as "--help".
        return std::any_of (given.begin(), given.end(), [&] (const Given& g) { return juce::String (g.option->spec.name) == name; });
    };
    // Each typed option must belong to the mode. With --tag, only tag options pass; with --check,
    // only check options pass; otherwise only render options pass. So "--tolerance 1" on a
    // render's command line is refused as being "for --check".
    const bool checking = has ("--check");
    if (has ("--tag"))
    {
        for (const auto& g : given)
            if ((g.option->where & tags) == 0)
                throw UsageError (g.name + " does not apply to --tag, which measures the files given and writes their loudness tags");
    }
    else
        for (const auto& g : given)
            if ((g.option->where & (checking ? checks : renders)) == 0)
                throw UsageError (checking ? g.name + " is for renders; --check only measures files (and writes --json and --csv)"
                                           : g.name + " is for --check");

    // With --help or --version the preset is never looked up, so a wrong preset name cannot stop
    // the help from printing.
    if (! has ("--help") && ! has ("--version"))
        for (const auto& g : given)
            if (juce::String (g.option->spec.name) == "--preset")
            {
                const auto preset = delivery_presets::find (g.value);
                // Runs every line on a scratch state first, so that a malformed line is refused
                // even when this run would leave it out.
                presetAsOptions (preset); // refuses a malformed preset whole, even lines this run leaves out
                // Applied before the command line's own options, so typed values overwrite or drop
                // the preset's.
                applyPreset (state, preset, given, checking);
                break; // a second --preset is refused below
            }

    // Applied in the order typed: a repeated value option keeps its last value, while --set keeps
    // every one.
    for (const auto& g : given)
        g.option->apply (state, g.name, g.value);

    auto& o = state.options;
    // Help and version return before any combination check, so no other mistake on the line can
    // block them.
    if (o.help || o.version)
        return o;

    if (o.list || o.listPresets)
    {
        // Listing reads no files, so any file name given with --list or --list-presets is refused.
        if (! state.positional.isEmpty())
            throw UsageError (juce::String (o.list ? "--list" : "--list-presets") + " takes no files");
        return o;
    }

    checkCombinations (state);
    return o;
}

juce::String presetAsOptions (const DeliveryPreset& preset)
{
    // A scratch state keeps the real parse untouched. fromPreset is set so that --format does not
    // count as typed, and presetLines stays empty, so refusals come back without a line and are
    // prefixed here.
    ParseState scratch;
    scratch.fromPreset = true;
    juce::StringArray words;
    bool givesFormat = false;
    for (const auto& line : preset.lines)
    {
        try
        {
            // A switch set to "no" gives nothing and adds no words.
            if (const auto resolved = presetOption (line))
            {
                resolved->option->apply (scratch, resolved->name, resolved->value);
                // Tracks whether any line gave --format, since the checks that depend on the
                // output format run only for a preset that names one.
                givesFormat = givesFormat || resolved->name == "--format";
                words.add (resolved->name);
                if (resolved->option->spec.valueName != nullptr)
                    words.add (resolved->value.containsAnyOf (" \t\"'") ? juce::JSON::toString (resolved->value) : resolved->value);
            }
        }
        catch (const UsageError& e)
        {
            // A line that fails is refused with its place (file and line) in front of the message.
            throw UsageError (preset.where (line.line) + ": " + e.what());
        }
    }
    try
    {
        // Catches contradictions within the preset itself, such as float together with bits = 16.
        // Because a failure is wrapped with where() below, the message gives the preset's place
        // without a line number.
        checkSettings (scratch);
        // A preset that names its format holds only settings that format can carry.
        if (givesFormat)
        {
            // The same FLAC rule that checkCombinations applies to a run, here applied to the
            // preset's own format.
            if (scratch.options.batchFormat == "flac" && scratch.options.bits == 32)
                throw UsageError ("FLAC stores 16 or 24 bits, not 32-bit float: give bits = 16 or 24, or another format");
            checkLossyOptions (scratch, scratch.options.batchFormat);
        }
    }
    catch (const UsageError& e)
    {
        throw UsageError (preset.where() + ": " + e.what());
    }
    // The lines as command-line words, for example "--target-lufs -14 --max-true-peak -1".
    return words.joinIntoString (" ");
}

juce::String usageText()
{
    juce::String text = R"(Usage: sorvandilumetrix-render [options] INPUT OUTPUT.wav|.aiff|.flac|.w64|.mp3|.m4a|.opus|.ogg
       sorvandilumetrix-render [options] --format wav|flac INPUT -
       sorvandilumetrix-render [options] --out-dir DIR INPUT...
       sorvandilumetrix-render [options] --save-preset FILE.vstpreset
       sorvandilumetrix-render [--plugin PATH] --list
       sorvandilumetrix-render [--preset NAME] [limits] --check INPUT...
       sorvandilumetrix-render [--album] --tag FILE...
       sorvandilumetrix-render --list-presets

Renders audio files through the sorvandilumetrix VST3 plug-in, offline, as a DAW would,
with the plug-in's latency compensated: output sample n lines up with input sample n.
Reads mono or stereo files (mono is played on both channels) in any format libsndfile
reads, recognised by content, not by name: WAV, RF64, W64, AIFF/AIFC, CAF, FLAC, Ogg Vorbis,
Opus, MP3 and more, and AAC in MP4/M4A through libavformat. A file cut short renders what
it holds, with a warning. Writes the input's channels (mono in, mono out) at its rate (or --rate), by the
output's extension: .wav (RF64 past 4 GB), .aiff/.aif, .flac (16 or 24 bits), .w64, and the
lossy .mp3, .m4a (AAC), .opus (Ogg Opus, 48 kHz) and .ogg (Ogg Vorbis) through libavcodec,
whose figures are those of the file decoded again; the input's text tags (title, artist,
album...) go with them where the format holds them. Measures the loudness (EBU R128),
loudness range and true peak of input and output. Numbers are plain decimals with an optional unit (-4.25, 6dB, 50%).
An INPUT of - reads stdin, copied to $TMPDIR first (a target is searched by rendering it
several times). An OUTPUT of - writes the finished file to stdout in the --format given, once
every other output is in place, and everything else the command prints goes to stderr.

A delivery preset (--preset NAME) gives a loudness target, the range a check accepts and a
true-peak ceiling (and a rate and bits where the delivery has them). Your own presets are
files $XDG_CONFIG_HOME/sorvandilumetrix-render/presets/NAME.conf (~/.config without it) of
"option = value" lines naming long options (target-lufs = -18), '#' starting a comment; a
preset holds only the delivery's settings: target-lufs, tolerance, max-true-peak, rate, bits,
float, bitrate, codec-safe, format, no-dither and dither-silence.
--check exits 0 when every file passes, 1 when any fails or cannot be read, 2 on a usage mistake;
without limits every file that can be read passes.

Options (one per line: the option, its value, what it does):
)";

    // Every option starts its own line; its help continues under the widest option's column.
    int column = 0;
    // Builds the left column of a help row: two spaces, the name, its value, and then the alias,
    // as in "  --help, -h".
    auto head = [] (const OptionSpec& spec)
    {
        juce::String h = "  " + juce::String (spec.name);
        if (spec.valueName != nullptr)
            h << " " << spec.valueName;
        if (spec.alias != nullptr)
            h << ", " << spec.alias;
        return h;
    };
    // The column is the widest head plus 3. The widest head is --format's, at 45 characters, so
    // help text starts at column 48.
    for (const auto& spec : commandLineOptions())
        column = juce::jmax (column, head (spec).length() + 3);

    for (const auto& spec : commandLineOptions())
    {
        // Help text is split at its newlines. The first line goes beside the padded head, and each
        // later line is indented to the same column; the +3 above means a head never fills its
        // column.
        const auto lines = juce::StringArray::fromLines (spec.help);
        text << head (spec).paddedRight (' ', column) << lines[0] << "\n";
        for (int l = 1; l < lines.size(); ++l)
            text << juce::String::repeatedString (" ", column) << lines[l] << "\n";
    }
    return text;
}
