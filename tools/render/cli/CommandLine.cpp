#include "cli/CommandLine.h"

#include <cmath>
#include <cstdlib>

namespace
{
    juce::String needValue (const juce::StringArray& args, int& i)
    {
        if (i + 1 >= args.size())
            throw UsageError (args[i] + " needs a value");
        return args[++i];
    }

    int wholeNumber (const juce::String& option, const juce::String& text, int lowest, int highest, const juce::String& what)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 6
            || text.getIntValue() < lowest || text.getIntValue() > highest)
            throw UsageError (option + " expects " + what + " from " + juce::String (lowest) + " to " + juce::String (highest)
                              + ", got '" + text + "'");
        return text.getIntValue();
    }
}

RenderOptions parseCommandLine (const juce::StringArray& args)
{
    RenderOptions o;
    juce::StringArray positional;
    bool bitsGiven = false, formatGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String inlineValue;
        bool hasInlineValue = false;

        // --name=value is accepted as well as --name value.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        auto value = [&]
        {
            return hasInlineValue ? inlineValue : needValue (args, i);
        };
        auto noValue = [&]
        {
            if (hasInlineValue)
                throw UsageError (arg + " takes no value");
        };

        if (arg == "--set")
        {
            const auto assignment = value();
            if (! assignment.containsChar ('='))
                throw UsageError ("--set expects ID=VALUE, got '" + assignment + "'");
            o.sets.emplace_back (assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 assignment.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--state")     o.stateFile = value();
        else if (arg == "--plugin")    o.pluginPath = value();
        else if (arg == "--plot")      o.plotFile = value();
        else if (arg == "--json")      o.jsonFile = value();
        else if (arg == "--out-dir")   o.outDir = value();
        else if (arg == "--block")     o.blockSize = wholeNumber (arg, value(), 1, 65536, "a whole number of samples");
        else if (arg == "--jobs")      o.jobs = wholeNumber (arg, value(), 1, 256, "a whole number of files at once");
        else if (arg == "--format")
        {
            o.batchFormat = value().toLowerCase();
            if (o.batchFormat != "wav" && o.batchFormat != "flac")
                throw UsageError ("--format expects wav or flac, got '" + o.batchFormat + "'");
            formatGiven = true;
        }
        else if (arg == "--bits")
        {
            const auto text = value().toLowerCase();
            if (text == "16" || text == "24")
                o.bits = text.getIntValue();
            else if (text == "32f")
                o.bits = 32;
            else
                throw UsageError ("--bits expects 16, 24 or 32f, got '" + text + "'");
            bitsGiven = true;
        }
        else if (arg == "--target-lufs")
        {
            const auto text = value().trim();
            const auto number = text.endsWithIgnoreCase ("LUFS") ? text.dropLastCharacters (4).trim() : text;
            char* end = nullptr;
            const auto utf8 = number.toStdString();
            const double v = std::strtod (utf8.c_str(), &end);
            if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (v))
                throw UsageError ("--target-lufs expects a loudness in LUFS such as -14, got '" + text + "'");
            o.targetLufs = v;
        }
        else if (arg == "--float")     { noValue(); o.floatOutput = true; }
        else if (arg == "--no-dither") { noValue(); o.dither = false; }
        else if (arg == "--force")     { noValue(); o.force = true; }
        else if (arg == "--list")      { noValue(); o.list = true; }
        else if (arg == "--help" || arg == "-h") { noValue(); o.help = true; }
        else if (arg == "--version")   { noValue(); o.version = true; }
        else if (arg.startsWith ("-") && arg != "-")
            throw UsageError ("unknown option " + arg);
        else
            positional.add (arg);
    }

    if (o.help || o.version)
        return o;

    if (o.list)
    {
        if (! positional.isEmpty())
            throw UsageError ("--list takes no files");
        return o;
    }

    if (o.floatOutput)
    {
        if (bitsGiven && o.bits != 32)
            throw UsageError ("--float means --bits 32f; it contradicts --bits " + juce::String (o.bits));
        o.bits = 32;
    }
    o.floatOutput = o.bits == 32;

    if (o.targetLufs.has_value())
        for (const auto& set : o.sets)
            if (set.first == "inputGain")
                throw UsageError ("--target-lufs chooses inputGain itself; leave out --set inputGain=" + set.second);

    if (o.isBatch())
    {
        if (positional.isEmpty())
            throw UsageError ("--out-dir needs at least one input file");
        if (o.plotFile.isNotEmpty())
            throw UsageError ("--plot draws a single render; leave it out with --out-dir");
        o.inputs = positional;
        return o;
    }

    if (formatGiven)
        throw UsageError ("--format chooses the files of --out-dir; a single OUTPUT's extension chooses its format");
    if (o.jobs != 0)
        throw UsageError ("--jobs is for batches (--out-dir DIR INPUT...)");
    if (positional.size() != 2)
        throw UsageError ("expected an input file and an output file, got " + juce::String (positional.size()) + " file name(s)");

    o.input = positional[0];
    o.output = positional[1];
    return o;
}

juce::String usageText()
{
    return R"(Usage: sorvandilumetrix-render [options] INPUT OUTPUT.wav|OUTPUT.flac
       sorvandilumetrix-render [options] --out-dir DIR INPUT...
       sorvandilumetrix-render [--plugin PATH] --list

Renders audio files through the sorvandilumetrix VST3 plug-in, offline, as a DAW would,
with the plug-in's latency compensated: output sample n lines up with input sample n.
Reads WAV, AIFF and FLAC (mono or stereo; mono is played on both channels) and writes
stereo WAV or FLAC at the input's sample rate. Measures the loudness (EBU R128), loudness
range and true peak of input and output.

Options:
  --set ID=VALUE     set a parameter in the plug-in's own units (repeatable), e.g.
                     --set inputGain=6 --set threshold=-12 --set os4=on
  --state FILE       start from a saved state of the plug-in (bytes of a hosted instance's
                     getStateInformation); --set values are applied on top
  --list             print the parameters with their ranges, defaults and units
  --target-lufs X    choose the input gain at which the output's integrated loudness is X
                     LUFS (within 0.1 LU), by rendering; the other settings stay as given
  --bits 16|24|32f   sample format (default 24); 16 and 24 bits get TPDF dither
  --no-dither        round to 16 or 24 bits instead of dithering
  --float            the same as --bits 32f
  --out-dir DIR      render every INPUT into DIR under its own name (a batch)
  --format wav|flac  the files a batch writes (default wav)
  --jobs N           render N files of a batch at once (default: one per core)
  --json FILE.json   write a report of settings and measurements for programs to read
  --plot FILE.png    draw input and output waveforms, the gain reduction, and the
                     short-term loudness of both (single renders)
  --block N          process in blocks of N samples (default 512)
  --plugin PATH      the sorvandilumetrix.vst3 bundle to load (default: the installed one)
  --force            replace existing outputs (and the plot and report)
  --help, --version
)";
}
