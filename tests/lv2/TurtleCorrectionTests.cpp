// The corrections to JUCE's Turtle, on pieces laid out exactly as JUCE 8.0.6 writes them.
#include "TurtleCorrection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace
{
    // A parameter block as JUCE lays it out; correctDsp puts "units:unit units:db" after its
    // rdfs:label line, taken from the unit that `parameters` gives "gain".
    const std::string gainBlock = "plug:gain\n\ta lv2:Parameter ;\n\trdfs:label \"Gain\" ;\n\trdfs:range atom:Float ;\n"
                                  "\tlv2:default 0 ;\n\tlv2:minimum -24 ;\n\tlv2:maximum 24 .\n";
    // A switch as JUCE writes it, with a tab before the ";" after its maximum, enumeration and
    // toggled port properties, and two scale points; corrected, its range is atom:Bool and the
    // block ends at "lv2:maximum 1 .".
    const std::string switchBlock = "plug:x4\n\ta lv2:Parameter ;\n\trdfs:label \"x4\" ;\n\trdfs:range atom:Float ;\n"
                                    "\tlv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1\t ;\n"
                                    "\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n"
                                    "\tlv2:scalePoint [\n\t\trdfs:label \"Off\" ;\n\t\trdf:value 0 ;\n\t], [\n"
                                    "\t\trdfs:label \"On\" ;\n\t\trdf:value 1 ;\n\t] .\n";
    // The plug-in block with empty homepage and mbox addresses; corrected, both lines go, and the
    // type line gains the class passed in and doap:Project.
    const std::string pluginBlock = "<urn:x>\n\tui:ui <urn:x:UI> ;\n\ta lv2:Plugin ;\n\tdoap:name \"x\" ;\n"
                                    "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name \"maker\" ;\n"
                                    "\t\tfoaf:homepage <> ;\n\t\tfoaf:mbox <> ;\n\t] ;\n"
                                    "\tdoap:release [\n\t\ta doap:Version ;\n\t\tdoap:revision \"0.1.0\" ;\n\t] ;\n"
                                    "\tlv2:port [\n\t\ta lv2:InputPort , lv2:AudioPort ;\n\t] .\n";
    // One prefix line is enough: the tests compare whole texts, and expected and input carry the
    // same prefixes.
    const std::string prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n";

    // "gain" has a unit and gets a units line; "x4" has an empty unit and gets none.
    const std::vector<lv2turtle::Parameter> parameters { { "gain", "units:db" }, { "x4", "" } };

    // Expected and input texts are both built here, so they differ only in their blocks: prefixes,
    // then each block after a newline.
    std::string dsp (const std::vector<std::string>& blocks)
    {
        std::string text = prefixes;
        for (const auto& b : blocks)
            text += "\n" + b;
        return text;
    }
}

TEST (TurtleCorrection, DspGetsUnitsABooleanSwitchItsClassAndNoEmptyAddresses)
{
    // "lv2:LimiterPlugin" is the class that appears in the corrected plug-in type line below.
    const auto corrected = lv2turtle::correctDsp (dsp ({ gainBlock, switchBlock, pluginBlock }), "lv2:LimiterPlugin", parameters);

    EXPECT_EQ (corrected, dsp ({
        "plug:gain\n\ta lv2:Parameter ;\n\trdfs:label \"Gain\" ;\n\tunits:unit units:db ;\n\trdfs:range atom:Float ;\n"
        "\tlv2:default 0 ;\n\tlv2:minimum -24 ;\n\tlv2:maximum 24 .\n",
        "plug:x4\n\ta lv2:Parameter ;\n\trdfs:label \"x4\" ;\n\trdfs:range atom:Bool ;\n"
        "\tlv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1 .\n",
        "<urn:x>\n\tui:ui <urn:x:UI> ;\n\ta lv2:Plugin , lv2:LimiterPlugin , doap:Project ;\n\tdoap:name \"x\" ;\n"
        "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name \"maker\" ;\n\t] ;\n"
        "\tdoap:release [\n\t\ta doap:Version ;\n\t\tdoap:revision \"0.1.0\" ;\n\t] ;\n"
        "\tlv2:port [\n\t\ta lv2:InputPort , lv2:AudioPort ;\n\t] .\n" }));
}

TEST (TurtleCorrection, DspThatDoesNotMatchThePluginsParametersOrJucesLayoutIsAnError)
{
    // Each text differs from the parameter list or from JUCE's layout in one way: a block missing
    // or extra, one repeated, no plug-in block, a switch without the toggled property, or a block
    // without rdfs:range.
    const std::vector<std::pair<const char*, std::string>> cases {
        { "a parameter JUCE did not describe", dsp ({ gainBlock, pluginBlock }) },
        { "a parameter the plug-in does not have", dsp ({ gainBlock, switchBlock, "plug:other\n\ta lv2:Parameter ;\n\trdfs:range atom:Float ;\n", pluginBlock }) },
        { "a parameter described twice", dsp ({ gainBlock, switchBlock, gainBlock, pluginBlock }) },
        { "no plug-in", dsp ({ gainBlock, switchBlock }) },
        { "a switch that is not toggled", dsp ({ gainBlock, "plug:x4\n\ta lv2:Parameter ;\n\trdfs:range atom:Float ;\n\tlv2:maximum 1 .\n", pluginBlock }) },
        { "a parameter without a range", dsp ({ "plug:gain\n\ta lv2:Parameter ;\n\tlv2:maximum 24 .\n", switchBlock, pluginBlock }) },
    };

    // Each case must throw rather than pass text through; the case name tells which one did not.
    for (const auto& [name, text] : cases)
        EXPECT_THROW (lv2turtle::correctDsp (text, "lv2:LimiterPlugin", parameters), lv2turtle::TurtleCorrectionError) << name;
}

TEST (TurtleCorrection, ManifestLosesThePresetWithoutANameAndRefusesANamedOne)
{
    const std::string plugin = "<urn:x>\n\ta lv2:Plugin ;\n\trdfs:seeAlso <dsp.ttl> .\n";
    const std::string ui = "<urn:x:UI>\n\ta ui:X11UI ;\n\trdfs:seeAlso <ui.ttl> .\n";
    // Builds a preset with the given label; an empty label is the unnamed preset.
    const auto preset = [] (const char* name)
    {
        return std::string ("<urn:x:preset1>\n\ta pset:Preset ;\n\tlv2:appliesTo <urn:x> ;\n\trdfs:label \"") + name
             + "\" ;\n\tstate:state [ <urn:x:Program> \"0\"^^xsd:int ; ] .\n";
    };

    // The unnamed preset goes together with the blank line before it and the newline after it, so
    // the text ends with the UI block's own newline.
    EXPECT_EQ (lv2turtle::correctManifest (prefixes + "\n" + plugin + "\n" + ui + "\n" + preset ("") + "\n"),
               prefixes + "\n" + plugin + "\n" + ui);
    // A named preset is refused rather than dropped.
    EXPECT_THROW (lv2turtle::correctManifest (prefixes + "\n" + plugin + "\n" + preset ("Warm") + "\n"), lv2turtle::TurtleCorrectionError);
    // It is refused even when an unnamed preset comes before it.
    EXPECT_THROW (lv2turtle::correctManifest (prefixes + "\n" + plugin + "\n" + preset ("") + "\n" + preset ("Warm") + "\n"),
                  lv2turtle::TurtleCorrectionError);
}

TEST (TurtleCorrection, UiListsEachExtensionAndFeatureAsWhatItIs)
{
    const std::string head = "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n\n<urn:x:UI>\n";
    // The required features are the same in input and expected output: correctUi leaves them
    // alone.
    const std::string required = "\tlv2:requiredFeature\n\t\tui:idleInterface ,\n\t\tui:parent ;\n";

    // ui:noUserResize leaves extensionData, and opts:interface leaves optionalFeature while
    // staying in extensionData; every other entry and the blank lines stay.
    EXPECT_EQ (lv2turtle::correctUi (head + "\tlv2:extensionData\n\t\tui:idleInterface ,\n\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n\n"
                                     + required + "\n\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;\n"),
               head + "\tlv2:extensionData\n\t\tui:idleInterface ,\n\t\topts:interface ,\n\t\tui:resize ;\n\n"
                   + required + "\n\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:options ;\n");

    // An extensionData list holding only ui:resize does not match JUCE's layout and is refused.
    EXPECT_THROW (lv2turtle::correctUi (head + "\tlv2:extensionData\n\t\tui:resize ;\n\n" + required), lv2turtle::TurtleCorrectionError);
}

//==============================================================================
// The build step on a bundle's three files: a second run leaves a corrected bundle as it is, and a
// correction that fails part-way leaves every file as JUCE wrote it.
namespace
{
    struct Bundle
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sorv-turtle-" + std::to_string (::getpid()));

        Bundle (const std::string& dspText)
        {
            // Clears what an earlier run with the same id may have left, so fileCount sees only
            // these three files.
            std::filesystem::remove_all (dir);
            std::filesystem::create_directories (dir);
            // As JUCE writes them: the manifest with its one unnamed preset, the UI with its options.
            write ("manifest.ttl", prefixes + "\n<urn:x>\n\ta lv2:Plugin ;\n\trdfs:seeAlso <dsp.ttl> .\n\n"
                                   "<urn:x:preset1>\n\ta pset:Preset ;\n\tlv2:appliesTo <urn:x> ;\n\trdfs:label \"\" ;\n"
                                   "\tstate:state [ <urn:x:Program> \"0\"^^xsd:int ; ] .\n");
            write ("dsp.ttl", dspText);
            write ("ui.ttl", "<urn:x:UI>\n\tlv2:extensionData\n\t\tui:idleInterface ,\n\t\topts:interface ,\n\t\tui:noUserResize ,\n"
                             "\t\tui:resize ;\n\n\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;\n");
        }
        ~Bundle() { std::filesystem::remove_all (dir); }

        // Binary mode, so that texts compare byte for byte; the temporary stream is flushed and
        // closed at the end of the statement.
        void write (const char* name, const std::string& text) const { std::ofstream (dir / name, std::ios::binary) << text; }
        std::string read (const char* name) const
        {
            std::ifstream in (dir / name, std::ios::binary);
            // Reads the whole file; a missing file reads as an empty string.
            return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
        }
        // Index 1 is dsp.ttl.
        std::vector<std::string> all() const { return { read ("manifest.ttl"), read ("dsp.ttl"), read ("ui.ttl") }; }
        // Counts every entry, so any file the step leaves beside the three shows up.
        size_t fileCount() const { return (size_t) std::distance (std::filesystem::directory_iterator (dir), {}); }
    };
}

TEST (TurtleCorrection, BundleStepRunsTwiceWithTheSameResult)
{
    const Bundle bundle (dsp ({ gainBlock, switchBlock, pluginBlock }));
    ASSERT_NO_THROW (lv2turtle::correctBundle (bundle.dir, "lv2:LimiterPlugin", parameters));
    const auto once = bundle.all();
    // dsp.ttl starts with correctedMark after the first run.
    EXPECT_EQ (once[1].rfind (lv2turtle::correctedMark, 0), 0u);
    EXPECT_NE (once[1].find ("units:unit units:db"), std::string::npos);

    // The second run must neither throw nor change anything.
    ASSERT_NO_THROW (lv2turtle::correctBundle (bundle.dir, "lv2:LimiterPlugin", parameters));
    EXPECT_EQ (bundle.all(), once);
    // Three files: the step leaves no extra file behind.
    EXPECT_EQ (bundle.fileCount(), 3u);
}

TEST (TurtleCorrection, BundleStepThatFailsChangesNoFile)
{
    // The parameter list does not match what JUCE described: dsp.ttl cannot be corrected, so
    // manifest.ttl, corrected before it in a file-by-file step, must stay as it was too.
    const Bundle bundle (dsp ({ gainBlock, pluginBlock }));
    // Taken before the step, to compare all three files after it throws.
    const auto before = bundle.all();
    EXPECT_THROW (lv2turtle::correctBundle (bundle.dir, "lv2:LimiterPlugin", parameters), lv2turtle::TurtleCorrectionError);
    EXPECT_EQ (bundle.all(), before);
    EXPECT_EQ (bundle.fileCount(), 3u);
}
