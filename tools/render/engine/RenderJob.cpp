#include "engine/RenderJob.h"

#include "audio/AtomicOutput.h"
#include "audio/AudioInput.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "convert/CodecFit.h"
#include "convert/CodecRoundTrip.h"
#include "convert/RateConverter.h"
#include "engine/FinalRender.h"
#include "engine/MasterRecording.h"
#include "engine/ReadAhead.h"
#include "engine/OutputStage.h"
#include "host/HostedPlugin.h"
#include "measure/MeterThread.h"
#include "report/WaveformPlot.h"
#include "search/Ceiling.h"
#include "search/DecodedCeiling.h"
#include "search/GainAim.h"
#include "search/PreGain.h"
#include "tags/OutputTags.h"
#include "taps/TapThread.h"

#include <cmath>
#include <deque>
#include <map>

namespace
{
    // The share of a file's progress that the renders before the final one take: a search needs
    // about eight, the ceiling alone one.
    double measuringShare (const JobSettings& settings)
    {
        if (settings.chosenOutputGainDb.has_value())
            return 0.0;
        if (settings.targetLufs.has_value())
            return 1.0 / 3.0; // one render that writes nothing, then mostly one or two that could be the file
        return settings.maxTruePeakDbtp.has_value() ? 0.5 : 0.0;
    }

    // A ceiling lowered for a codec, as a refusal names it.
    juce::String loweredCeilingText (double loweredDbtp, const juce::String& stream, double ceilingDbtp)
    {
        return "the master's ceiling lowered to " + juce::String (loweredDbtp, 1) + " dBTP so that "
             + (stream.isNotEmpty() ? stream : juce::String ("every decoded stream")) + " stays under " + juce::String (ceilingDbtp, 1) + " dBTP";
    }

    // Renders aimed by the masters read (and files aimed that missed) before the range is
    // searched instead.
    constexpr int maximumAimedRenders = 5;

    // The input measured on its own before any render, as a two-pass normaliser's first pass: the
    // first render can then go where the source's figures say the target lies.
    void measureInput (AudioInput& input, LoudnessMeter& meter, const std::function<void (double)>& progress)
    {
        constexpr int blockSize = 4096;
        input.rewind();
        ReadAhead reader (input, blockSize);
        MeterFeed feed (meter, MeterSide::input);
        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto length = (double) juce::jmax ((juce::int64) 1, input.lengthInFrames());
        for (juce::int64 position = 0;;)
        {
            throwIfInterrupted();
            const int n = reader.read (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
            if (n > 0)
            {
                const AlignedBlock block { { buffer.getReadPointer (0), buffer.getReadPointer (1) },
                                           { buffer.getReadPointer (0), buffer.getReadPointer (1) }, position, n };
                feed.process (block);
                position += n;
            }
            if (progress)
                progress (juce::jmin (1.0, (double) position / length));
            if (n < blockSize)
                break;
        }
        feed.finish();
    }

    // How often a lossy output's master may aim anew at its target under one ceiling: the
    // codec's change to the loudness varies little with the gain, so one move mostly lands.
    constexpr int maximumAims = 3;

    struct Chosen
    {
        double preGainDb = 0.0, inputGainDb = 0.0, outputGainDb = 0.0;
    };

    float linearGain (double db)
    {
        return juce::exactlyEqual (db, 0.0) ? 1.0f : (float) std::pow (10.0, db / 20.0);
    }

    // The gains of one file, chosen by renders that write nothing. Their measurements are kept,
    // so that a choice again under a lower ceiling (one the codecs need) renders only the input
    // gains it has not seen: the output gain follows from a render's true peak and the ceiling.
    class GainChoice
    {
    public:
        GainChoice (HostedPlugin& p, AudioInput& i, const JobSettings& s, const std::function<void (double)>& progress)
            : plugin (p), input (i), settings (s), report (progress) {}

        // `targetLufs`: what the master aims at, the settings' target moved by what the codec
        // of a lossy output does to the loudness.
        // `ceilingText`: how a refusal names a ceiling lowered for a codec.
        Chosen choose (std::optional<double> ceilingDbtp, std::optional<double> targetLufs, const juce::String& ceilingText = {})
        {
            if (targetLufs.has_value())
                return search (ceilingDbtp, *targetLufs, ceilingText);
            if (! ceilingDbtp.has_value())
                return { 0.0, settings.inputGainDb, 0.0 };
            if (! peakAtSettings.has_value())
            {
                LoudnessMeter peak (settings.outputRate (input.sampleRate()), LoudnessMeter::Scope::peakOnly, input.numChannels());
                inputMeter = std::make_unique<LoudnessMeter> (input.sampleRate(), LoudnessMeter::Scope::everything, input.numChannels());
                auto record = MasterRecording::create (input.lengthInFrames());
                measuringRender (plugin, input, settings, 0.0, settings.inputGainDb, peak, inputMeter.get(), [&] (double f)
                {
                    if (report)
                        report (measuringShare (settings) * f);
                }, record.get());
                ++renders;
                peakAtSettings = peak.stats().truePeakDbtp;
                keep (0.0, plugin.inputGainDb(), std::move (record));
            }
            return { 0.0, settings.inputGainDb, ceiling::outputGainDb (*peakAtSettings, *ceilingDbtp, settings.format) };
        }

        std::unique_ptr<LoudnessMeter> inputMeter; // measured on its own, or by the first render
        int renders = 0;
        bool deliveredShort = false; // the last choice: a target out of reach, delivered within the tolerance

        // A master before the output gain.
        struct Measured
        {
            std::optional<double> integratedLufs, truePeakDbtp;
        };

        // A render that writes nothing at a pre-gain and an Input Gain step (once for each).
        const Measured& measure (double preGainDb, int step)
        {
            const Point at { preGainDb, step };
            auto known = measured.find (at);
            if (known != measured.end())
                return known->second;
            const auto scope = settings.maxTruePeakDbtp.has_value() ? LoudnessMeter::Scope::integratedAndPeak
                                                                    : LoudnessMeter::Scope::integratedOnly;
            // The output as it will be written: at the output's rate.
            LoudnessMeter out (settings.outputRate (input.sampleRate()), scope, input.numChannels());
            // The input is measured once, in full, by the first render where not before it.
            const bool measureInput = inputMeter == nullptr;
            if (measureInput)
                inputMeter = std::make_unique<LoudnessMeter> (input.sampleRate(), LoudnessMeter::Scope::everything, input.numChannels());
            const double inputGainDb = inputGainSearch (plugin, settings).gainAt (step);
            auto record = MasterRecording::create (input.lengthInFrames());
            measuringRender (plugin, input, settings, preGainDb, inputGainDb, out,
                             measureInput ? inputMeter.get() : nullptr, [&] (double f)
                             {
                                 if (report)
                                     report (measuringShare (settings) * (1.0 - std::pow (0.5, renders + f)));
                             }, record.get());
            ++renders;
            keep (preGainDb, plugin.inputGainDb(), std::move (record));
            const auto stats = out.stats();
            return measured.emplace (at, Measured { stats.integratedLufs, stats.truePeakDbtp }).first->second;
        }

        // The plug-in's output at these gains, if a recent render kept it whole.
        const MasterRecording* recordingAt (double preGainDb, double inputGainDb) const
        {
            for (const auto& r : recordings)
                if (juce::exactlyEqual (r.preGainDb, preGainDb) && std::abs (r.inputGainDb - inputGainDb) < 1.0e-6)
                    return r.recording.get();
            return nullptr;
        }

    private:
        Chosen search (std::optional<double> ceilingDbtp, double targetLufs, const juce::String& ceilingText)
        {
            auto search = inputGainSearch (plugin, settings);
            search.ceilingDbtp = ceilingDbtp;
            search.ceilingText = ceilingText;
            search.targetLufs = targetLufs;
            std::map<Point, double> outputGains;
            deliveredShort = false;
            auto render = [&] (double preGainDb, int step, std::optional<double>* inputLufs)
            {
                const Point at { preGainDb, step };
                const auto& known = measure (preGainDb, step);
                if (inputLufs != nullptr)
                    *inputLufs = inputMeter->stats().integratedLufs;

                const double outputGain = ceilingDbtp.has_value() ? ceiling::outputGainDb (known.truePeakDbtp, *ceilingDbtp, settings.format)
                                                                  : 0.0;
                outputGains[at] = outputGain;
                // A gain moves the integrated loudness by as many decibels: the gating is relative.
                const auto& lufs = known.integratedLufs;
                return lufs.has_value() ? std::optional<double> (*lufs + outputGain) : std::nullopt;
            };
            try
            {
                const auto chosen = pre_gain::search (search, render);
                return { chosen.preGainDb, search.gainAt (chosen.found.step), outputGains[{ chosen.preGainDb, chosen.found.step }] };
            }
            catch (const TargetOutOfReach& e)
            {
                // Too loud for the ceiling: the loudest master that holds it, where the tolerance allows.
                if (! settings.toleranceLu.has_value() || ! ceilingDbtp.has_value())
                    throw;
                auto loudest = e.loudnessByStep.end();
                for (auto it = e.loudnessByStep.begin(); it != e.loudnessByStep.end(); ++it)
                    if (std::isfinite (it->second) && (loudest == e.loudnessByStep.end() || it->second > loudest->second))
                        loudest = it;
                if (loudest == e.loudnessByStep.end() || loudest->second >= targetLufs || loudest->second < targetLufs - *settings.toleranceLu)
                    throw;
                render (e.preGainDb, loudest->first, nullptr);
                deliveredShort = true;
                return { e.preGainDb, search.gainAt (loudest->first), outputGains[{ e.preGainDb, loudest->first }] };
            }
        }

        // The newest renders' outputs, for the file to be written from: the one it settles on is
        // mostly the last or the one before.
        void keep (double preGainDb, double inputGainDb, std::unique_ptr<MasterRecording> recording)
        {
            if (recording == nullptr || ! recording->complete())
                return;
            if (recordings.size() >= keptRecordings)
                recordings.pop_front();
            recordings.push_back ({ preGainDb, inputGainDb, std::move (recording) });
        }

        struct Kept
        {
            double preGainDb, inputGainDb;
            std::unique_ptr<MasterRecording> recording;
        };
        static constexpr size_t keptRecordings = 2;
        std::deque<Kept> recordings;

        HostedPlugin& plugin;
        AudioInput& input;
        const JobSettings& settings;
        std::function<void (double)> report;
        using Point = std::pair<double, int>; // a pre-gain and an Input Gain step
        std::map<Point, Measured> measured;
        std::optional<std::optional<double>> peakAtSettings; // the ceiling alone: the true peak at the settings' gain
    };

    void writePlot (const juce::File& plotFile, AtomicOutput& plotOut, const WaveformEnvelope& envelope, const RenderStats& stats,
                    const waveform_plot::LoudnessTraces& traces, const juce::String& title)
    {
        const auto image = waveform_plot::draw (envelope, stats, traces, title);
        juce::FileOutputStream png (plotOut.temporaryFile());
        juce::PNGImageFormat format;
        const bool written = png.openedOk() && format.writeImageToStream (image, png);
        png.flush();
        if (! written || png.getStatus().failed())
            throw RenderError ("cannot write the plot " + plotFile.getFullPathName());
    }
}

bool ceilingHoldsOnDecoded (const JobSettings& settings)
{
    return settings.maxTruePeakDbtp.has_value() && (settings.format.isLossy() || ! settings.codecChecks.empty());
}

TargetSearch inputGainSearch (const HostedPlugin& plugin, const JobSettings& settings)
{
    const auto* gain = plugin.find ("inputGain");
    if (gain == nullptr)
        throw RenderError ("the plug-in has no inputGain parameter for --target-lufs to set");

    TargetSearch search;
    search.targetLufs = settings.targetLufs.value_or (search.targetLufs);
    search.ceilingDbtp = settings.maxTruePeakDbtp;
    search.minimumDb = gain->minimum;
    search.stepDb = plugin.inputGainStepDb();
    search.steps = (int) std::lround ((gain->maximum - gain->minimum) / search.stepDb);
    search.startStep = (int) std::lround ((settings.inputGainDb - gain->minimum) / search.stepDb);
    return search;
}

RenderRun measuringRender (HostedPlugin& plugin, AudioInput& source, const JobSettings& settings, double preGainDb, double inputGainDb,
                           LoudnessMeter& output, LoudnessMeter* input, const std::function<void (double)>& progress,
                           MasterRecording* record)
{
    // On the message thread, where the plug-in's controller forwards its values: no stale value
    // from there can land in the middle of the render.
    onMessageThread ([&] { plugin.setInputGainDb (inputGainDb); });
    // The output is measured as it will be written: at the output's rate, converted on the
    // meter's thread.
    const double rate = source.sampleRate(), outputRate = settings.outputRate (rate);
    MeterFeed outputFeed (output, MeterSide::output);
    std::optional<RateConverter> converter;
    if (! juce::exactlyEqual (outputRate, rate))
        converter.emplace (rate, outputRate, std::vector<RenderTap*> { &outputFeed });
    TapThread outTap ({ converter.has_value() ? static_cast<RenderTap*> (&*converter) : &outputFeed }, TapThread::Sides::output);
    std::vector<RenderTap*> taps { &outTap };
    std::optional<MeterThread> inTap;
    if (input != nullptr)
        taps.push_back (&inTap.emplace (*input, MeterThread::Side::input));
    if (record != nullptr)
        taps.push_back (record);
    const auto run = renderThroughPlugin (source, plugin.instance(), settings.blockSize, taps, progress, linearGain (preGainDb));
    if (record != nullptr)
        record->run = run;
    return run;
}

std::optional<double> decodedPeakRender (HostedPlugin& plugin, AudioInput& source, const JobSettings& settings,
                                         double preGainDb, double inputGainDb, double outputGainDb, juce::String* loudestStream)
{
    onMessageThread ([&] { plugin.setInputGainDb (inputGainDb); });
    const double rate = source.sampleRate(), outputRate = settings.outputRate (rate);
    auto codecs = settings.codecChecks;
    if (settings.format.isLossy())
        codecs.push_back (codec_fit::forOutput (settings.format, outputRate, "output", source.numChannels()));
    std::vector<std::unique_ptr<CodecRoundTrip>> checks;
    for (const auto& codec : codecs)
        checks.push_back (std::make_unique<CodecRoundTrip> (codec, outputRate, source.numChannels()));
    std::vector<std::unique_ptr<TapThread>> threads; // after the encoders: stopped before they go
    std::vector<RenderTap*> encoders;
    for (auto& check : checks)
        encoders.push_back (threads.emplace_back (std::make_unique<TapThread> (std::vector<RenderTap*> { check.get() },
                                                                               TapThread::Sides::output)).get());
    OutputStage stage (settings.format, outputGainDb, nullptr, encoders);
    std::optional<RateConverter> converter;
    if (! juce::exactlyEqual (outputRate, rate))
        converter.emplace (rate, outputRate, std::vector<RenderTap*> { &stage });
    renderThroughPlugin (source, plugin.instance(), settings.blockSize,
                         { converter.has_value() ? static_cast<RenderTap*> (&*converter) : &stage }, {}, linearGain (preGainDb));

    std::optional<double> loudest;
    for (const auto& check : checks)
        if (const auto result = check->result(); result.decoded.truePeakDbtp.has_value() && *result.decoded.truePeakDbtp > loudest.value_or (-HUGE_VAL))
        {
            loudest = result.decoded.truePeakDbtp;
            if (loudestStream != nullptr)
                *loudestStream = "the " + lossy_codec::describe (result.setting) + " decode";
        }
    return loudest;
}

FileResult renderFile (HostedPlugin& plugin, AudioInput& source, const juce::File& output,
                       const JobSettings& settings, CommitSet& outputs, const std::function<void (double)>& progress)
{
    const auto jobStart = juce::Time::getMillisecondCounterHiRes();
    const auto& input = source.file();
    FileResult result;
    result.input = input;
    result.output = output;

    result.inputChannels = source.numChannels();
    result.warnings = source.warnings();
    const auto rate = source.sampleRate();
    result.outputSampleRate = settings.outputRate (rate);
    codec_fit::refuseUncarried (settings.format, settings.codecChecks, result.outputSampleRate, "output " + output.getFullPathName(),
                                source.numChannels());

    // With a target, the input is measured first on its own; then renders that write nothing go
    // where the source and the masters read so far say the target lies (see GainAim), each keeping
    // what the plug-in made, until one lands: the file is written from that one's recording. Where
    // the aim leads nowhere, renders that write nothing search the range (TargetSearch). Where the
    // ceiling holds on what is decoded too, a decoded stream over it sends the choice back under a
    // lowered ceiling (see DecodedCeiling), and the best file of the tries is kept.
    GainChoice choice (plugin, source, settings, progress);
    const double share = measuringShare (settings);
    const bool album = settings.chosenOutputGainDb.has_value();
    const bool checkDecoded = ceilingHoldsOnDecoded (settings);
    DecodedCeiling decoded (settings.maxTruePeakDbtp.value_or (0.0));
    std::optional<FinalRender> final;
    juce::String overStream;  // the loudest stream of the try that came nearest the ceiling from over it
    juce::String unreachable; // why no gains meet the target under the next lowered ceiling
    Chosen kept;
    int finalRenders = 0, decodedTries = 0; // finalRenders: of the files, those not written from a render's recording
    // A lossy output meets its target as it decodes: the codec moves the loudness a little, and
    // smoothly in the gain, so the master's aim moves by what each final render missed by.
    const bool targetDecoded = ! album && settings.targetLufs.has_value() && settings.format.isLossy();
    const double toleranceLu = TargetSearch().toleranceLu;
    std::optional<double> masterTarget = settings.targetLufs;
    int aims = 0; // the master's aim moved under this ceiling
    std::optional<GainAim> aim;
    int aimedRenders = 0;
    std::optional<TargetSearch> range;
    if (settings.targetLufs.has_value() && ! album)
    {
        range = inputGainSearch (plugin, settings);
        const int start = juce::jlimit (0, range->steps, range->startStep);
        // Where the ceiling holds on a decoded stream, DecodedCeiling relates each try's decoded
        // peak to its lowering, the master sitting at the lowered ceiling: the aim's output gain,
        // which may trim a master half a decibel under it, would blur that, and held to the
        // ceiling exactly it mostly misses. The search then, whose masters sit at the ceiling.
        if (checkDecoded)
            choice.measure (0.0, start);
        else
        {
            choice.inputMeter = std::make_unique<LoudnessMeter> (rate, LoudnessMeter::Scope::everything, source.numChannels());
            measureInput (source, *choice.inputMeter, [&] (double f)
            {
                if (progress)
                    progress (0.1 * share * f);
            });
            const auto in = choice.inputMeter->stats();
            if (in.integratedLufs.has_value()) // silence: the search says why no gain reaches the target
            {
                GainAim::Settings s;
                s.targetLufs = *settings.targetLufs;
                s.toleranceLu = toleranceLu;
                s.ceilingDbtp = settings.maxTruePeakDbtp;
                if (settings.maxTruePeakDbtp.has_value())
                    s.ceilingMarginDb = ceiling::marginDb (*settings.maxTruePeakDbtp, settings.format);
                s.minimumDb = range->minimumDb;
                s.stepDb = range->stepDb;
                s.steps = range->steps;
                aim.emplace (s, GainAim::Source { in.integratedLufs, in.samplePeakDbfs, in.truePeakDbtp });
            }
        }
    }
    for (;;)
    {
        Chosen chosen;
        bool aimed = false;
        if (album)
            chosen = { settings.chosenPreGainDb.value_or (0.0), settings.chosenInputGainDb.value_or (settings.inputGainDb),
                       *settings.chosenOutputGainDb };
        else
        {
            std::optional<double> ceilingDbtp;
            if (settings.maxTruePeakDbtp.has_value())
                ceilingDbtp = *settings.maxTruePeakDbtp - decoded.lowering();
            std::optional<GainAim::Plan> plan;
            if (aim.has_value() && aimedRenders < maximumAimedRenders)
            {
                aim->retarget (*masterTarget, ceilingDbtp);
                plan = aim->next();
            }
            if (plan.has_value() && ! plan->known)
            {
                // A render that writes nothing, where the masters read so far say the target
                // lies: where it lands, the file is written from what it kept.
                const auto& master = choice.measure (plan->preGainDb, plan->step);
                aim->add ({ plan->preGainDb, plan->step, master.integratedLufs, master.truePeakDbtp });
                ++aimedRenders;
                continue;
            }
            if (plan.has_value())
            {
                chosen = { plan->preGainDb, range->gainAt (plan->step), plan->outputGainDb };
                aimed = true;
                choice.deliveredShort = false;
            }
            else
            {
                try
                {
                    chosen = choice.choose (ceilingDbtp, masterTarget, decoded.lowering() > 0.0 ? loweredCeilingText (*ceilingDbtp, overStream, *settings.maxTruePeakDbtp)
                                                                                                : juce::String());
                }
                catch (const RenderError& e)
                {
                    // The target out of reach under a lowered ceiling: the tries so far are all there is.
                    if (decodedTries == 0)
                        throw;
                    unreachable = e.what();
                    break;
                }
            }
        }
        onMessageThread ([&] { plugin.setInputGainDb (chosen.inputGainDb); });
        chosen.inputGainDb = plugin.inputGainDb(); // as the plug-in holds it

        throwIfInterrupted();
        std::unique_ptr<LoudnessMeter> ownInputMeter;
        if (choice.inputMeter == nullptr)
            ownInputMeter = std::make_unique<LoudnessMeter> (rate, LoudnessMeter::Scope::everything, source.numChannels());
        // The plug-in's output at these gains, where a render kept it: written from that, the file
        // is what a render would write, without running the plug-in again.
        const auto* recorded = ownInputMeter == nullptr ? choice.recordingAt (chosen.preGainDb, chosen.inputGainDb) : nullptr;
        auto render = renderFinal (plugin, source, output, settings, chosen.preGainDb, chosen.outputGainDb, ownInputMeter.get(), [&] (double f)
        {
            if (progress)
                progress (share + (1.0 - share) * f);
        }, recorded);
        if (ownInputMeter != nullptr)
            choice.inputMeter = std::move (ownInputMeter);
        if (recorded == nullptr)
            ++finalRenders;

        if (aim.has_value())
        {
            // The master before its output gain: what the plug-in made at this drive.
            const int step = (int) std::lround ((chosen.inputGainDb - range->minimumDb) / range->stepDb);
            GainChoice::Measured master;
            if (render.master.integratedLufs.has_value())
                master.integratedLufs = *render.master.integratedLufs - chosen.outputGainDb;
            if (render.master.truePeakDbtp.has_value())
                master.truePeakDbtp = *render.master.truePeakDbtp - chosen.outputGainDb;
            // Every file is written at a drive a render of the search read: the aim learns only
            // from one the range's search chose.
            aim->add ({ chosen.preGainDb, step, master.integratedLufs, master.truePeakDbtp });
            if (aimed && ! aim->lands (render.master.integratedLufs, render.master.truePeakDbtp, chosen.outputGainDb))
            {
                ++aimedRenders;
                continue;
            }
        }

        if (targetDecoded && ! choice.deliveredShort)
        {
            const auto lufs = render.outputMeter->stats().integratedLufs;
            const double miss = lufs.has_value() ? *lufs - *settings.targetLufs : 0.0;
            if (std::abs (miss) > 0.5 * toleranceLu)
            {
                if (aims < maximumAims)
                {
                    ++aims;
                    *masterTarget -= miss;
                    continue;
                }
                if (std::abs (miss) > toleranceLu)
                    throw RenderError ("the " + lossy_codec::describe (settings.format.codecSetting()) + " decode lands at "
                                       + juce::String (*lufs, 2) + " LUFS, " + juce::String (std::abs (miss), 2) + " LU from the target of "
                                       + juce::String (*settings.targetLufs, 1) + " LUFS (more than " + juce::String (toleranceLu, 1)
                                       + " LU), after " + juce::String (finalRenders + choice.renders) + " renders, the last with its master aimed at "
                                       + juce::String (*masterTarget, 2) + " LUFS");
            }
            aims = 0;
        }
        if (! checkDecoded)
        {
            final.emplace (std::move (render));
            kept = chosen;
            break;
        }
        const auto peak = render.loudestTruePeak();
        // An album's gains were chosen with every file's codecs in memory; its lossy file decodes
        // the same but for the container's trimming, which can still move a peak at an end.
        if (album && peak.has_value() && *peak > *settings.maxTruePeakDbtp)
            throw RenderError ("decoded, it reaches " + juce::String (*peak, 2) + " dBTP, over the album's true-peak ceiling of "
                               + juce::String (*settings.maxTruePeakDbtp, 1) + " dBTP");
        if (peak.has_value() && *peak > *settings.maxTruePeakDbtp && *peak <= decoded.lowestOver().value_or (HUGE_VAL))
            overStream = render.loudestStream();
        ++decodedTries;
        if (decoded.record (peak))
        {
            final.reset(); // its file too
            final.emplace (std::move (render));
            kept = chosen;
        }
        if (album || decoded.done())
            break;
    }
    if (! final.has_value())
    {
        juce::String message;
        message << overStream << " stays over the true-peak ceiling of " << juce::String (*settings.maxTruePeakDbtp, 1) << " dBTP: "
                << juce::String (decoded.lowestOver().value_or (0.0), 2) << " dBTP at best, after " << finalRenders + choice.renders << " renders";
        if (unreachable.isNotEmpty())
            message << "; holding the loudness target under the ceiling it needs is out of reach (" << unreachable << ")";
        else if (settings.targetLufs.has_value())
            message << "; the loudness target holds its level up, so a lower target may pass";
        throw RenderError (message);
    }
    result.preGainDb = kept.preGainDb;
    result.inputGainDb = kept.inputGainDb;
    result.outputGainDb = kept.outputGainDb;
    result.renders = finalRenders + choice.renders;
    if (choice.deliveredShort && ! album)
        if (const auto delivered = final->outputMeter->stats().integratedLufs; delivered.has_value())
            result.targetNote = "target " + juce::String (*settings.targetLufs, 1) + " LUFS out of reach under "
                              + juce::String (*settings.maxTruePeakDbtp, 1) + " dBTP: delivered at " + juce::String (*delivered, 1)
                              + " LUFS, the loudest the ceiling allows, within the tolerance of " + juce::String (*settings.toleranceLu, 1) + " LU";

    static_cast<RenderRun&> (result.stats) = final->run;
    static_cast<SignalStats&> (result.stats) = final->signal;
    result.inputLoudness = choice.inputMeter->stats();
    result.outputLoudness = final->outputMeter->stats();
    result.outputMeter = final->outputMeter;
    result.codecChecks = final->codecChecks;
    result.decodedRate = final->decodedRate;
    result.lossySetting = final->lossySetting;
    result.averageKbps = final->averageKbps;

    std::unique_ptr<AtomicOutput> plotOut;
    if (final->envelope != nullptr)
    {
        plotOut = std::make_unique<AtomicOutput> (settings.plotFile);
        const auto* os4 = plugin.find ("os4");
        auto title = standard_stream::inputName (input) + "  ->  " + standard_stream::outputName (output, false) + "   (";
        if (! juce::exactlyEqual (result.preGainDb, 0.0))
            title << "pre-gain " << juce::String (result.preGainDb, 1) << " dB, ";
        title << "input gain " << juce::String (result.inputGainDb, 1) << " dB, x4 " << (os4 != nullptr ? os4->currentText() : juce::String ("?")) << ")";
        const waveform_plot::LoudnessTraces traces { &choice.inputMeter->shortTermTrace(), &final->outputMeter->shortTermTrace(),
                                                     choice.inputMeter->traceStepSeconds(), settings.targetLufs };
        writePlot (settings.plotFile, *plotOut, *final->envelope, result.stats, traces, title);
    }

    // The input's metadata that TagLib carries, and with --replaygain the loudness as written.
    std::optional<loudness_tags::Figures> loudness;
    if (settings.replayGain)
        loudness = loudness_tags::Figures { result.outputLoudness.integratedLufs, result.outputLoudness.truePeakDbtp, {}, {} };
    result.warnings.addArray (output_tags::finish (final->output->temporaryFile(), output, settings.format.container, input, loudness));

    outputs.add (std::move (*final->output));
    if (plotOut != nullptr)
        outputs.add (std::move (*plotOut));
    result.ok = true;
    result.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - jobStart) * 0.001;
    return result;
}
