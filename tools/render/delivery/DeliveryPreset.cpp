/*
 * Delivery presets are lists of option/value lines, either built in or read from NAME.conf files
 * in the user's config folder. find() checks the name, prefers a user file of that name over a
 * built-in one, and parses it line by line; it refuses unknown, malformed or repeated options with
 * the file and line number. all() lists every preset for display: a user file that replaces a
 * built-in takes that built-in's place, the rest follow, and a file that fails to parse is listed
 * with its error instead of stopping the listing.
 */
#include "delivery/DeliveryPreset.h"

#include "common/RenderError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // A preset is a dozen short lines; anything larger is not one, and is not read into memory.
    constexpr juce::int64 largestPresetFile = 64 * 1024;
    constexpr int longestName = 64;

    const char* const extension = ".conf";

    // Built-in lines carry line number 0, which where() prints without a number.
    DeliveryPreset builtIn (const char* name, const char* description, std::vector<std::pair<const char*, const char*>> options)
    {
        DeliveryPreset p;
        p.name = name;
        p.description = description;
        for (const auto& [option, value] : options)
            p.lines.push_back ({ option, juce::String (value), 0 });
        return p;
    }

    // Only ASCII lowercase letters, digits, '-' and '_'; an uppercase or accented letter fails.
    bool isNameCharacter (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    }

    // A '#' starts a comment only at the line's start or after whitespace: "bits = 16 # cd" keeps
    // "bits = 16 ", while "format = x#1" stays whole.
    juce::String withoutComment (const juce::String& line)
    {
        for (int i = 0; i < line.length(); ++i)
            if (line[i] == '#' && (i == 0 || juce::CharacterFunctions::isWhitespace (line[i - 1])))
                return line.substring (0, i);
        return line;
    }

    // Reads the whole file, refusing what is not a small regular file of UTF-8 text. The size is
    // checked on what is read, not on what stat claims. Throws UsageError.
    juce::String presetText (const juce::File& file)
    {
        const auto path = file.getFullPathName();
        // O_NONBLOCK stops open() from waiting for a writer on a FIFO before fstat refuses it as
        // not a regular file.
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            throw UsageError ("cannot read the preset " + path + " (" + juce::String (std::strerror (errno)) + ")");
        // Closes the descriptor on every return and throw after this point.
        struct Closer
        {
            int fd;
            ~Closer() { ::close (fd); }
        } closer { fd };

        struct stat st {};
        if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
            throw UsageError ("the preset " + path + " is not a regular file");

        juce::MemoryBlock bytes;
        char chunk[4096];
        for (;;)
        {
            const auto got = ::read (fd, chunk, sizeof chunk);
            // A read cut short by a signal is retried, not treated as an error.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw UsageError ("cannot read the preset " + path + " (" + juce::String (std::strerror (errno)) + ")");
            if (got == 0)
                break;
            bytes.append (chunk, (size_t) got);
            // The limit is checked after each chunk of what was actually read, so a file that
            // grows after fstat is still refused, at most one chunk past 64 KB.
            if ((juce::int64) bytes.getSize() > largestPresetFile)
                throw UsageError (path + ": larger than " + juce::String (largestPresetFile / 1024) + " KB, which no preset is");
        }

        const auto* data = static_cast<const char*> (bytes.getData());
        // NUL bytes are refused on their own, then the whole length is checked as UTF-8.
        if (std::memchr (data, 0, bytes.getSize()) != nullptr
            || ! juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
            throw UsageError (path + ": not a text file (a preset holds UTF-8 text)");
        return juce::String::fromUTF8 (data, (int) bytes.getSize());
    }
}

juce::String DeliveryPreset::where (int line) const
{
    // A default-constructed File marks a built-in preset, which has no path to show.
    if (file == juce::File())
        return "built-in preset " + name;
    return file.getFullPathName() + (line > 0 ? ":" + juce::String (line) : juce::String());
}

const std::vector<DeliveryPreset>& delivery_presets::builtIns()
{
    // The loudness each destination normalises to or asks for, the range a check accepts around
    // it, and the true-peak ceiling that leaves room for the destination's own lossy encoder.
    static const std::vector<DeliveryPreset> presets {
        builtIn ("streaming", "music streaming services, which play everything at about -14 LUFS",
                 { { "target-lufs", "-14" }, { "tolerance", "1" }, { "max-true-peak", "-1" } }),
        builtIn ("apple-music", "Apple Music, which plays at -16 LUFS",
                 { { "target-lufs", "-16" }, { "tolerance", "1" }, { "max-true-peak", "-1" } }),
        builtIn ("ebu-r128", "European broadcast (EBU R 128): -23 LUFS within 0.5 LU",
                 { { "target-lufs", "-23" }, { "tolerance", "0.5" }, { "max-true-peak", "-1" } }),
        builtIn ("atsc-a85", "US broadcast (ATSC A/85): -24 LKFS within 2 LU",
                 { { "target-lufs", "-24" }, { "tolerance", "2" }, { "max-true-peak", "-2" } }),
        builtIn ("podcast", "podcasts, spoken word; a mono file is measured and delivered as mono",
                 { { "target-lufs", "-16" }, { "tolerance", "1" }, { "max-true-peak", "-1" } }),
        // A mono file is played on both speakers, louder than its one channel measures: mono
        // spoken word at -19 LUFS sounds as loud as stereo at -16 (AES TD1004).
        builtIn ("podcast-mono", "mono podcasts, spoken word (AES TD1004): -19 LUFS, measured and delivered as mono",
                 { { "target-lufs", "-19" }, { "tolerance", "1" }, { "max-true-peak", "-1" } }),
        builtIn ("cd", "CD master (Red Book): 44.1 kHz, 16 bits, no loudness target",
                 { { "max-true-peak", "-0.3" }, { "rate", "44100" }, { "bits", "16" } }),
    };
    return presets;
}

const juce::StringArray& delivery_presets::settingKeys()
{
    // This order is the order notASetting lists the keys in.
    static const juce::StringArray keys { "target-lufs", "tolerance", "max-true-peak", "rate", "bits", "float", "bitrate",
                                          "codec-safe", "format", "no-dither", "dither-silence" };
    return keys;
}

juce::String delivery_presets::notASetting (const juce::String& key)
{
    const auto& keys = settingKeys();
    // joinIntoString's last argument is a count, so all but the last key are joined with commas:
    // "... no-dither and dither-silence".
    return key + " is not a delivery setting; a preset holds only " + keys.joinIntoString (", ", 0, keys.size() - 1)
           + " and " + keys[keys.size() - 1];
}

juce::File delivery_presets::userFolder()
{
    // Each variable is used only when it holds an absolute path; otherwise JUCE's home folder
    // gives .config.
    const auto* config = std::getenv ("XDG_CONFIG_HOME");
    juce::File base;
    if (config != nullptr && config[0] == '/')
        base = juce::File (juce::String::fromUTF8 (config));
    else if (const auto* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        base = juce::File (juce::String::fromUTF8 (home)).getChildFile (".config");
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("sorvandilumetrix-render").getChildFile ("presets");
}

void delivery_presets::checkName (const juce::String& name)
{
    // A leading '-' is refused so that a name is not mistaken for an option; a name of 65
    // characters also fails.
    bool plain = name.isNotEmpty() && name.length() <= longestName && name[0] != '-';
    for (int i = 0; plain && i < name.length(); ++i)
        plain = isNameCharacter (name[i]);
    if (! plain)
        throw UsageError ("'" + name + "' is not a preset name: names hold only a-z, 0-9, '-' and '_' (up to "
                          + juce::String (longestName) + "), such as ebu-r128 or my_club");
}

DeliveryPreset delivery_presets::parse (const juce::String& name, const juce::File& file, const juce::String& text)
{
    DeliveryPreset preset;
    preset.name = name;
    preset.file = file;
    // Marks a user file named like a built-in, so a listing can show it as a replacement.
    for (const auto& b : builtIns())
        preset.replacesBuiltIn = preset.replacesBuiltIn || b.name == name;

    std::map<juce::String, int> firstLine; // option -> where it was given
    const auto lines = juce::StringArray::fromLines (text);
    for (int i = 0; i < lines.size(); ++i)
    {
        const int number = i + 1;
        const auto fail = [&] (const juce::String& reason) { throw UsageError (preset.where (number) + ": " + reason); };
        // The comment is cut before trimming, so a line holding only a comment counts as empty.
        const auto line = withoutComment (lines[i]).trim();
        if (line.isEmpty())
            continue;
        for (const auto c : line)
            if (juce::CharacterFunctions::isWhitespace (c) ? c != ' ' && c != '\t' : c < 32 || c == 127)
                fail ("a control character in the line");

        PresetLine entry;
        entry.line = number;
        auto key = line;
        // Without '=', the whole line is the option and its value stays unset, as in a line
        // holding just "no-dither".
        if (line.containsChar ('='))
        {
            key = line.upToFirstOccurrenceOf ("=", false, false).trim();
            entry.value = line.fromFirstOccurrenceOf ("=", false, false).trim();
            if (entry.value->isEmpty())
                fail ("no value after '=' (write the option's value, e.g. target-lufs = -14)");
        }
        // A leading "--" is dropped, so a line may be written as on the command line:
        // "--target-lufs = -14".
        if (key.startsWith ("--"))
            key = key.substring (2);
        if (key.isEmpty())
            fail ("no option before '=' (lines are option = value, e.g. target-lufs = -14)");
        for (const auto c : key)
            if (! isNameCharacter (c) || c == '_')
                fail ("'" + key + "' is not an option name (lines are option = value, e.g. max-true-peak = -1)");
        if (! settingKeys().contains (key))
            fail (notASetting (key));
        entry.option = key;

        // Compared after "--" is dropped, so "bits" and "--bits" on two lines count as the same
        // option given twice.
        if (const auto it = firstLine.find (key); it != firstLine.end())
            fail (key + " is given again (first on line " + juce::String (it->second) + ")");
        firstLine[key] = number;
        preset.lines.push_back (entry);
    }
    return preset;
}

DeliveryPreset delivery_presets::find (const juce::String& name)
{
    checkName (name);
    // A user file is looked for first, so it wins over a built-in of the same name.
    const auto file = userFolder().getChildFile (name + extension);
    if (file.exists())
        return parse (name, file, presetText (file));

    for (const auto& b : builtIns())
        if (b.name == name)
            return b;

    juce::StringArray names;
    for (const auto& b : builtIns())
        names.add (b.name);
    throw UsageError ("no preset named '" + name + "' (built in: " + names.joinIntoString (", ") + "; your own go in "
                      + userFolder().getFullPathName() + "/NAME" + extension + "; see --list-presets)");
}

std::vector<delivery_presets::Listed> delivery_presets::all()
{
    std::vector<Listed> user;
    const auto folder = userFolder();
    if (folder.isDirectory())
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension);
        // Sorted by file name, so the listing does not depend on the order the folder returns.
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
        for (const auto& f : files)
        {
            Listed entry;
            entry.preset.name = f.getFileNameWithoutExtension();
            entry.preset.file = f;
            try
            {
                checkName (entry.preset.name);
                // checkName runs first, so a file name that is no preset name gets that error
                // without the file being read.
                entry.preset = find (entry.preset.name);
            }
            catch (const UsageError& e)
            {
                entry.error = e.what();
                // Errors from parse already begin with the path; others, such as a bad name, get
                // it prefixed, so every entry names its file.
                if (! entry.error.startsWith (f.getFullPathName()))
                    entry.error = f.getFullPathName() + ": " + entry.error;
            }
            user.push_back (entry);
        }
    }

    std::vector<Listed> result;
    for (const auto& b : builtIns())
    {
        // A user preset named like a built-in takes the built-in's slot and is removed from
        // `user`, so it is not listed twice.
        const auto replacement = std::find_if (user.begin(), user.end(), [&] (const Listed& u) { return u.preset.name == b.name; });
        if (replacement == user.end())
            result.push_back ({ b, {} });
        else
        {
            result.push_back (*replacement);
            user.erase (replacement);
        }
    }
    // The remaining user presets follow, in file-name order.
    result.insert (result.end(), user.begin(), user.end());
    return result;
}
