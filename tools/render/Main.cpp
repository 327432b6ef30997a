// sorvandilumetrix-render: renders audio files offline through the sorvandilumetrix VST3 bundle,
// loaded as a DAW loads it.
#include "audio/AtomicOutput.h"
#include "audio/InputFile.h"
#include "batch/BatchRunner.h"
#include "cli/CommandLine.h"
#include "common/Interrupt.h"
#include "engine/RenderJob.h"
#include "host/HostedPlugin.h"
#include "report/JsonReport.h"
#include "report/ProgressDisplay.h"
#include "report/Summary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    const char* const programName = "sorvandilumetrix-render";

    juce::File fileFromArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    void checkOutputPath (const juce::File& file, const juce::String& extension, const juce::String& what, bool force)
    {
        if (extension.isNotEmpty() && ! file.hasFileExtension (extension))
            throw RenderError (what + " " + file.getFullPathName() + " must end in ." + extension);
        if (file.isDirectory())
            throw RenderError (what + " " + file.getFullPathName() + " is a folder");
        if (file.exists() && ! force)
            throw RenderError (what + " " + file.getFullPathName() + " exists; pass --force to replace it");
        if (! file.getParentDirectory().isDirectory())
            throw RenderError ("folder " + file.getParentDirectory().getFullPathName() + " for the " + what + " does not exist");
    }

    int listParameters (const RenderOptions& options)
    {
        const auto bundle = HostedPlugin::locateBundle (options.pluginPath);
        HostedPlugin plugin (bundle, 48000.0, options.blockSize);
        std::cout << "sorvandilumetrix parameters (" << bundle.getFullPathName() << "):\n"
                  << plugin.listing()
                  << "Set them with --set ID=VALUE in the units shown, e.g. --set inputGain=6 --set os4=on\n";
        return 0;
    }

    // A plug-in instance with the command line's settings: the saved state, then --set on top.
    std::unique_ptr<HostedPlugin> configuredPlugin (const RenderOptions& options, const juce::File& bundle)
    {
        auto plugin = std::make_unique<HostedPlugin> (bundle, 48000.0, options.blockSize);
        if (options.stateFile.isNotEmpty())
            plugin->loadState (fileFromArgument (options.stateFile));
        for (const auto& [id, value] : options.sets)
            plugin->setParameter (id, value);
        return plugin;
    }

    JobSettings jobSettings (const RenderOptions& options, OutputFormat::Container container)
    {
        JobSettings s;
        s.blockSize = options.blockSize;
        s.format.container = container;
        s.format.bits = options.bits;
        s.format.isFloat = options.bits == 32;
        s.format.dither = options.dither;
        s.format.check();
        s.targetLufs = options.targetLufs;
        s.maxTruePeakDbtp = options.maxTruePeakDbtp;
        s.album = options.album;
        if (options.plotFile.isNotEmpty())
            s.plotFile = fileFromArgument (options.plotFile);
        return s;
    }

    juce::File checkedReportFile (const RenderOptions& options)
    {
        if (options.jsonFile.isEmpty())
            return {};
        const auto file = fileFromArgument (options.jsonFile);
        checkOutputPath (file, "json", "report", options.force);
        return file;
    }

    int renderOne (const RenderOptions& options)
    {
        const auto inputFile = fileFromArgument (options.input);
        const auto outputFile = fileFromArgument (options.output);

        // Everything that can be checked before the plug-in loads is checked first; a damaged
        // input that still has audio is said so at once.
        const auto checkedInput = InputFile::open (inputFile);
        for (const auto& warning : checkedInput->warnings())
            std::cerr << programName << ": warning: " << warning << std::endl;

        auto settings = jobSettings (options, OutputFormat::containerFor (outputFile, "output"));
        checkOutputPath (outputFile, {}, "output", options.force);
        if (outputFile == inputFile)
            throw RenderError ("output " + outputFile.getFullPathName() + " is the input file");
        if (settings.plotFile != juce::File())
        {
            checkOutputPath (settings.plotFile, "png", "plot", options.force);
            if (settings.plotFile == outputFile || settings.plotFile == inputFile)
                throw RenderError ("plot " + settings.plotFile.getFullPathName() + " would overwrite the input or output");
        }
        const auto reportFile = checkedReportFile (options);
        if (reportFile != juce::File() && (reportFile == outputFile || reportFile == inputFile || reportFile == settings.plotFile))
            throw RenderError ("report " + reportFile.getFullPathName() + " would overwrite another file of this render");
        if (options.stateFile.isNotEmpty() && ! fileFromArgument (options.stateFile).existsAsFile())
            throw RenderError ("state file " + fileFromArgument (options.stateFile).getFullPathName() + " not found");

        const auto plugin = configuredPlugin (options, HostedPlugin::locateBundle (options.pluginPath));
        settings.inputGainDb = plugin->inputGainDb();
        throwIfInterrupted();

        const auto result = [&]
        {
            ProgressDisplay progress; // cleared before the summary is printed
            return renderFile (*plugin, inputFile, outputFile, settings, [&] (double f)
            {
                progress.show ("rendering " + ProgressDisplay::bar (f) + " " + juce::String ((int) (f * 100.0)).paddedLeft (' ', 3) + "%");
            });
        }();

        // The report goes last: a render that failed leaves no report behind either.
        if (reportFile != juce::File())
            json_report::write (reportFile, json_report::settings (*plugin, settings), { result });

        std::cout << summary::singleRender (result, settings, plugin->settingsSummary());
        if (reportFile != juce::File())
            std::cout << "  report     " << reportFile.getFullPathName() << "\n";
        return 0;
    }

    int renderBatch (const RenderOptions& options)
    {
        const auto folder = fileFromArgument (options.outDir);
        auto settings = jobSettings (options, OutputFormat::containerNamed (options.batchFormat));
        const auto items = batch::plan (options.inputs, folder, options.batchFormat, options.force);
        const auto reportFile = checkedReportFile (options);
        if (options.stateFile.isNotEmpty() && ! fileFromArgument (options.stateFile).existsAsFile())
            throw RenderError ("state file " + fileFromArgument (options.stateFile).getFullPathName() + " not found");

        const int jobs = juce::jlimit (1, (int) items.size(), options.jobs > 0 ? options.jobs : batch::usableCores());
        const auto bundle = HostedPlugin::locateBundle (options.pluginPath);
        std::vector<std::unique_ptr<HostedPlugin>> plugins;
        for (int j = 0; j < jobs; ++j)
            plugins.push_back (configuredPlugin (options, bundle));
        settings.inputGainDb = plugins.front()->inputGainDb();

        if (! folder.isDirectory() && ! folder.createDirectory())
            throw RenderError ("cannot create the folder " + folder.getFullPathName());
        throwIfInterrupted();

        const auto outcome = batch::run (items, plugins, settings);
        if (outcome.interruptSignal != 0)
        {
            int kept = 0;
            for (const auto& r : outcome.results)
                kept += r.ok;
            std::cerr << programName << ": interrupted; " << kept << " finished file(s) kept, nothing partial left" << std::endl;
            return 128 + outcome.interruptSignal;
        }

        if (reportFile != juce::File())
            json_report::write (reportFile, json_report::settings (*plugins.front(), settings), outcome.results);

        int failed = 0;
        for (const auto& r : outcome.results)
        {
            std::cout << summary::batchLine (r);
            failed += ! r.ok;
        }
        std::cout << summary::batchTotal (outcome.results, jobs, outcome.wallSeconds);
        if (reportFile != juce::File())
            std::cout << "report: " << reportFile.getFullPathName() << "\n";
        return failed > 0 ? 1 : 0;
    }
}

int main (int argc, char* argv[])
{
    installInterruptHandlers();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    RenderOptions options;
    try
    {
        options = parseCommandLine (args);
    }
    catch (const UsageError& e)
    {
        std::cerr << programName << ": " << e.what() << " (see --help)" << std::endl;
        return 2;
    }

    if (options.help)
    {
        std::cout << usageText();
        return 0;
    }
    if (options.version)
    {
        std::cout << programName << " " << SORV_RENDER_VERSION << std::endl;
        return 0;
    }

    // The message thread is this one: VST3 modules are created and queried on it.
    juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        if (options.list)
            return listParameters (options);
        if (options.savePresetFile.isNotEmpty())
            throw RenderError ("--save-preset is not written by this build yet");
        return options.isBatch() ? renderBatch (options) : renderOne (options);
    }
    catch (const RenderError& e)
    {
        std::cerr << programName << ": error: " << e.what() << std::endl;
        return 1;
    }
    catch (const Interrupted& i)
    {
        std::cerr << programName << ": interrupted, nothing written" << std::endl;
        return 128 + i.signal;
    }
}
