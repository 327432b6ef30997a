#pragma once

// Corrections to the Turtle that JUCE's LV2 client writes for the bundle (manifest.ttl, dsp.ttl,
// ui.ttl), made as text edits on the layout that JUCE 8.0.6 writes. Each edit must find exactly what
// it expects, else it throws TurtleCorrectionError: a JUCE update that changes its output stops the
// build instead of shipping a description that no longer says what it should.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv2turtle
{
    struct TurtleCorrectionError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // One of the plug-in's parameters as the description names it: its ID and either the URI (in the
    // units extension's prefix, e.g. "units:db") of its unit, or an empty unit for an on/off switch.
    struct Parameter
    {
        std::string id;
        std::string unit;
    };

    // Drops presets without a name (JUCE writes one per program, named by the program's name).
    std::string correctManifest (const std::string& manifest);

    // Files the plug-in under `pluginClass` (e.g. "lv2:LimiterPlugin"), types it as a doap:Project so
    // that its maintainer and release belong to it, drops an empty maintainer homepage and mail
    // address, and gives every parameter its unit, or the boolean range of a switch. `parameters`
    // must list exactly the parameters that JUCE described.
    std::string correctDsp (const std::string& dsp, const std::string& pluginClass, const std::vector<Parameter>& parameters);

    // Lists the UI's options interface as extension data only and its no-user-resize as nothing
    // (it is a feature, and the editor is resizable).
    std::string correctUi (const std::string& ui);

    // The first line of a corrected file. A file that begins with it is left alone, so that the
    // step may run again on a bundle JUCE's generator did not rewrite.
    extern const char* const correctedMark;

    // Corrects manifest.ttl, dsp.ttl and ui.ttl of `bundle`: every correction is made before any
    // file is replaced, then each file is replaced whole (a temporary renamed over it). A file
    // already corrected stays as it is. Throws TurtleCorrectionError, leaving the files as they were.
    void correctBundle (const std::filesystem::path& bundle, const std::string& pluginClass, const std::vector<Parameter>& parameters);
}
