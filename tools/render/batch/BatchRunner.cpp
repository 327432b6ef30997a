/*
 * Plans a batch's inputs and outputs, then renders the files over several plug-in instances. plan
 * resolves each input against the working directory and names its output in the folder. It refuses
 * two inputs that share an output under the folder's case rules, and an output that replaces any
 * input. run gives each instance a thread that takes the next file. Meanwhile the calling thread
 * dispatches messages and draws progress from per-file fractions, then gathers the results in
 * input order. An interrupt, or a failed file in an album, stops further files from starting.
 */
#include "batch/BatchRunner.h"

#include "audio/AtomicOutput.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "convert/OpenInput.h"
#include "host/HostedPlugin.h"
#include "report/ProgressDisplay.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <sched.h>
#include <thread>

namespace
{
    // Whether the folder's file system finds a file under its name in other letters' case (FAT,
    // exFAT, some network shares). A folder that does not exist yet counts as case-sensitive.
    bool folderIgnoresCase (const juce::File& folder)
    {
        // A folder that does not exist yet cannot be probed, so it is taken as case-sensitive.
        if (! folder.isDirectory())
            return false;
        const AtomicOutput probe (folder.getChildFile ("case"));
        if (! probe.temporaryFile().create().wasOk())
            return false;
        const auto& file = probe.temporaryFile();
        // On a case-insensitive file system, the upper-cased sibling name resolves to the probe
        // file itself.
        return file.getSiblingFile (file.getFileName().toUpperCase()).exists();
    }

    juce::String timeText (double seconds)
    {
        // Seconds round up and print as minutes:seconds. For example, 61.2 becomes 62 and prints
        // "1:02".
        const auto s = (int) std::ceil (seconds);
        return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
    }
}

std::vector<batch::Item> batch::plan (const juce::StringArray& inputs, const juce::File& folder, const juce::String& extension, bool force)
{
    if (folder.existsAsFile())
        throw RenderError ("--out-dir " + folder.getFullPathName() + " is a file, not a folder");

    std::vector<Item> items;
    // Output names collide as the folder's file system compares them.
    const bool ignoresCase = folderIgnoresCase (folder);
    // Lower-cased keys where case is ignored, so "A.wav" and "a.wav" collide there as they would
    // on disk.
    std::map<juce::String, juce::File> claimed; // output name (lower case where case is ignored) -> the input that claims it
    for (const auto& name : inputs)
    {
        const auto input = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        const auto output = folder.getChildFile (input.getFileNameWithoutExtension() + "." + extension);
        const auto key = ignoresCase ? output.getFileName().toLowerCase() : output.getFileName();

        if (const auto it = claimed.find (key); it != claimed.end())
            throw RenderError ("inputs " + it->second.getFullPathName() + " and " + input.getFullPathName()
                               + " would both be written to " + output.getFullPathName() + "; rename one");
        claimed[key] = input;

        if (output == input)
            throw RenderError ("output " + output.getFullPathName() + " would replace its input; choose another --out-dir");
        // Each destination is checked as it is planned, so the batch is refused before any render
        // runs.
        CommitSet::checkDestination (output, "output", force);
        items.push_back ({ input, output });
    }

    // This runs only once all outputs are known, so an output landing on a later item's input is
    // caught too.
    for (const auto& item : items)
        for (const auto& other : items)
            if (item.output == other.input)
                throw RenderError ("output " + item.output.getFullPathName() + " would replace the input of the batch"
                                   " of that name; choose another --out-dir");
    return items;
}

int batch::usableCores()
{
    // Counts the cores this process may run on, which can be fewer than the machine has. It falls
    // back to the machine's count and never returns less than 1.
    cpu_set_t cores;
    CPU_ZERO (&cores);
    if (::sched_getaffinity (0, sizeof (cores), &cores) == 0)
        return juce::jmax (1, CPU_COUNT (&cores));
    return juce::jmax (1, juce::SystemStats::getNumCpus());
}

batch::Outcome batch::run (const std::vector<Item>& items, std::vector<std::unique_ptr<HostedPlugin>>& plugins, const JobSettings& settings,
                           CommitSet& outputs)
{
    const auto count = items.size();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::vector<FileResult> results (count);
    // Atomics because worker threads write them while the message thread reads them for progress.
    std::unique_ptr<std::atomic<float>[]> done (new std::atomic<float>[count]);
    std::unique_ptr<std::atomic<bool>[]> started (new std::atomic<bool>[count]);
    for (size_t i = 0; i < count; ++i)
    {
        done[i] = 0.0f;
        started[i] = false;
    }
    std::atomic<size_t> next { 0 };
    // running counts the workers still in their loop; the message loop below stops when it reaches
    // 0.
    std::atomic<int> running { (int) plugins.size() };
    std::atomic<int> interrupted { 0 };
    std::atomic<bool> albumBroken { false }; // a file of an album failed: the others are not wanted

    auto work = [&] (HostedPlugin& plugin)
    {
        for (;;)
        {
            const auto i = next++;
            // The index is claimed before the checks, so a stopped worker just leaves its claimed
            // index unstarted.
            if (i >= count || interrupted != 0 || albumBroken)
                break;
            started[i] = true;
            auto& r = results[i];
            try
            {
                r = renderFile (plugin, *openInput (items[i].input), items[i].output, settings, outputs,
                                [&, i] (double f) { done[i] = (float) f; });
            }
            catch (const RenderError& e)
            {
                // The result is replaced by a fresh one carrying only the file names and the error
                // text.
                r = {};
                r.input = items[i].input;
                r.output = items[i].output;
                r.error = e.what();
            }
            catch (const Interrupted& e)
            {
                interrupted = e.signal;
                // The interrupted file is marked unstarted, so it is reported as not rendered
                // rather than as a result.
                started[i] = false; // nothing of it remains
                break;
            }
            catch (const std::exception& e)
            {
                r = {};
                r.input = items[i].input;
                r.output = items[i].output;
                r.error = juce::String ("unexpected failure: ") + e.what();
            }
            // In an album, one failed file stops the workers from taking any further file.
            if (settings.album && ! r.ok)
                albumBroken = true;
            // A failed file counts as finished for the progress bar.
            done[i] = 1.0f;
        }
        --running;
    };

    std::vector<std::thread> threads;
    for (auto& plugin : plugins)
        threads.emplace_back (work, std::ref (*plugin));

    // The jobs may need the message thread (the hosted plug-ins post to it): keep it turning.
    {
        ProgressDisplay progress;
        while (running > 0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            // With progress disabled the loop still dispatches; it only skips drawing.
            if (! progress.isEnabled())
                continue;
            double sum = 0.0;
            int finished = 0;
            for (size_t i = 0; i < count; ++i)
            {
                sum += done[i];
                finished += done[i] >= 1.0f;
            }
            const double fraction = sum / (double) count;
            const double elapsed = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
            juce::String line;
            line << "rendering " << finished << "/" << (int) count << " files " << ProgressDisplay::bar (fraction, 30)
                 << " " << juce::String ((int) (fraction * 100.0)).paddedLeft (' ', 3) << "%";
            // The remaining time scales elapsed time by the work left. For example, 30 s at 25%
            // gives 90 s, "1:30". It is shown only past 2%, where the estimate settles.
            if (fraction > 0.02)
                line << "  " << timeText (elapsed * (1.0 - fraction) / fraction) << " left";
            progress.show (line);
        }
    }
    for (auto& t : threads)
        t.join();

    Outcome outcome;
    outcome.interruptSignal = interrupted;
    outcome.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    for (size_t i = 0; i < count; ++i)
    {
        // Unstarted files get an entry only after an interrupt, marked notRendered. After an album
        // failure they are left out.
        if (! started[i])
        {
            // An album whose file failed is refused whole: what it left unstarted needs no entry.
            if (interrupted == 0)
                continue;
            results[i].input = items[i].input;
            results[i].output = items[i].output;
            results[i].notRendered = true;
        }
        outcome.results.push_back (std::move (results[i]));
    }
    return outcome;
}
