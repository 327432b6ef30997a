/*
 * Rewrites the three Turtle files of an LV2 bundle as plain text. Each file is split into blocks
 * at blank lines, the blocks that matter are found and edited by exact substrings, and the blocks
 * are joined back. correctManifest, correctDsp and correctUi each map a file's text to its
 * corrected text, and each throws TurtleCorrectionError when an expected substring is missing,
 * repeated or wrongly counted. correctBundle runs all the corrections first, then writes every
 * result to a temporary, and only then renames the temporaries over the originals.
 */
#include "TurtleCorrection.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace lv2turtle
{
namespace
{
    // JUCE writes one statement per block, blocks separated by an empty line.
    std::vector<std::string> splitBlocks (const std::string& text)
    {
        std::vector<std::string> blocks;
        std::string::size_type start = 0;

        // Each block keeps its own closing newline and drops the separating one. For example,
        // "a\n\nb\n" finds its gap at 1 and gives "a\n"; start then moves to 3, and the rest gives
        // "b\n". An empty text gives no blocks.
        for (auto gap = text.find ("\n\n"); gap != std::string::npos; gap = text.find ("\n\n", start))
        {
            blocks.push_back (text.substr (start, gap + 1 - start));
            start = gap + 2;
        }

        if (start < text.size())
            blocks.push_back (text.substr (start));

        return blocks;
    }

    std::string joinBlocks (const std::vector<std::string>& blocks)
    {
        std::string text;

        // A newline goes in front of every block but the first, which restores the blank lines
        // that splitBlocks removed: "a\n" and "b\n" join to "a\n\nb\n".
        for (const auto& block : blocks)
            text += (text.empty() ? "" : "\n") + block;

        return text;
    }

    bool startsWith (const std::string& s, const std::string& prefix) { return s.compare (0, prefix.size(), prefix) == 0; }

    bool contains (const std::string& s, const std::string& part) { return s.find (part) != std::string::npos; }

    // Replaces the one occurrence of `from` in `text`; anything else is an error.
    void replaceOnce (std::string& text, const std::string& from, const std::string& to, const std::string& where)
    {
        const auto at = text.find (from);

        // The second search starts just after the first match, so an overlapping second occurrence
        // also counts as a duplicate.
        if (at == std::string::npos || text.find (from, at + 1) != std::string::npos)
            throw TurtleCorrectionError (where + ": expected exactly one \"" + from + "\"");

        text.replace (at, from.size(), to);
    }

    // The parameter block `plug:<id>` with its unit, or as a boolean switch.
    std::string correctParameter (std::string block, const Parameter& parameter)
    {
        const auto where = "parameter " + parameter.id;

        if (! parameter.unit.empty())
        {
            // A unit is added as its own line just before the range line, and the float range
            // stays as it was.
            replaceOnce (block, "\trdfs:range atom:Float ;\n", "\tunits:unit " + parameter.unit + " ;\n\trdfs:range atom:Float ;\n", where);
            return block;
        }

        // A switch: a boolean, as LV2 parameters say it. JUCE describes it as a two-step enumeration
        // with lv2:portProperty, which belongs to ports, not parameters.
        replaceOnce (block, "\trdfs:range atom:Float ;\n", "\trdfs:range atom:Bool ;\n", where);
        // The block is cut at its maximum line and closed there with " .", so every line JUCE
        // wrote after the maximum is dropped. The block is a copy, so a throw here leaves the
        // caller's text unchanged.
        const auto end = block.find ("\tlv2:maximum 1");

        if (end == std::string::npos || ! contains (block, "lv2:toggled"))
            throw TurtleCorrectionError (where + ": expected a toggled parameter from 0 to 1");

        return block.substr (0, end) + "\tlv2:maximum 1 .\n";
    }

    std::string correctPluginBlock (std::string block, const std::string& pluginClass)
    {
        replaceOnce (block, "\ta lv2:Plugin ;\n", "\ta lv2:Plugin , " + pluginClass + " , doap:Project ;\n", "plug-in");

        // An empty homepage or mail line is optional; if it is present, it must appear exactly
        // once.
        for (const auto* empty : { "\t\tfoaf:homepage <> ;\n", "\t\tfoaf:mbox <> ;\n" })
            if (contains (block, empty))
                replaceOnce (block, empty, "", "maintainer");

        // These lines must still be present after the edits above.
        for (const auto* required : { "\tdoap:name \"", "\t\tfoaf:name \"", "\t\tdoap:revision \"" })
            if (! contains (block, required))
                throw TurtleCorrectionError (std::string ("plug-in: no ") + required);

        return block;
    }
}

std::string correctManifest (const std::string& manifest)
{
    const auto isPreset = [] (const std::string& block) { return contains (block, "\ta pset:Preset ;\n"); };
    auto blocks = splitBlocks (manifest);

    // Only presets with an empty label are dropped. Any preset that is left makes the next check
    // throw.
    blocks.erase (std::remove_if (blocks.begin(), blocks.end(), [&] (const std::string& block)
                  {
                      return isPreset (block) && contains (block, "\trdfs:label \"\" ;\n");
                  }),
                  blocks.end());

    // A named preset would select a program through a property that the description never defines.
    if (std::any_of (blocks.begin(), blocks.end(), isPreset))
        throw TurtleCorrectionError ("manifest: a named preset; its program property is not described");

    return joinBlocks (blocks);
}

std::string correctDsp (const std::string& dsp, const std::string& pluginClass, const std::vector<Parameter>& parameters)
{
    auto blocks = splitBlocks (dsp);
    std::set<std::string> described;
    int pluginBlocks = 0;

    for (auto& block : blocks)
    {
        if (startsWith (block, "plug:") && contains (block, "\n\ta lv2:Parameter ;\n"))
        {
            // The ID is everything after "plug:" up to the end of the first line, so
            // "plug:gain\n..." gives "gain".
            const auto id = block.substr (5, block.find ('\n') - 5);
            const auto match = std::find_if (parameters.begin(), parameters.end(), [&] (const Parameter& p) { return p.id == id; });

            if (match == parameters.end())
                throw TurtleCorrectionError ("parameter " + id + " is not one of the plug-in's");

            if (! described.insert (id).second)
                throw TurtleCorrectionError ("parameter " + id + " is described twice");

            block = correctParameter (block, *match);
        }
        else if (startsWith (block, "<") && contains (block, "\ta lv2:Plugin ;\n"))
        {
            block = correctPluginBlock (block, pluginClass);
            ++pluginBlocks;
        }
    }

    // Every described ID is one of the parameters and appears only once, so equal counts mean each
    // parameter was described exactly once.
    if (described.size() != parameters.size())
        throw TurtleCorrectionError ("JUCE described " + std::to_string (described.size()) + " of the plug-in's "
                                     + std::to_string (parameters.size()) + " parameters");

    if (pluginBlocks != 1)
        throw TurtleCorrectionError ("expected one plug-in description, found " + std::to_string (pluginBlocks));

    return joinBlocks (blocks);
}

std::string correctUi (const std::string& ui)
{
    auto blocks = splitBlocks (ui);
    bool extensionData = false, optionalFeatures = false;

    for (auto& block : blocks)
    {
        // Every matching block is edited, and each edit must find its line exactly once. Both
        // kinds of block must appear at least once.
        if (contains (block, "\tlv2:extensionData\n"))
        {
            replaceOnce (block, "\t\tui:noUserResize ,\n", "", "UI extension data");
            extensionData = true;
        }
        else if (contains (block, "\tlv2:optionalFeature\n"))
        {
            replaceOnce (block, "\t\topts:interface ,\n", "", "UI optional features");
            optionalFeatures = true;
        }
    }

    if (! extensionData || ! optionalFeatures)
        throw TurtleCorrectionError ("UI: expected its extension data and its optional features");

    return joinBlocks (blocks);
}
}

const char* const lv2turtle::correctedMark = "# Corrected after JUCE's generator by sorvandilumetrix-lv2-turtle.\n";

void lv2turtle::correctBundle (const std::filesystem::path& bundle, const std::string& pluginClass, const std::vector<Parameter>& parameters)
{
    struct File
    {
        std::filesystem::path path, temporary;
        std::function<std::string (const std::string&)> correct;
        std::string text;
        bool done = false;
    };

    std::vector<File> files {
        { bundle / "manifest.ttl", {}, correctManifest, {}, false },
        { bundle / "dsp.ttl", {}, [&] (const std::string& dsp) { return correctDsp (dsp, pluginClass, parameters); }, {}, false },
        { bundle / "ui.ttl", {}, correctUi, {}, false },
    };

    const std::string mark = correctedMark;
    for (auto& f : files)
    {
        std::ifstream in (f.path, std::ios::binary);
        if (! in)
            throw TurtleCorrectionError (f.path.string() + " is missing");
        const std::string text { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
        // A file that already starts with the mark is skipped and its text stays empty. All
        // corrections run here, before any write, so a failure in ui.ttl leaves manifest.ttl
        // untouched too.
        f.done = text.compare (0, mark.size(), mark) == 0;
        if (! f.done)
            f.text = mark + f.correct (text);
    }

    // All temporaries first: a failure here leaves every file as it was.
    const auto removeTemporaries = [&]
    {
        for (auto& f : files)
            if (! f.temporary.empty())
                std::filesystem::remove (f.temporary);
    };
    for (auto& f : files)
    {
        if (f.done)
            continue;
        // The temporary is the file's own path with ".corrected" added. It is recorded before
        // writing, so a failed write's partial temporary is removed as well.
        f.temporary = f.path;
        f.temporary += ".corrected";
        std::ofstream out (f.temporary, std::ios::binary | std::ios::trunc);
        out << f.text;
        out.close();
        // The state is checked after close, so a failure to open, write or flush shows up here.
        if (! out)
        {
            removeTemporaries();
            throw TurtleCorrectionError ("cannot write " + f.temporary.string());
        }
    }

    for (auto& f : files)
    {
        if (f.done)
            continue;
        std::error_code error;
        std::filesystem::rename (f.temporary, f.path, error);
        if (error)
        {
            removeTemporaries();
            throw TurtleCorrectionError ("cannot replace " + f.path.string() + ": " + error.message());
        }
        // A renamed temporary's path now names the corrected file, so it is cleared to keep
        // removeTemporaries from deleting it if a later rename fails.
        f.temporary.clear();
    }
}
