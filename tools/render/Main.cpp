// sorvandilumetrix-render: renders audio files offline through the sorvandilumetrix VST3 bundle,
// loaded as a DAW loads it.
#include "audio/AtomicOutput.h"
#include "batch/Album.h"
#include "batch/BatchRunner.h"
#include "cli/CommandLine.h"
#include "cli/PresetListing.h"
#include "cli/RunPlan.h"
#include "common/Interrupt.h"
#include "common/StandardStream.h"
#include "delivery/TagFiles.h"
#include "engine/RenderJob.h"
#include "host/HostedPlugin.h"
#include "report/CheckSummary.h"
#include "report/CsvReport.h"
#include "report/JsonReport.h"
#include "report/ProgressDisplay.h"
#include "report/Summary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <iostream>

namespace
{
    const char* const programName = "sorvandilumetrix-render";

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

    void addPreset (HostedPlugin& plugin, const juce::File& presetFile, CommitSet& outputs)
    {
        if (presetFile == juce::File())
            return;
        const auto data = plugin.presetData();
        AtomicOutput preset (presetFile);
        preset.write (data.getData(), data.getSize());
        outputs.add (std::move (preset));
    }

    int savePresetOnly (const RenderOptions& options)
    {
        CommitSet outputs (options.force);
        const auto plan = planPresetOnly (options);
        const auto plugin = configuredPlugin (options, HostedPlugin::locateBundle (options.pluginPath));
        addPreset (*plugin, plan.presetFile, outputs);
        outputs.commit();
        std::cout << "preset " << plan.presetFile.getFullPathName() << ": " << plugin->settingsSummary() << "\n";
        return 0;
    }

    int renderOne (const RenderOptions& options)
    {
        // Every destination is checked before the plug-in loads, and nothing appears before all is
        // done; a damaged input that still has audio is said so at once.
        CommitSet outputs (options.force);
        const auto checkedInput = openSingleInput (options);
        for (const auto& warning : checkedInput->warnings())
            std::cerr << programName << ": warning: " << warning << std::endl;
        auto plan = planSingleRender (options);
        auto& settings = plan.settings;
        const auto& outputFile = plan.output;
        const auto& reportFile = plan.reportFile;
        const auto& presetFile = plan.presetFile;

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

        // What the output could not carry (the input's own warnings were said above).
        for (int w = checkedInput->warnings().size(); w < result.warnings.size(); ++w)
            std::cerr << programName << ": warning: " << result.warnings[w] << std::endl;
        if (reportFile != juce::File())
            json_report::write (reportFile, json_report::settings (*plugin, settings), { result }, outputs);
        if (plan.csvFile != juce::File())
            csv_report::write (plan.csvFile, csv_report::renderText ({ result }), outputs);
        outputs.commit();

        std::cout << summary::singleRender (result, settings, plugin->settingsSummary());
        if (reportFile != juce::File())
            std::cout << "  report     " << reportFile.getFullPathName() << "\n";
        if (presetFile != juce::File())
            std::cout << "  preset     " << presetFile.getFullPathName() << "\n";
        if (plan.csvFile != juce::File())
            std::cout << "  table      " << plan.csvFile.getFullPathName() << "\n";
        return 0;
    }

    int renderBatch (const RenderOptions& options)
    {
        CommitSet outputs (options.force);
        auto plan = planBatch (options, outputs);
        auto& settings = plan.settings;
        const auto& items = plan.items;
        const auto& reportFile = plan.reportFile;
        const auto& presetFile = plan.presetFile;
        const int jobs = plan.jobs;
        const auto bundle = HostedPlugin::locateBundle (options.pluginPath);
        std::vector<std::unique_ptr<HostedPlugin>> plugins;
        for (int j = 0; j < jobs; ++j)
            plugins.push_back (configuredPlugin (options, bundle));
        settings.inputGainDb = plugins.front()->inputGainDb();
        addPreset (*plugins.front(), presetFile, outputs);
        throwIfInterrupted();

        std::optional<AlbumResult> album;
        batch::Outcome outcome;
        if (settings.album)
        {
            auto rendered = batch::renderAlbum (items, plugins, settings, outputs, options.force);
            outcome = std::move (rendered.outcome);
            album = rendered.album;
        }
        else
            outcome = batch::run (items, plugins, settings, outputs);
        int finished = 0, failed = 0;
        for (const auto& r : outcome.results)
        {
            finished += r.ok;
            failed += ! r.ok && ! r.notRendered;
        }
        // Interrupted, a batch keeps the files it finished (and a report of them), committed
        // together as any run's files are. An album is one programme, its gains and figures those
        // of all its files together: an interrupted album keeps nothing, as does a batch that
        // finished no file, and so does an album with a file that failed.
        const bool interrupted = outcome.interruptSignal != 0;
        if (interrupted && (album.has_value() || finished == 0))
            throw Interrupted { outcome.interruptSignal };
        if (album.has_value() && settings.replayGain)
            batch::tagAlbum (*album, outcome.results, settings, outputs);

        if (reportFile != juce::File())
            json_report::write (reportFile, json_report::settings (*plugins.front(), settings), outcome.results, outputs,
                                album.has_value() ? json_report::album (*album) : juce::var(), outcome.interruptSignal);
        if (plan.csvFile != juce::File())
            csv_report::write (plan.csvFile, csv_report::renderText (outcome.results, album), outputs);
        outputs.commit (CommitSet::OnInterrupt::keepFinished);

        for (const auto& r : outcome.results)
            std::cout << summary::batchLine (r);
        if (interrupted)
        {
            std::cerr << programName << ": interrupted; kept the " << finished << " finished file(s)"
                      << (reportFile != juce::File() || plan.csvFile != juce::File() ? " and a report of them" : "") << "; "
                      << (int) items.size() - finished - failed << " not rendered, nothing partial left" << std::endl;
            return 128 + outcome.interruptSignal; // main then dies by the signal
        }
        std::cout << summary::batchTotal (outcome.results, jobs, outcome.wallSeconds, album.has_value() ? &*album : nullptr);
        if (album.has_value())
            std::cout << summary::album (*album, settings);
        if (reportFile != juce::File())
            std::cout << "report: " << reportFile.getFullPathName() << "\n";
        if (presetFile != juce::File())
            std::cout << "preset: " << presetFile.getFullPathName() << "\n";
        if (plan.csvFile != juce::File())
            std::cout << "table: " << plan.csvFile.getFullPathName() << "\n";
        return failed > 0 ? 1 : 0;
    }

    int printPresets (const RenderOptions&)
    {
        const auto listing = listPresets();
        std::cout << listing.text;
        for (const auto& problem : listing.problems)
            std::cerr << programName << ": " << problem << std::endl;
        return listing.problems.isEmpty() ? 0 : 1;
    }

    // Measures the files and holds them to the limits: a verdict per file as soon as it and those
    // before it are known, the reports asked for, nothing else written.
    int checkFiles (const RenderOptions& options)
    {
        CommitSet outputs (options.force);
        const auto plan = planCheck (options);
        const auto results = quality_check::checkFiles (plan.inputs, plan.limits, plan.jobs,
                                                        [] (const CheckResult& r) { std::cout << check_summary::line (r) << std::flush; });
        if (plan.reportFile != juce::File())
            json_report::writeCheck (plan.reportFile, plan.limits, results, outputs);
        if (plan.csvFile != juce::File())
            csv_report::write (plan.csvFile, csv_report::checkText (results), outputs);
        outputs.commit();

        std::cout << check_summary::total (results, plan.limits);
        if (plan.reportFile != juce::File())
            std::cout << "report: " << plan.reportFile.getFullPathName() << "\n";
        if (plan.csvFile != juce::File())
            std::cout << "table: " << plan.csvFile.getFullPathName() << "\n";
        const bool allPassed = std::all_of (results.begin(), results.end(), [] (const CheckResult& r) { return r.passed(); });
        return allPassed ? 0 : 1;
    }

    // --tag: every file that can be tagged is replaced by its tagged copy at once, at the end.
    int tagFiles (const RenderOptions& options)
    {
        CommitSet outputs (true); // replacing the files is what was asked
        std::vector<juce::File> files;
        for (const auto& name : options.inputs)
            files.push_back (fileFromArgument (name));
        const auto outcomes = tag_files::tag (files, options.album, outputs);
        outputs.commit();
        bool allTagged = true;
        for (const auto& o : outcomes)
        {
            if (! o.ok)
            {
                std::cerr << programName << ": " << o.file.getFullPathName() << ": " << o.error << std::endl;
                allTagged = false;
                continue;
            }
            juce::StringArray written;
            for (const auto& [name, value] : o.tags)
                written.add (name + "=" + value);
            std::cout << "tagged " << o.file.getFullPathName() << ": " << written.joinIntoString (", ") << "\n";
        }
        return allTagged ? 0 : 1;
    }

    // Runs a command that reads or writes files, with the plug-in's message thread where it needs
    // one: every failure becomes a message and exit 1 (an interrupt, 128 + its signal).
    int runCommand (int (*command) (const RenderOptions&), const RenderOptions& options)
    {
        try
        {
            // The message thread is this one: VST3 modules are created and queried on it.
            const juce::ScopedJuceInitialiser_GUI juce;
            return command (options);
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
        catch (const BrokenPipe&)
        {
            dieBySignal (SIGPIPE); // everything is cleaned up by now
        }
        catch (const UsageError&)
        {
            throw; // a terminal where - meets stdin or stdout: exit 2, as for the command line
        }
        catch (const std::exception& e)
        {
            // Out of memory and the like: the temporaries are gone by now, as for any other failure.
            std::cerr << programName << ": error: " << e.what() << std::endl;
            return 1;
        }
    }

    int dispatch (const RenderOptions& options)
    {
        using Mode = RenderOptions::Mode;
        switch (options.mode())
        {
            case Mode::help:
                std::cout << usageText();
                return 0;
            case Mode::version:
                std::cout << programName << " " << SORV_RENDER_VERSION << std::endl;
                return 0;
            case Mode::listParameters: return runCommand (listParameters, options);
            case Mode::listPresets:    return runCommand (printPresets, options);
            case Mode::check:          return runCommand (checkFiles, options);
            case Mode::tag:            return runCommand (tagFiles, options);
            case Mode::savePresetOnly: return runCommand (savePresetOnly, options);
            case Mode::single:         return runCommand (renderOne, options);
            case Mode::batch:          return runCommand (renderBatch, options);
        }
        jassertfalse;
        return 1;
    }
}

int main (int argc, char* argv[])
{
    standard_stream::openMissingDescriptors();
    installInterruptHandlers();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto status = [&]
    {
        try
        {
            return dispatch (parseCommandLine (args));
        }
        catch (const UsageError& e)
        {
            std::cerr << programName << ": " << e.what() << " (see --help)" << std::endl;
            return 2;
        }
    }();

    // Whatever came of the run, a signal that arrived ends the command by that signal once all is
    // cleaned up (every temporary gone, the kept files of a batch renamed into place): exiting with
    // 128 + n instead would tell a shell that the command handled it, and a loop of renders would
    // go on to the next file.
    if (const int signal = pendingInterruptSignal(); signal != 0)
        dieBySignal (signal);
    return status;
}
