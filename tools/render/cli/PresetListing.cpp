/*
 * Builds the --list-presets text from the presets that delivery_presets::all loads, each shown
 * with the options presetAsOptions makes of it. A preset that failed to load, or whose lines the
 * command line would refuse, is listed as refused and also added to `problems`. Names are padded
 * to one shared column so that the options and the second line of each preset line up.
 */
#include "cli/PresetListing.h"

#include "cli/CommandLine.h"
#include "delivery/DeliveryPreset.h"

PresetListing listPresets()
{
    const auto folder = delivery_presets::userFolder();
    auto presets = delivery_presets::all();

    PresetListing listing;
    int column = 0;
    // The column is the longest name plus 4. For example, with a longest name of 7 characters the
    // column is 11, so "  NAME" (9 characters) gets two spaces before its options.
    for (const auto& p : presets)
        column = juce::jmax (column, p.preset.name.length() + 4);

    listing.text << "Delivery presets (--preset NAME); options on the command line replace a preset's:\n";
    for (auto& [preset, error] : presets)
    {
        juce::String options;
        if (error.isEmpty())
        {
            try
            {
                options = presetAsOptions (preset);
            }
            catch (const UsageError& e)
            {
                // `error` binds by reference into `presets`, so a refusal here takes the same path
                // below as a load error.
                error = e.what();
            }
        }
        const auto head = ("  " + preset.name).paddedRight (' ', column);
        const auto indent = juce::String::repeatedString (" ", column);
        if (error.isNotEmpty())
        {
            listing.text << head << "refused: " << error << "\n";
            listing.problems.add ("preset " + preset.name + " refused: " + error);
            continue;
        }
        listing.text << head << options << "\n";
        // A preset with no file is a built-in one and shows its description. A user's file shows
        // its path instead, noting when it stands in for a built-in.
        if (preset.file == juce::File())
            listing.text << indent << preset.description << "\n";
        else
            listing.text << indent << preset.file.getFullPathName() << (preset.replacesBuiltIn ? ", in place of the built-in" : "") << "\n";
    }
    listing.text << "Your own: " << folder.getFullPathName() << "/NAME.conf, \"option = value\" lines (target-lufs = -18)\n";
    return listing;
}
