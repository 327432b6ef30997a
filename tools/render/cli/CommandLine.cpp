#include "cli/CommandLine.h"

#include "model/OutputFormat.h"

#include <functional>

namespace
{
    // What a value-taking option does with its value; switches get an empty string.
    struct ParseState
    {
        RenderOptions options;
        juce::StringArray positional;
        bool bitsGiven = false, formatGiven = false, bitrateGiven = false;
    };

    using Apply = std::function<void (ParseState&, const juce::String& option, const juce::String& value)>;

    struct Option
    {
        OptionSpec spec;
        Apply apply;
    };

    const char* const writableExtensions[] = { "wav", "aiff", "aif", "flac", "w64", "mp3", "m4a", "opus", "ogg" };

    // Refuses an audio format by name (an extension without the dot, lower case).
    void checkAudioFormat (const juce::String& what, const juce::String& extension)
    {
        if (isWritableAudioExtension (extension))
            return;
        // A lossy format that is not written says what to write instead.
        try
        {
            OutputFormat::containerNamed (extension);
        }
        catch (const RenderError& e)
        {
            if (! juce::String (e.what()).startsWith ("unsupported"))
                throw UsageError (what + ": " + e.what());
        }
        throw UsageError (what + ": unsupported format '" + (extension.isEmpty() ? juce::String ("no extension") : "." + extension)
                          + "' (writes .wav, .aiff, .flac, .w64, .mp3, .m4a, .opus and .ogg)");
    }

    // Dither and bit depth belong to the lossless files; a lossy file's encoder takes the master
    // in floating point. The bitrate belongs to the lossy ones.
    void checkLossyOptions (const ParseState& s, const juce::String& extension)
    {
        const auto& o = s.options;
        OutputFormat format;
        format.container = OutputFormat::containerNamed (extension);
        if (! format.isLossy())
        {
            if (s.bitrateGiven)
                throw UsageError ("--bitrate sets the bitrate of a lossy output (.mp3, .m4a, .opus, .ogg); a ." + extension + " file has none");
            return;
        }
        const auto refuse = [&] (const juce::String& option)
        {
            throw UsageError (option + " does not apply to a lossy output (." + extension + "): its encoder takes the master in"
                              " floating point, unrounded and undithered; leave it out (--bitrate sets the encoding)");
        };
        if (s.bitsGiven || o.floatOutput)
            refuse (s.bitsGiven ? "--bits" : "--float");
        if (! o.dither)
            refuse ("--no-dither");
        if (o.ditherSilence)
            refuse ("--dither-silence");
        if (s.bitrateGiven)
            lossy_codec::checkBitrate (format.codecSetting().codec, o.bitrateKbps, "--bitrate for ." + extension);
    }

    int wholeNumber (const juce::String& option, const juce::String& text, int lowest, int highest, const juce::String& what)
    {
        const auto parsed = parseNumberWithUnit (text);
        if (! parsed.has_value() || parsed->unit.isNotEmpty() || text.containsChar ('.') || text.startsWithChar ('+')
            || parsed->value < lowest || parsed->value > highest)
            throw UsageError (option + " expects " + what + " from " + juce::String (lowest) + " to " + juce::String (highest)
                              + ", got '" + text + "'");
        return (int) parsed->value;
    }

    double level (const juce::String& option, const juce::String& text, const juce::String& unit, const juce::String& example)
    {
        const auto v = parseNumberIn (text, unit);
        if (! v.has_value())
            throw UsageError (option + " expects a level in " + unit + " such as " + example + ", got '" + text + "'");
        return *v;
    }

    juce::String extensionOf (const juce::String& path)
    {
        return juce::File::createFileWithoutCheckingPath ("/" + path.fromLastOccurrenceOf ("/", false, false))
                   .getFileExtension().substring (1).toLowerCase();
    }

    void requireExtension (const juce::String& option, const juce::String& path, const juce::String& extension)
    {
        if (extensionOf (path) != extension)
            throw UsageError (option + " " + path + " must end in ." + extension);
    }

    const std::vector<Option>& optionTable()
    {
        static const std::vector<Option> table {
            { { "--set", nullptr, "ID=VALUE", "set a parameter in the plug-in's own units (repeatable), e.g.\n"
                                              "--set inputGain=6 --set threshold=-12dB --set os4=on" },
              [] (ParseState& s, const juce::String& option, const juce::String& assignment)
              {
                  if (! assignment.containsChar ('='))
                      throw UsageError (option + " expects ID=VALUE, got '" + assignment + "'");
                  const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
                  const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
                  const auto value = ParameterValue::parse (text);
                  if (id.isEmpty() || ! value.has_value())
                      throw UsageError (option + " " + id + " expects a decimal number with an optional unit (6, -12dB, 50%)"
                                        " or on/off, got '" + text + "'");
                  s.options.sets.emplace_back (id, *value);
              } },
            { { "--state", nullptr, "FILE", "start from saved settings: the plug-in's state as a host stores it, a\n"
                                            ".vstpreset file, or JUCE's host-side state; --set applies on top" },
              [] (ParseState& s, const juce::String&, const juce::String& v) { s.options.stateFile = v; } },
            { { "--save-preset", nullptr, "FILE.vstpreset", "write the settings of this command line as a VST3 preset (alone, or\n"
                                                             "with a render)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  requireExtension (option, v, "vstpreset");
                  s.options.savePresetFile = v;
              } },
            { { "--list", nullptr, nullptr, "print the parameters with their ranges, defaults and units" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.list = true; } },
            { { "--target-lufs", nullptr, "X", "choose the input gain at which the output's integrated loudness is X\n"
                                               "LUFS (within 0.1 LU), by rendering; the other settings stay as given" },
              [] (ParseState& s, const juce::String& option, const juce::String& v) { s.options.targetLufs = level (option, v, "LUFS", "-14"); } },
            { { "--max-true-peak", nullptr, "X", "keep the output's true peak at or below X dBTP (e.g. -1)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  const auto ceiling = level (option, v, "dBTP", "-1");
                  if (ceiling > 0.0 || ceiling < -30.0)
                      throw UsageError (option + " expects a ceiling from -30 to 0 dBTP, got '" + v + "'");
                  s.options.maxTruePeakDbtp = ceiling;
              } },
            { { "--album", nullptr, nullptr, "one input gain for every file of a batch, as one album (needs\n"
                                             "--out-dir, --target-lufs and --max-true-peak)" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.album = true; } },
            { { "--bits", nullptr, "16|24|32f", "sample format (default 24); 16 and 24 bits get TPDF dither" },
              [] (ParseState& s, const juce::String& option, const juce::String& value)
              {
                  const auto text = value.toLowerCase();
                  if (text == "16" || text == "24")
                      s.options.bits = text.getIntValue();
                  else if (text == "32f")
                      s.options.bits = 32;
                  else
                      throw UsageError (option + " expects 16, 24 or 32f, got '" + value + "'");
                  s.bitsGiven = true;
              } },
            { { "--no-dither", nullptr, nullptr, "round to 16 or 24 bits instead of dithering" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.dither = false; } },
            { { "--dither-silence", nullptr, nullptr, "dither digital silence too (by default a sample of exactly 0 is\n"
                                                        "written as 0)" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.ditherSilence = true; } },
            { { "--float", nullptr, nullptr, "the same as --bits 32f" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.floatOutput = true; } },
            { { "--bitrate", nullptr, "KBPS", "the bitrate of a lossy output (default: 256 for .m4a, 320 for .mp3,\n"
                                              "160 for .opus; .ogg: Vorbis quality 6 unless given)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  s.options.bitrateKbps = wholeNumber (option, v, 1, 10000, "a bitrate in kbps");
                  s.bitrateGiven = true;
              } },
            { { "--codec-safe", nullptr, "LIST", "encode the master in memory with each CODEC:KBPS of LIST (aac, mp3,\n"
                                                 "opus, vorbis), decode it with the same library and report what it\n"
                                                 "measures as; with --max-true-peak the ceiling holds on each decoded\n"
                                                 "stream too, e.g. --codec-safe aac:256,mp3:320,opus:160" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              { s.options.codecChecks = lossy_codec::parseList (v, option); } },
            { { "--out-dir", nullptr, "DIR", "render every INPUT into DIR under its own name (a batch)" },
              [] (ParseState& s, const juce::String&, const juce::String& v) { s.options.outDir = v; } },
            { { "--format", nullptr, "wav|aiff|flac|w64|mp3|m4a|opus|ogg", "the files a batch writes (default wav)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  s.options.batchFormat = v.toLowerCase();
                  checkAudioFormat (option, s.options.batchFormat);
                  s.formatGiven = true;
              } },
            { { "--jobs", nullptr, "N", "render N files of a batch at once (default: one per core this process\n"
                                        "may run on)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              { s.options.jobs = wholeNumber (option, v, 1, 256, "a whole number of files at once"); } },
            { { "--json", nullptr, "FILE.json", "write a report of settings and measurements for programs to read" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  requireExtension (option, v, "json");
                  s.options.jsonFile = v;
              } },
            { { "--plot", nullptr, "FILE.png", "draw input and output waveforms, the gain reduction, and the\n"
                                               "short-term loudness of both (single renders)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              {
                  requireExtension (option, v, "png");
                  s.options.plotFile = v;
              } },
            { { "--block", nullptr, "N", "process in blocks of N samples (default 512)" },
              [] (ParseState& s, const juce::String& option, const juce::String& v)
              { s.options.blockSize = wholeNumber (option, v, 1, 65536, "a whole number of samples"); } },
            { { "--plugin", nullptr, "PATH", "the sorvandilumetrix.vst3 bundle to load (default: the installed one)" },
              [] (ParseState& s, const juce::String&, const juce::String& v) { s.options.pluginPath = v; } },
            { { "--force", nullptr, nullptr, "replace existing outputs (and the plot, report and preset)" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.force = true; } },
            { { "--help", "-h", nullptr, "print this help" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.help = true; } },
            { { "--version", nullptr, nullptr, "print the version" },
              [] (ParseState& s, const juce::String&, const juce::String&) { s.options.version = true; } },
        };
        return table;
    }

    const Option* findOption (const juce::String& name)
    {
        for (const auto& o : optionTable())
            if (name == o.spec.name || (o.spec.alias != nullptr && name == o.spec.alias))
                return &o;
        return nullptr;
    }

    // The checks that need the whole command line, still before any file is touched.
    void checkCombinations (ParseState& s)
    {
        auto& o = s.options;

        if (o.floatOutput)
        {
            if (s.bitsGiven && o.bits != 32)
                throw UsageError ("--float means --bits 32f; it contradicts --bits " + juce::String (o.bits));
            o.bits = 32;
        }
        o.floatOutput = o.bits == 32;
        if (o.ditherSilence && ! o.dither)
            throw UsageError ("--dither-silence adds dither where --no-dither leaves it out: give one of them");

        if (o.targetLufs.has_value())
            for (const auto& [id, value] : o.sets)
                if (id == "inputGain")
                    throw UsageError ("--target-lufs chooses inputGain itself; leave out --set inputGain=" + value.text);

        if (o.album && ! o.isBatch())
            throw UsageError ("--album treats the files of a batch as one album; it needs --out-dir DIR INPUT...");
        if (o.album && ! (o.targetLufs.has_value() && o.maxTruePeakDbtp.has_value()))
            throw UsageError ("--album needs --target-lufs and --max-true-peak: the album's gain is chosen for both");

        const auto flacFloat = [&] (const juce::String& extension)
        {
            if (extension == "flac" && o.bits == 32)
                throw UsageError ("FLAC stores 16 or 24 bits, not 32-bit float: use --bits 16 or 24, or another format");
        };

        if (o.isBatch())
        {
            if (s.positional.isEmpty())
                throw UsageError ("--out-dir needs at least one input file");
            if (o.plotFile.isNotEmpty())
                throw UsageError ("--plot draws a single render; leave it out with --out-dir");
            flacFloat (o.batchFormat);
            checkLossyOptions (s, o.batchFormat);
            o.inputs = s.positional;
            return;
        }

        if (s.formatGiven)
            throw UsageError ("--format chooses the files of --out-dir; a single OUTPUT's extension chooses its format");
        if (o.jobs != 0)
            throw UsageError ("--jobs is for batches (--out-dir DIR INPUT...)");

        if (s.positional.isEmpty() && o.savePresetFile.isNotEmpty())
        {
            if (o.plotFile.isNotEmpty() || o.jsonFile.isNotEmpty() || o.targetLufs.has_value() || o.maxTruePeakDbtp.has_value()
                || ! o.codecChecks.empty() || s.bitrateGiven)
                throw UsageError ("--save-preset alone writes only the preset; --plot, --json, the targets and the codecs need INPUT OUTPUT");
            return;
        }

        if (s.positional.size() != 2)
            throw UsageError ("expected an input file and an output file, got " + juce::String (s.positional.size()) + " file name(s)");

        o.input = s.positional[0];
        o.output = s.positional[1];
        const auto extension = extensionOf (o.output);
        checkAudioFormat ("output " + o.output, extension);
        flacFloat (extension);
        checkLossyOptions (s, extension);
    }
}

const std::vector<OptionSpec>& commandLineOptions()
{
    static const auto specs = []
    {
        std::vector<OptionSpec> result;
        for (const auto& o : optionTable())
            result.push_back (o.spec);
        return result;
    }();
    return specs;
}

bool isWritableAudioExtension (const juce::String& extension)
{
    for (auto* e : writableExtensions)
        if (extension == e)
            return true;
    return false;
}

RenderOptions parseCommandLine (const juce::StringArray& args)
{
    ParseState state;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        std::optional<juce::String> inlineValue;

        // --name=value is accepted as well as --name value.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
        }

        if (const auto* option = findOption (arg))
        {
            juce::String value;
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

            option->apply (state, arg, value);
        }
        else if (arg.startsWith ("-") && arg != "-")
            throw UsageError ("unknown option " + arg);
        else
            state.positional.add (arg);
    }

    auto& o = state.options;
    if (o.help || o.version)
        return o;

    if (o.list)
    {
        if (! state.positional.isEmpty())
            throw UsageError ("--list takes no files");
        return o;
    }

    checkCombinations (state);
    return o;
}

juce::String usageText()
{
    juce::String text = R"(Usage: sorvandilumetrix-render [options] INPUT OUTPUT.wav|.aiff|.flac|.w64|.mp3|.m4a|.opus|.ogg
       sorvandilumetrix-render [options] --out-dir DIR INPUT...
       sorvandilumetrix-render [options] --save-preset FILE.vstpreset
       sorvandilumetrix-render [--plugin PATH] --list

Renders audio files through the sorvandilumetrix VST3 plug-in, offline, as a DAW would,
with the plug-in's latency compensated: output sample n lines up with input sample n.
Reads mono or stereo files (mono is played on both channels) in any format libsndfile
reads, recognised by content, not by name: WAV, RF64, W64, AIFF/AIFC, CAF, FLAC, Ogg Vorbis,
Opus, MP3 and more, and AAC in MP4/M4A through libavformat. A file cut short renders what
it holds, with a warning. Writes stereo files at the input's sample rate, by the output's
extension: .wav (RF64 past 4 GB), .aiff/.aif, .flac (16 or 24 bits), .w64, and the lossy
.mp3, .m4a (AAC), .opus (Ogg Opus, 48 kHz) and .ogg (Ogg Vorbis) through libavcodec, whose
figures are those of the file decoded again; the input's text tags (title, artist,
album...) go with them where the format holds them. Measures the loudness (EBU R128),
loudness range and true peak of input and output. Numbers are plain decimals with an optional unit (-4.25, 6dB, 50%).

Options (one per line: the option, its value, what it does):
)";

    // Every option starts its own line; its help continues under the widest option's column.
    int column = 0;
    auto head = [] (const OptionSpec& spec)
    {
        juce::String h = "  " + juce::String (spec.name);
        if (spec.valueName != nullptr)
            h << " " << spec.valueName;
        if (spec.alias != nullptr)
            h << ", " << spec.alias;
        return h;
    };
    for (const auto& spec : commandLineOptions())
        column = juce::jmax (column, head (spec).length() + 3);

    for (const auto& spec : commandLineOptions())
    {
        const auto lines = juce::StringArray::fromLines (spec.help);
        text << head (spec).paddedRight (' ', column) << lines[0] << "\n";
        for (int l = 1; l < lines.size(); ++l)
            text << juce::String::repeatedString (" ", column) << lines[l] << "\n";
    }
    return text;
}
