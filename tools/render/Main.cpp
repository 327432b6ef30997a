// sorvandilumetrix-render: renders audio files offline through the sorvandilumetrix VST3 bundle,
// loaded as a DAW loads it.
#include "audio/AtomicOutput.h"
#include "audio/HeaderProbe.h"
#include "batch/Album.h"
#include "batch/BatchRunner.h"
#include "cli/CommandLine.h"
#include "common/Interrupt.h"
#include "convert/OpenInput.h"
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
        s.format.ditherSilence = options.ditherSilence;
        if (s.format.isLossy())
        {
            // The encoder takes the master in float, neither rounded nor dithered.
            s.format.bits = 32;
            s.format.isFloat = true;
            s.format.dither = false;
            s.format.bitrateKbps = options.bitrateKbps;
        }
        s.format.check();
        s.targetLufs = options.targetLufs;
        s.maxTruePeakDbtp = options.maxTruePeakDbtp;
        s.album = options.album;
        if (options.plotFile.isNotEmpty())
            s.plotFile = fileFromArgument (options.plotFile);
        s.codecChecks = options.codecChecks;
        return s;
    }

    // The report and the preset, when asked for: checked like every other destination of the run.
    juce::File checkedFile (const juce::String& argument, const juce::String& what, bool force)
    {
        if (argument.isEmpty())
            return {};
        const auto file = fileFromArgument (argument);
        CommitSet::checkDestination (file, what, force);
        return file;
    }

    void checkStateFile (const RenderOptions& options)
    {
        if (options.stateFile.isNotEmpty() && ! fileFromArgument (options.stateFile).existsAsFile())
            throw RenderError ("state file " + fileFromArgument (options.stateFile).getFullPathName() + " not found");
    }

    // Two roles of one run must not share a file.
    void checkDistinct (const std::vector<std::pair<juce::String, juce::File>>& files)
    {
        for (size_t i = 0; i < files.size(); ++i)
            for (size_t j = i + 1; j < files.size(); ++j)
                if (files[i].second != juce::File() && files[i].second == files[j].second)
                    throw RenderError (files[j].first + " " + files[j].second.getFullPathName() + " is the " + files[i].first + " file");
    }

    void addPreset (HostedPlugin& plugin, const juce::File& presetFile, CommitSet& outputs)
    {
        if (presetFile == juce::File())
            return;
        const auto data = plugin.presetData();
        AtomicOutput preset (presetFile);
        if (! preset.temporaryFile().replaceWithData (data.getData(), data.getSize()))
            throw RenderError ("cannot write the preset " + presetFile.getFullPathName());
        outputs.add (std::move (preset));
    }

    int savePresetOnly (const RenderOptions& options)
    {
        CommitSet outputs (options.force);
        const auto presetFile = checkedFile (options.savePresetFile, "preset", options.force);
        checkStateFile (options);
        const auto plugin = configuredPlugin (options, HostedPlugin::locateBundle (options.pluginPath));
        addPreset (*plugin, presetFile, outputs);
        outputs.commit();
        std::cout << "preset " << presetFile.getFullPathName() << ": " << plugin->settingsSummary() << "\n";
        return 0;
    }

    int renderOne (const RenderOptions& options)
    {
        const auto inputFile = fileFromArgument (options.input);
        const auto outputFile = fileFromArgument (options.output);

        // Every destination is checked before the plug-in loads, and nothing appears before all is
        // done; a damaged input that still has audio is said so at once.
        CommitSet outputs (options.force);
        const auto checkedInput = openInput (inputFile);
        for (const auto& warning : checkedInput->warnings())
            std::cerr << programName << ": warning: " << warning << std::endl;
        auto settings = jobSettings (options, OutputFormat::containerFor (outputFile, "output"));
        CommitSet::checkDestination (outputFile, "output", options.force);
        if (settings.plotFile != juce::File())
            CommitSet::checkDestination (settings.plotFile, "plot", options.force);
        const auto reportFile = checkedFile (options.jsonFile, "report", options.force);
        const auto presetFile = checkedFile (options.savePresetFile, "preset", options.force);
        checkDistinct ({ { "input", inputFile }, { "output", outputFile }, { "plot", settings.plotFile },
                         { "report", reportFile }, { "preset", presetFile } });
        checkStateFile (options);

        const auto plugin = configuredPlugin (options, HostedPlugin::locateBundle (options.pluginPath));
        settings.inputGainDb = plugin->inputGainDb();
        addPreset (*plugin, presetFile, outputs); // the settings as given, before any target moves the gain
        throwIfInterrupted();

        const auto result = [&]
        {
            ProgressDisplay progress; // cleared before the summary is printed
            return renderFile (*plugin, *checkedInput, outputFile, settings, outputs, [&] (double f)
            {
                progress.show ("rendering " + ProgressDisplay::bar (f) + " " + juce::String ((int) (f * 100.0)).paddedLeft (' ', 3) + "%");
            });
        }();

        if (reportFile != juce::File())
            json_report::write (reportFile, json_report::settings (*plugin, settings), { result }, outputs);
        outputs.commit();

        std::cout << summary::singleRender (result, settings, plugin->settingsSummary());
        if (reportFile != juce::File())
            std::cout << "  report     " << reportFile.getFullPathName() << "\n";
        if (presetFile != juce::File())
            std::cout << "  preset     " << presetFile.getFullPathName() << "\n";
        return 0;
    }

    int renderBatch (const RenderOptions& options)
    {
        const auto folder = fileFromArgument (options.outDir);
        auto settings = jobSettings (options, OutputFormat::containerNamed (options.batchFormat));

        // The folder comes first, so that the report may go into it; it goes again if nothing is kept.
        CommitSet outputs (options.force);
        if (folder.existsAsFile())
            throw RenderError ("--out-dir " + folder.getFullPathName() + " is a file, not a folder");
        outputs.createFolder (folder);
        const auto items = batch::plan (options.inputs, folder, options.batchFormat, options.force);
        const auto reportFile = checkedFile (options.jsonFile, "report", options.force);
        const auto presetFile = checkedFile (options.savePresetFile, "preset", options.force);
        for (const auto& item : items)
            checkDistinct ({ { "output", item.output }, { "report", reportFile }, { "preset", presetFile } });
        checkStateFile (options);

        const int jobs = juce::jlimit (1, (int) items.size(), options.jobs > 0 ? options.jobs : batch::usableCores());
        const auto bundle = HostedPlugin::locateBundle (options.pluginPath);
        std::vector<std::unique_ptr<HostedPlugin>> plugins;
        for (int j = 0; j < jobs; ++j)
            plugins.push_back (configuredPlugin (options, bundle));
        settings.inputGainDb = plugins.front()->inputGainDb();
        addPreset (*plugins.front(), presetFile, outputs);
        throwIfInterrupted();

        std::optional<AlbumResult> album;
        if (settings.album)
        {
            album = batch::chooseAlbumGains (items, plugins, settings);
            settings.chosenInputGainDb = album->inputGainDb;
            settings.chosenOutputGainDb = album->outputGainDb;
        }
        const auto outcome = batch::run (items, plugins, settings, outputs);
        int finished = 0, failed = 0;
        for (const auto& r : outcome.results)
        {
            finished += r.ok;
            failed += ! r.ok;
        }
        // Interrupted, a batch keeps the files it finished (and a report of them), committed
        // together as any run's files are. An album is one programme, its gains and figures those
        // of all its files together: an interrupted album keeps nothing, as does a batch that
        // finished no file, and so does an album with a file that failed.
        const bool interrupted = outcome.interruptSignal != 0;
        if (interrupted && (album.has_value() || finished == 0))
            throw Interrupted { outcome.interruptSignal };
        if (album.has_value())
        {
            batch::refuseIncompleteAlbum (outcome.results);
            batch::measureAlbum (*album, outcome.results);
        }

        if (reportFile != juce::File())
            json_report::write (reportFile, json_report::settings (*plugins.front(), settings), outcome.results, outputs,
                                album.has_value() ? json_report::album (*album) : juce::var());
        outputs.commit (CommitSet::OnInterrupt::keepFinished);

        for (const auto& r : outcome.results)
            std::cout << summary::batchLine (r);
        if (interrupted)
        {
            std::cerr << programName << ": interrupted; kept the " << finished << " finished file(s)"
                      << (reportFile != juce::File() ? " and a report of them" : "") << "; "
                      << (int) items.size() - finished - failed << " not rendered, nothing partial left" << std::endl;
            return 128 + outcome.interruptSignal; // main then dies by the signal
        }
        std::cout << summary::batchTotal (outcome.results, jobs, outcome.wallSeconds);
        if (album.has_value())
            std::cout << summary::album (*album, settings);
        if (reportFile != juce::File())
            std::cout << "report: " << reportFile.getFullPathName() << "\n";
        if (presetFile != juce::File())
            std::cout << "preset: " << presetFile.getFullPathName() << "\n";
        return failed > 0 ? 1 : 0;
    }

    int runCommand (const RenderOptions& options)
    {
        try
        {
            if (options.list)
                return listParameters (options);
            if (options.isPresetOnly())
                return savePresetOnly (options);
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
            return 128 + i.signal; // main then dies by the signal
        }
        catch (const std::exception& e)
        {
            // Out of memory and the like: the temporaries are gone by now, as for any other failure.
            std::cerr << programName << ": error: " << e.what() << std::endl;
            return 1;
        }
    }
}

int main (int argc, char* argv[])
{
    if (const auto helperStatus = header_probe::runIfHelper (argc, argv))
        return *helperStatus;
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

    const int status = [&]
    {
        // The message thread is this one: VST3 modules are created and queried on it.
        const juce::ScopedJuceInitialiser_GUI juce;
        return runCommand (options);
    }();

    // Whatever came of the run, a signal that arrived ends the command by that signal once all is
    // cleaned up (every temporary gone, the kept files of a batch renamed into place): exiting with
    // 128 + n instead would tell a shell that the command handled it, and a loop of renders would
    // go on to the next file.
    if (const int signal = pendingInterruptSignal(); signal != 0)
        dieBySignal (signal);
    return status;
}
