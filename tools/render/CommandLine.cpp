/*
 * Turns the argument list into RenderOptions in one pass. Options match by exact name and take
 * their values inline after '=' or from the next argument. Anything not starting with '-', and a
 * lone '-', is collected as a file name. Help and version return before files are counted, --list
 * allows none, and otherwise exactly two names become input and output.
 */
#include "CommandLine.h"

namespace
{
    // Advances i past the consumed value so the main loop skips it. An option given as the last
    // argument throws instead.
    juce::String needValue (const juce::StringArray& args, int& i)
    {
        if (i + 1 >= args.size())
            throw UsageError (args[i] + " needs a value");
        return args[++i];
    }
}

RenderOptions parseCommandLine (const juce::StringArray& args)
{
    RenderOptions o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String inlineValue;
        bool hasInlineValue = false;

        // --name=value is accepted as well as --name value.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            // Splits at the first '=', so "--set=gain=3" gives the option "--set" and the value
            // "gain=3".
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // These are lambdas so that only options taking a value consume the next argument, and a
        // flag never swallows a following file name.
        auto value = [&]
        {
            return hasInlineValue ? inlineValue : needValue (args, i);
        };
        auto noValue = [&]
        {
            // A flag given an inline value, such as "--force=yes", is refused rather than ignored.
            if (hasInlineValue)
                throw UsageError (arg + " takes no value");
        };

        if (arg == "--set")
        {
            const auto assignment = value();
            if (! assignment.containsChar ('='))
                throw UsageError ("--set expects ID=VALUE, got '" + assignment + "'");
            // Split at the first '=' and trimmed, so "threshold = -12" gives ("threshold", "-12").
            // Repeated --set options are all kept, in order.
            o.sets.emplace_back (assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 assignment.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--state")     o.stateFile = value();
        else if (arg == "--plugin")    o.pluginPath = value();
        else if (arg == "--plot")      o.plotFile = value();
        else if (arg == "--block")
        {
            const auto text = value();
            // The digit and length checks come first, so getIntValue never sees signs, fractions
            // or overlong numbers. "0" passes them but fails the range check.
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 6
                || text.getIntValue() < 1 || text.getIntValue() > 65536)
                throw UsageError ("--block expects a whole number of samples from 1 to 65536, got '" + text + "'");
            o.blockSize = text.getIntValue();
        }
        else if (arg == "--float")     { noValue(); o.floatOutput = true; }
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

    // Three or more names are refused as well, so a stray extra name is never silently dropped.
    if (positional.size() != 2)
        throw UsageError ("expected an input file and an output file, got " + juce::String (positional.size()) + " file name(s)");

    o.input = positional[0];
    o.output = positional[1];
    return o;
}

juce::String usageText()
{
    return R"(Usage: sorvandilumetrix-render [options] INPUT OUTPUT.wav
       sorvandilumetrix-render [--plugin PATH] --list

Renders an audio file through the sorvandilumetrix VST3 plug-in, offline, as a DAW
would, with the plug-in's latency compensated: output sample n lines up with input
sample n. Reads WAV, AIFF and FLAC (mono or stereo; mono is played on both channels)
and writes a stereo WAV at the input's sample rate.

Options:
  --set ID=VALUE   set a parameter in the plug-in's own units (repeatable), e.g.
                   --set inputGain=6 --set threshold=-12 --set os4=on
  --state FILE     start from a saved state of the plug-in (bytes of a hosted instance's
                   getStateInformation); --set values are applied on top
  --list           print the parameters with their ranges, defaults and units
  --block N        process in blocks of N samples (default 512)
  --float          write 32-bit float samples (default: 24-bit integer)
  --plot FILE.png  draw input and output waveforms with the gain reduction underneath
  --plugin PATH    the sorvandilumetrix.vst3 bundle to load (default: the installed one)
  --force          replace OUTPUT (and the plot) if it exists
  --help, --version
)";
}
