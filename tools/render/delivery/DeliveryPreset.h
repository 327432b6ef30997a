#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// A delivery preset: long options of the command line with their values, as a `key = value` file
// holds them ("target-lufs = -14"). Built in, or the user's own file under $XDG_CONFIG_HOME, which
// replaces a built-in of the same name. Presets are shared like any delivery sheet, so a file holds
// only the delivery's settings (settingKeys()), never an option that loads or reads a file. What
// each option means is the command line's business; here a preset is only read and found.
struct PresetLine
{
    juce::String option;                 // a long option without its dashes: "target-lufs"
    std::optional<juce::String> value;   // none for a switch named alone ("no-dither")
    int line = 0;                        // in the file, from 1
};

struct DeliveryPreset
{
    juce::String name;
    juce::String description;            // what a built-in is for; empty for the user's own
    juce::File file;                     // the user's file; juce::File() for a built-in
    bool replacesBuiltIn = false;        // the user's file has a built-in's name
    std::vector<PresetLine> lines;

    // For messages: the file's path (with ":LINE" where a line is given), or "built-in preset cd".
    juce::String where (int line = 0) const;
};

namespace delivery_presets
{
    const std::vector<DeliveryPreset>& builtIns();

    // The options a preset may hold: the delivery's loudness, ceiling, rate, sample format, dither
    // and encoding. Not --plugin, --state, --set or anything else a run chooses for itself.
    const juce::StringArray& settingKeys();

    // "plugin is not a delivery setting; a preset holds only target-lufs, tolerance, ..."
    juce::String notASetting (const juce::String& key);

    // $XDG_CONFIG_HOME/sorvandilumetrix-render/presets, with ~/.config where XDG_CONFIG_HOME is
    // unset, empty or not an absolute path (as the XDG base directory rules say).
    juce::File userFolder();

    // A preset's name holds only a-z, 0-9, '-' and '_' (and does not start with '-'), so that it
    // always names a file in the user's folder and never a path out of it. Throws UsageError.
    void checkName (const juce::String& name);

    // The user's preset of that name where its file exists, else the built-in. Throws UsageError
    // for a bad or unknown name, and for a file that cannot be read or is malformed, naming the
    // file, the line and the reason.
    DeliveryPreset find (const juce::String& name);

    // Every preset for a listing: the built-ins (or the user's files that replace them), then the
    // user's other files by name. A user's file that cannot be read comes with the reason instead of its lines.
    struct Listed
    {
        DeliveryPreset preset;
        juce::String error;
    };
    std::vector<Listed> all();

    // A preset file's text: one `option = value` (or a switch's name alone) per line, blank lines
    // and comments from '#' (at the start of a line, or after a space) left out. Throws UsageError
    // "FILE:LINE: reason", also for a key that is not one of settingKeys().
    DeliveryPreset parse (const juce::String& name, const juce::File& file, const juce::String& text);
}
