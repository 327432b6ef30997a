/*
 * Chooses one pre-gain, input gain and output gain for a whole album, and renders every file at
 * them. forEachFile spreads per-file jobs over the plug-in instances. AlbumGains keeps the opened
 * inputs and a cache of measured passes keyed by pre-gain and Input Gain step, so later choices
 * render only new points. choose runs the search on a worker thread while the calling thread
 * dispatches messages; where the ceiling must hold after lossy decoding, it repeats the choice
 * under a lowered ceiling. renderAlbum renders at the chosen gains, moves the master target by any
 * decoded miss for a few rounds, and commits only the accepted round.
 */
#include "batch/Album.h"

#include "audio/AtomicOutput.h"
#include "common/RenderError.h"
#include "convert/OpenInput.h"
#include "host/HostedPlugin.h"
#include "model/LossyCodec.h"
#include "report/ProgressDisplay.h"
#include "search/Ceiling.h"
#include "search/DecodedCeiling.h"
#include "search/PreGain.h"
#include "search/TargetSearch.h"
#include "tags/OutputTags.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace
{
    // How often a lossy album's master may aim anew at its target.
    constexpr int maximumAlbumAims = 3;

    // Runs `job (plugin, i)` for every i below `count`, each plug-in instance on a thread of its
    // own taking the next i as it finishes one. Rethrows the first failure once all have stopped.
    void forEachFile (std::vector<std::unique_ptr<HostedPlugin>>& plugins, size_t count,
                      const std::function<void (HostedPlugin&, size_t)>& job)
    {
        // Each thread claims an index with next++, so no file is given to two instances.
        std::atomic<size_t> next { 0 };
        std::exception_ptr failure;
        // Once any job throws, no thread starts another file. Jobs already running finish first.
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
                        // Two jobs may throw at once. The lock keeps the first exception and drops
                        // the rest.
                        const std::lock_guard<std::mutex> lock (failureLock);
                        if (failure == nullptr)
                            failure = std::current_exception();
                        failed = true;
                    }
                }
            });
        // Every thread is joined before rethrowing, because the lambdas capture this function's
        // locals by reference.
        for (auto& t : threads)
            t.join();
        if (failure != nullptr)
            std::rethrow_exception (failure);
    }
}

// Each pass renders every file at one input gain. What it measured is kept, so that a search
// again (under a lower ceiling the codecs need, or for a moved master target) renders only the
// gains it has not seen.
struct batch::AlbumGains::State
{
    // items, plugins and settings are held by reference and must outlive the AlbumGains object.
    const std::vector<Item>& items;
    std::vector<std::unique_ptr<HostedPlugin>>& plugins;
    const JobSettings& settings;
    std::vector<std::unique_ptr<AudioInput>> sources;

    struct Measured
    {
        // together is the integrated loudness of all outputs gated as one programme. truePeak is
        // the loudest file's true peak, or empty when peaks were not metered.
        std::optional<double> together, truePeak; // before the output gain
    };
    using Point = std::pair<double, int>; // a pre-gain and an Input Gain step
    // Cache of passes by (pre-gain, step). It persists across choose calls, so a search under a
    // lowered ceiling or a moved target reuses earlier passes.
    std::map<Point, Measured> measured;
    std::optional<double> inputLufs;
    // The input loudness does not depend on the gains, so only the first pass meters it.
    bool inputMeasured = false;
    // Atomic because the message thread reads it for the progress line while the searcher
    // increments it. It counts passes over all choose calls.
    std::atomic<int> passes { 0 };
    // Summed over every choose call and reported as the search's total wall time.
    double wallSeconds = 0.0;
};

batch::AlbumGains::AlbumGains (const std::vector<Item>& items, std::vector<std::unique_ptr<HostedPlugin>>& plugins,
                               const JobSettings& settings)
    : state (new State { items, plugins, settings, {}, {}, {}, false, { 0 }, 0.0 })
{
    for (const auto& item : items)
    {
        try
        {
            // A file that cannot be opened stops the album before any rendering.
            state->sources.push_back (openInput (item.input));
        }
        catch (const RenderError& e)
        {
            throw RenderError ("the album cannot be mastered without " + item.input.getFileName() + ": " + e.what());
        }
    }
}

batch::AlbumGains::~AlbumGains() = default;

AlbumResult batch::AlbumGains::choose (std::optional<double> masterTargetLufs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto& items = state->items;
    auto& plugins = state->plugins;
    const auto& settings = state->settings;
    auto& sources = state->sources;
    using Measured = State::Measured;
    using Point = State::Point;
    auto& measured = state->measured;
    auto& inputLufs = state->inputLufs;
    auto& inputMeasured = state->inputMeasured;
    auto& passes = state->passes;

    // True peaks are metered only when a ceiling is set; otherwise every Measured has an empty
    // truePeak.
    const auto scope = settings.maxTruePeakDbtp.has_value() ? LoudnessMeter::Scope::integratedAndPeak : LoudnessMeter::Scope::integratedOnly;
    // One pre-gain for the whole album, as one input gain: the files keep their balance.
    auto measure = [&] (double preGainDb, double gainDb)
    {
        const size_t count = sources.size();
        const bool withInput = ! inputMeasured;
        std::vector<std::unique_ptr<LoudnessMeter>> outputs (count), inputs (count);
        forEachFile (plugins, count, [&] (HostedPlugin& plugin, size_t i)
        {
            const auto rate = sources[i]->sampleRate();
            // The output meter runs at the output rate derived from each file's own rate, so
            // mixed-rate albums are gated correctly.
            outputs[i] = std::make_unique<LoudnessMeter> (settings.outputRate (rate), scope, sources[i]->numChannels());
            if (withInput)
                inputs[i] = std::make_unique<LoudnessMeter> (rate, LoudnessMeter::Scope::integratedOnly, sources[i]->numChannels());
            measuringRender (plugin, *sources[i], settings, preGainDb, gainDb, *outputs[i], inputs[i].get(), {});
        });
        ++passes;

        std::vector<const LoudnessMeter*> outs, ins;
        for (size_t i = 0; i < count; ++i)
        {
            outs.push_back (outputs[i].get());
            if (inputs[i] != nullptr)
                ins.push_back (inputs[i].get());
        }
        if (withInput)
        {
            inputLufs = LoudnessMeter::integratedTogether (ins);
            inputMeasured = true;
        }
        // No file over the ceiling: the loudest one's true peak sets the shared output gain.
        Measured m { LoudnessMeter::integratedTogether (outs), std::nullopt };
        // Starting from the first peak seen keeps the maximum. For example, file peaks of -1.2 and
        // -0.4 dBTP leave -0.4.
        for (const auto& meter : outputs)
            if (const auto tp = meter->stats().truePeakDbtp; tp.has_value())
                m.truePeak = juce::jmax (m.truePeak.value_or (*tp), *tp);
        return m;
    };

    auto choose = [&] (std::optional<double> ceilingDbtp, const juce::String& ceilingText)
    {
        // The search is configured from the first instance only; every instance hosts the same
        // plug-in with the same settings.
        auto search = inputGainSearch (*plugins.front(), settings);
        search.subject = "this album (all files gated together)";
        if (masterTargetLufs.has_value())
            search.targetLufs = *masterTargetLufs;
        search.ceilingDbtp = ceilingDbtp;
        search.ceilingText = ceilingText;
        std::map<Point, double> outputGains;
        // The search asks for loudness at a (pre-gain, step) point. Cached points cost no render.
        const auto found = pre_gain::search (search, [&] (double preGainDb, int step, std::optional<double>* askedInputLufs)
        {
            const Point at { preGainDb, step };
            auto known = measured.find (at);
            if (known == measured.end())
                known = measured.emplace (at, measure (preGainDb, search.gainAt (step))).first;
            if (askedInputLufs != nullptr)
                *askedInputLufs = inputLufs;
            // Without a ceiling the output gain is 0; with one, ceiling::outputGainDb derives it
            // from the album's loudest true peak.
            const double outputGain = ceilingDbtp.has_value() ? ceiling::outputGainDb (known->second.truePeak, *ceilingDbtp, settings.format) : 0.0;
            // The output gain is recorded for every point asked, so the found point's gain can be
            // read back once the search returns.
            outputGains[at] = outputGain;
            const auto& together = known->second.together;
            // The returned loudness includes the output gain. For example, together -16.0 with
            // output gain -1.5 gives -17.5 LUFS.
            return together.has_value() ? std::optional<double> (*together + outputGain) : std::nullopt;
        });
        AlbumResult chosen;
        chosen.preGainDb = found.preGainDb;
        chosen.inputGainDb = search.gainAt (found.found.step);
        chosen.outputGainDb = outputGains[{ found.preGainDb, found.found.step }];
        return chosen;
    };

    // Where the ceiling holds on the decoded streams too: every file through every codec at the
    // album's gains, and the gains chosen again under a lowered ceiling (see DecodedCeiling).
    auto chooseUnderDecodedCeiling = [&]
    {
        // When the ceiling need not hold on decoded streams, a single choice at the stated ceiling
        // is enough.
        std::optional<double> ceilingDbtp = settings.maxTruePeakDbtp;
        if (! ceilingHoldsOnDecoded (settings))
            return choose (ceilingDbtp, {});
        DecodedCeiling decoded (*ceilingDbtp);
        std::optional<AlbumResult> best;
        juce::String overStream; // the loudest decode of the try nearest the ceiling from over it, and its file
        int tries = 0;
        do
        {
            // Each try aims under the ceiling by what DecodedCeiling has learnt. For example, a
            // -1.0 dBTP ceiling with 0.3 of lowering aims at -1.3.
            const double lowered = *ceilingDbtp - decoded.lowering();
            AlbumResult chosen;
            try
            {
                chosen = choose (lowered, decoded.lowering() > 0.0 ? "the master's ceiling lowered to " + juce::String (lowered, 1) + " dBTP so that "
                                                                         + overStream + " stays under " + juce::String (*ceilingDbtp, 1) + " dBTP"
                                                                   : juce::String());
            }
            catch (const RenderError& e)
            {
                // The first try runs at the unlowered ceiling, so its failure is rethrown as it
                // is. Later failures also name the decoded stream that forced the lowering.
                if (tries == 0)
                    throw;
                throw RenderError ("album: " + overStream + " stays over the true-peak ceiling of " + juce::String (*ceilingDbtp, 1) + " dBTP ("
                                   + juce::String (decoded.lowestOver().value_or (0.0), 2) + " dBTP at best after " + juce::String (tries)
                                   + " tries of the album's gains), and " + e.what());
            }
            std::vector<std::optional<double>> peaks (sources.size());
            std::vector<juce::String> streams (sources.size());
            // Renders every file through the codecs at the chosen gains. Each file's peak, and a
            // stream description for messages, are written into its own slot.
            forEachFile (plugins, sources.size(), [&] (HostedPlugin& plugin, size_t i)
            {
                peaks[i] = decodedPeakRender (plugin, *sources[i], settings, chosen.preGainDb, chosen.inputGainDb, chosen.outputGainDb, &streams[i]);
            });
            ++passes;
            ++tries;
            std::optional<double> loudest;
            juce::String loudestStream;
            // The loudest decoded peak across files is taken; the -HUGE_VAL start lets the first
            // present peak win.
            for (size_t i = 0; i < peaks.size(); ++i)
                if (peaks[i].has_value() && *peaks[i] > loudest.value_or (-HUGE_VAL))
                {
                    loudest = peaks[i];
                    loudestStream = streams[i] + " of " + items[i].input.getFileName();
                }
            // lowestOver still holds the earlier tries here, so this picks the over-ceiling try
            // nearest the ceiling so far to name in messages.
            if (loudest.has_value() && *loudest > *ceilingDbtp && *loudest <= decoded.lowestOver().value_or (HUGE_VAL))
                overStream = loudestStream;
            // record judges this try's loudest decode. When it returns true, these gains become
            // the best so far.
            if (decoded.record (loudest))
                best = chosen;
        } while (! decoded.done());
        if (! best.has_value())
            throw RenderError ("album: " + overStream + " stays over the true-peak ceiling of " + juce::String (*ceilingDbtp, 1)
                               + " dBTP: " + juce::String (decoded.lowestOver().value_or (0.0), 2) + " dBTP at best after "
                               + juce::String (tries) + " tries of the album's gains");
        return *best;
    };

    // The search runs beside the message thread, which the plug-ins need for their activation.
    AlbumResult album;
    std::exception_ptr failure;
    std::atomic<bool> done { false };
    // The search runs on its own thread so that this thread can keep dispatching messages for the
    // plug-ins' activation.
    std::thread searcher ([&]
    {
        try
        {
            album = chooseUnderDecodedCeiling();
            album.renders = passes;
            // Each pass renders every file once, so the renders of the search are passes times
            // files.
            album.searchRenders = passes * (int) sources.size();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        // done is set only after album or failure is written, and the join below orders those
        // writes before they are read.
        done = true;
    });
    {
        ProgressDisplay progress;
        while (! done)
        {
            // Dispatches for 50 ms between progress updates, so plug-in messages are handled while
            // the search waits.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            progress.show ("album: choosing the gains, pass " + juce::String (passes.load() + 1) + " over "
                           + juce::String ((int) items.size()) + " files");
        }
    }
    searcher.join();
    if (failure != nullptr)
        std::rethrow_exception (failure);
    // The time accumulates across calls, so the reported search time covers every round's choices.
    state->wallSeconds += (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    album.searchWallSeconds = state->wallSeconds;
    return album;
}

batch::AlbumOutcome batch::renderAlbum (const std::vector<Item>& items, std::vector<std::unique_ptr<HostedPlugin>>& plugins,
                                        JobSettings& settings, CommitSet& outputs, bool force)
{
    // Created once, outside the rounds, so later rounds reuse its open inputs and cached passes.
    AlbumGains gains (items, plugins, settings);
    // The codec moves the loudness a little, and smoothly in the gain, so the master's target
    // moves by what the decodes missed by: one move mostly lands.
    const bool targetDecoded = settings.targetLufs.has_value() && settings.format.isLossy();
    const double toleranceLu = TargetSearch().toleranceLu;
    std::optional<double> masterTarget = settings.targetLufs;
    int finalRenders = 0;
    for (int round = 0;; ++round)
    {
        auto album = gains.choose (masterTarget);
        settings.chosenPreGainDb = album.preGainDb;
        settings.chosenInputGainDb = album.inputGainDb;
        settings.chosenOutputGainDb = album.outputGainDb;
        // Each round's files wait apart, so that only the last round's can be committed.
        CommitSet roundOutputs (force);
        auto outcome = run (items, plugins, settings, roundOutputs);
        ++finalRenders;
        // An interrupted round returns at once, and nothing of it is committed.
        if (outcome.interruptSignal != 0)
            return { std::move (outcome), album };
        refuseIncompleteAlbum (outcome.results);
        measureAlbum (album, outcome.results);
        // album.renders already holds all search passes plus this round's final render from
        // measureAlbum, so only the earlier rounds' final renders are added.
        album.renders += finalRenders - 1;
        // For example, decodes at -13.6 LUFS against a -14.0 target give a miss of 0.4, and the
        // master then aims at -14.4.
        const double miss = album.integratedLufs.has_value() && targetDecoded ? *album.integratedLufs - *settings.targetLufs : 0.0;
        // A miss within half the tolerance is accepted at once.
        if (std::abs (miss) > 0.5 * toleranceLu)
        {
            // Rounds 0 to 2 may move the target, so at most four final renders run.
            if (round < maximumAlbumAims)
            {
                *masterTarget -= miss;
                continue;
            }
            // After the last aim, a miss between half and the full tolerance is still accepted;
            // only a larger miss is refused.
            if (std::abs (miss) > toleranceLu)
                throw RenderError ("album: the " + lossy_codec::describe (settings.format.codecSetting()) + " decodes land at "
                                   + juce::String (*album.integratedLufs, 2) + " LUFS (all files gated together), "
                                   + juce::String (std::abs (miss), 2) + " LU from the target of " + juce::String (*settings.targetLufs, 1)
                                   + " LUFS (more than " + juce::String (toleranceLu, 1) + " LU), after " + juce::String (finalRenders)
                                   + " renders of the album, the last with its master aimed at " + juce::String (*masterTarget, 2)
                                   + " LUFS; nothing was written");
        }
        // Only the accepted round's files are handed over for commit.
        outputs.add (std::move (roundOutputs));
        return { std::move (outcome), album };
    }
}

void batch::refuseIncompleteAlbum (const std::vector<FileResult>& results)
{
    // The first failed file is named. Its error stops the album, so its other files are dropped
    // with it.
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
    // The files are gated together as one programme, not averaged per file.
    album.integratedLufs = LoudnessMeter::integratedTogether (meters);
    // The final render counts here, on top of the search passes.
    ++album.renders;
}

void batch::tagAlbum (const AlbumResult& album, const std::vector<FileResult>& results, const JobSettings& settings, CommitSet& outputs)
{
    // pendingTemporary returns an empty File for an output not waiting in outputs; such files are
    // skipped.
    for (const auto& r : results)
        if (r.ok)
            if (const auto temporary = outputs.pendingTemporary (r.output); temporary != juce::File())
                output_tags::writeLoudness (temporary, settings.format.container,
                                            { r.outputLoudness.integratedLufs, r.outputLoudness.truePeakDbtp, album.integratedLufs, album.truePeakDbtp });
}
