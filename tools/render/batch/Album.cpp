#include "batch/Album.h"

#include "audio/InputFile.h"
#include "common/RenderError.h"
#include "host/HostedPlugin.h"
#include "report/ProgressDisplay.h"
#include "search/Ceiling.h"
#include "search/PreGain.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace
{
    // Runs `job (plugin, i)` for every i below `count`, each plug-in instance on a thread of its
    // own taking the next i as it finishes one. Rethrows the first failure once all have stopped.
    void forEachFile (std::vector<std::unique_ptr<HostedPlugin>>& plugins, size_t count,
                      const std::function<void (HostedPlugin&, size_t)>& job)
    {
        std::atomic<size_t> next { 0 };
        std::exception_ptr failure;
        std::atomic<bool> failed { false };
        std::vector<std::thread> threads;
        std::mutex failureLock;
        for (auto& plugin : plugins)
            threads.emplace_back ([&, p = plugin.get()]
            {
                for (size_t i; ! failed && (i = next++) < count;)
                {
                    try
                    {
                        job (*p, i);
                    }
                    catch (...)
                    {
                        const std::lock_guard<std::mutex> lock (failureLock);
                        if (failure == nullptr)
                            failure = std::current_exception();
                        failed = true;
                    }
                }
            });
        for (auto& t : threads)
            t.join();
        if (failure != nullptr)
            std::rethrow_exception (failure);
    }
}

AlbumResult batch::chooseAlbumGains (const std::vector<Item>& items, std::vector<std::unique_ptr<HostedPlugin>>& plugins,
                                      const JobSettings& settings)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::unique_ptr<InputFile>> sources;
    for (const auto& item : items)
    {
        try
        {
            sources.push_back (InputFile::open (item.input));
        }
        catch (const RenderError& e)
        {
            throw RenderError ("the album cannot be mastered without " + item.input.getFileName() + ": " + e.what());
        }
    }

    auto search = inputGainSearch (*plugins.front(), settings);
    search.subject = "this album (all files gated together)";

    const auto scope = settings.maxTruePeakDbtp.has_value() ? LoudnessMeter::Scope::integratedAndPeak : LoudnessMeter::Scope::integratedOnly;
    std::map<std::pair<double, int>, double> outputGains; // by pre-gain and step
    std::atomic<int> passes { 0 };
    // One pre-gain for the whole album, as one input gain: the files keep their balance.
    auto pass = [&] (double preGainDb, int step, std::optional<double>* inputLufs)
    {
        const size_t count = sources.size();
        std::vector<std::unique_ptr<LoudnessMeter>> outputs (count), inputs (count);
        forEachFile (plugins, count, [&] (HostedPlugin& plugin, size_t i)
        {
            const auto rate = sources[i]->sampleRate();
            outputs[i] = std::make_unique<LoudnessMeter> (settings.outputRate (rate), scope);
            if (inputLufs != nullptr)
                inputs[i] = std::make_unique<LoudnessMeter> (rate, LoudnessMeter::Scope::integratedOnly, sources[i]->numChannels());
            measuringRender (plugin, *sources[i], settings, preGainDb, search.gainAt (step), *outputs[i], inputs[i].get(), {});
        });
        ++passes;

        std::vector<const LoudnessMeter*> outs, ins;
        for (size_t i = 0; i < count; ++i)
        {
            outs.push_back (outputs[i].get());
            if (inputs[i] != nullptr)
                ins.push_back (inputs[i].get());
        }
        if (inputLufs != nullptr)
            *inputLufs = LoudnessMeter::integratedTogether (ins);

        // No file over the ceiling: the loudest one's true peak sets the shared output gain.
        std::optional<double> truePeak;
        for (const auto& m : outputs)
            if (const auto tp = m->stats().truePeakDbtp; tp.has_value())
                truePeak = juce::jmax (truePeak.value_or (*tp), *tp);
        const double outputGain = settings.maxTruePeakDbtp.has_value() ? ceiling::outputGainDb (truePeak, *settings.maxTruePeakDbtp, settings.format) : 0.0;
        outputGains[{ preGainDb, step }] = outputGain;
        const auto together = LoudnessMeter::integratedTogether (outs);
        return together.has_value() ? std::optional<double> (*together + outputGain) : std::nullopt;
    };

    // The search runs beside the message thread, which the plug-ins need for their activation.
    AlbumResult album;
    std::exception_ptr failure;
    std::atomic<bool> done { false };
    std::thread searcher ([&]
    {
        try
        {
            const auto chosen = pre_gain::search (search, pass);
            album.preGainDb = chosen.preGainDb;
            album.inputGainDb = search.gainAt (chosen.found.step);
            album.outputGainDb = outputGains[{ chosen.preGainDb, chosen.found.step }];
            album.renders = chosen.found.renders;
            album.searchRenders = chosen.found.renders * (int) sources.size();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        done = true;
    });
    {
        ProgressDisplay progress;
        while (! done)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            progress.show ("album: choosing the gains, pass " + juce::String (passes.load() + 1) + " over "
                           + juce::String ((int) items.size()) + " files");
        }
    }
    searcher.join();
    if (failure != nullptr)
        std::rethrow_exception (failure);
    album.searchWallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    return album;
}

void batch::refuseIncompleteAlbum (const std::vector<FileResult>& results)
{
    for (const auto& r : results)
        if (! r.ok)
            throw RenderError ("album: " + r.input.getFileName() + " failed in the final render (" + r.error
                               + "); an album is one programme, so nothing was written");
}

void batch::measureAlbum (AlbumResult& album, const std::vector<FileResult>& results)
{
    std::vector<const LoudnessMeter*> meters;
    for (const auto& r : results)
        if (r.ok && r.outputMeter != nullptr)
        {
            meters.push_back (r.outputMeter.get());
            if (const auto tp = r.outputLoudness.truePeakDbtp; tp.has_value())
                album.truePeakDbtp = juce::jmax (album.truePeakDbtp.value_or (*tp), *tp);
        }
    album.integratedLufs = LoudnessMeter::integratedTogether (meters);
    ++album.renders;
}
