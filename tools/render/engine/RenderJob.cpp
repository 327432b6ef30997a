#include "engine/RenderJob.h"

#include "audio/AtomicOutput.h"
#include "audio/InputFile.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "convert/RateConverter.h"
#include "engine/OutputStage.h"
#include "taps/TapThread.h"
#include "host/HostedPlugin.h"
#include "measure/MeterThread.h"
#include "measure/SignalStatistics.h"
#include "report/WaveformEnvelope.h"
#include "report/WaveformPlot.h"
#include "search/Ceiling.h"
#include "search/PreGain.h"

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
            return 8.0 / 9.0;
        return settings.maxTruePeakDbtp.has_value() ? 0.5 : 0.0;
    }

    struct Chosen
    {
        double preGainDb = 0.0, inputGainDb = 0.0, outputGainDb = 0.0;
        int renders = 0;
    };

    Chosen searchGains (HostedPlugin& plugin, InputFile& input, const JobSettings& settings, std::unique_ptr<LoudnessMeter>& inputMeter,
                        const std::function<void (double)>& progress)
    {
        const auto search = inputGainSearch (plugin, settings);

        const auto scope = settings.maxTruePeakDbtp.has_value() ? LoudnessMeter::Scope::integratedAndPeak
                                                                : LoudnessMeter::Scope::integratedOnly;
        std::map<std::pair<double, int>, double> outputGains; // by pre-gain and step
        int rendersDone = 0;
        const auto chosen = pre_gain::search (search, [&] (double preGainDb, int step, std::optional<double>* inputLufs)
        {
            LoudnessMeter out (settings.outputRate (input.sampleRate()), scope);
            // The input is measured once, in full, by the first render.
            if (inputLufs != nullptr)
                inputMeter = std::make_unique<LoudnessMeter> (input.sampleRate(), LoudnessMeter::Scope::everything, input.numChannels());
            measuringRender (plugin, input, settings, preGainDb, search.gainAt (step), out, inputLufs != nullptr ? inputMeter.get() : nullptr,
                             [&] (double f)
                             {
                                 if (progress)
                                     progress (measuringShare (settings) * juce::jmin (0.95, (rendersDone + f) / 8.0));
                             });
            ++rendersDone;
            if (inputLufs != nullptr)
                *inputLufs = inputMeter->stats().integratedLufs;

            const auto measured = out.stats();
            double outputGain = 0.0;
            if (settings.maxTruePeakDbtp.has_value())
                outputGain = ceiling::outputGainDb (measured.truePeakDbtp, *settings.maxTruePeakDbtp, settings.format);
            outputGains[{ preGainDb, step }] = outputGain;
            // A gain moves the integrated loudness by as many decibels: the gating is relative.
            return measured.integratedLufs.has_value() ? std::optional<double> (*measured.integratedLufs + outputGain) : std::nullopt;
        });
        return { chosen.preGainDb, search.gainAt (chosen.found.step), outputGains[{ chosen.preGainDb, chosen.found.step }], chosen.found.renders };
    }

    float linearGain (double db)
    {
        return juce::exactlyEqual (db, 0.0) ? 1.0f : (float) std::pow (10.0, db / 20.0);
    }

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

RenderRun measuringRender (HostedPlugin& plugin, InputFile& source, const JobSettings& settings, double preGainDb, double inputGainDb,
                           LoudnessMeter& output, LoudnessMeter* input, const std::function<void (double)>& progress)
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
    return renderThroughPlugin (source, plugin.instance(), settings.blockSize, taps, progress, linearGain (preGainDb));
}

FileResult renderFile (HostedPlugin& plugin, InputFile& source, const juce::File& output,
                       const JobSettings& settings, CommitSet& outputs, const std::function<void (double)>& progress)
{
    const auto jobStart = juce::Time::getMillisecondCounterHiRes();
    const auto& input = source.file();
    FileResult result;
    result.input = input;
    result.output = output;

    result.inputChannels = source.numChannels();
    result.warnings = source.warnings();
    result.inputGainDb = settings.inputGainDb;
    const auto rate = source.sampleRate();
    const auto outputRate = settings.outputRate (rate);
    result.outputSampleRate = outputRate;

    // Renders that write nothing choose the gains; the first of them measures the input.
    std::unique_ptr<LoudnessMeter> inputMeter;
    if (settings.chosenOutputGainDb.has_value())
    {
        result.preGainDb = settings.chosenPreGainDb.value_or (0.0);
        result.inputGainDb = settings.chosenInputGainDb.value_or (settings.inputGainDb);
        result.outputGainDb = *settings.chosenOutputGainDb;
    }
    else if (settings.targetLufs.has_value())
    {
        const auto chosen = searchGains (plugin, source, settings, inputMeter, progress);
        result.preGainDb = chosen.preGainDb;
        result.inputGainDb = chosen.inputGainDb;
        result.outputGainDb = chosen.outputGainDb;
        result.renders = chosen.renders;
    }
    else if (settings.maxTruePeakDbtp.has_value())
    {
        LoudnessMeter peak (outputRate, LoudnessMeter::Scope::peakOnly);
        inputMeter = std::make_unique<LoudnessMeter> (rate, LoudnessMeter::Scope::everything, source.numChannels());
        measuringRender (plugin, source, settings, 0.0, result.inputGainDb, peak, inputMeter.get(), [&] (double f)
        {
            if (progress)
                progress (measuringShare (settings) * f);
        });
        result.outputGainDb = ceiling::outputGainDb (peak.stats().truePeakDbtp, *settings.maxTruePeakDbtp, settings.format);
        result.renders = 1;
    }
    onMessageThread ([&] { plugin.setInputGainDb (result.inputGainDb); });
    result.inputGainDb = plugin.inputGainDb(); // as the plug-in holds it

    throwIfInterrupted();
    // As the plug-in converts its setting: in float, with its -100 dB floor; after the pre-gain.
    const auto preGain = linearGain (result.preGainDb);
    const auto inputGain = juce::Decibels::decibelsToGain ((float) result.inputGainDb, -100.0f);
    const auto* os4 = plugin.find ("os4");
    const bool oversampled = os4 != nullptr && os4->parameter->getValue() >= 0.5f;
    const bool converting = ! juce::exactlyEqual (outputRate, rate);
    const auto outputFrames = converting ? RateConverter::outputLength (source.lengthInFrames(), rate, outputRate) : source.lengthInFrames();
    OutputFile out (output, outputRate, OutputStage::fileFormat (settings.format), outputFrames, source.tags());
    auto outputMeter = std::make_shared<LoudnessMeter> (outputRate, LoudnessMeter::Scope::everything);
    MeterFeed outputFeed (*outputMeter, MeterSide::output);
    SignalStatistics statistics (rate, inputGain * preGain, oversampled, settings.blockSize);
    // Behind the stage, everything sees the samples as the file stores them.
    std::vector<RenderTap*> written { &outputFeed, &statistics.writtenOutput() };
    std::unique_ptr<WaveformEnvelope> envelope;
    if (settings.plotFile != juce::File())
    {
        envelope = std::make_unique<WaveformEnvelope> (waveform_plot::envelopeColumns(), source.lengthInFrames(), outputFrames);
        written.push_back (&envelope->output);
        statistics.trackColumns (waveform_plot::envelopeColumns(), source.lengthInFrames());
    }
    // The render's work in about equal shares: reading, the plug-in, the statistics and the
    // output stage with its file on this thread; the input's meter on one of its own; the
    // output's meter and everything else that reads the file's samples on another. A rate
    // conversion takes the output stage and its file onto a thread of its own with it.
    TapThread writtenThread (written, TapThread::Sides::output);
    OutputStage stage (settings.format, result.outputGainDb, out, { &writtenThread });
    std::optional<RateConverter> converter;
    std::optional<TapThread> convertingThread;
    RenderTap* toFile = &stage;
    if (converting)
    {
        converter.emplace (rate, outputRate, std::vector<RenderTap*> { &stage });
        toFile = &convertingThread.emplace (std::vector<RenderTap*> { &*converter }, TapThread::Sides::output);
    }
    std::vector<RenderTap*> taps { toFile, &statistics };
    if (envelope != nullptr)
        taps.push_back (&envelope->input);
    std::optional<MeterThread> inputTap;
    if (inputMeter == nullptr)
    {
        inputMeter = std::make_unique<LoudnessMeter> (rate, LoudnessMeter::Scope::everything, source.numChannels());
        taps.push_back (&inputTap.emplace (*inputMeter, MeterThread::Side::input));
    }

    const double share = measuringShare (settings);
    const auto run = renderThroughPlugin (source, plugin.instance(), settings.blockSize, taps, [&] (double f)
    {
        if (progress)
            progress (share + (1.0 - share) * f);
    }, preGain);
    static_cast<RenderRun&> (result.stats) = run;
    static_cast<SignalStats&> (result.stats) = statistics.result();
    ++result.renders;
    result.inputLoudness = inputMeter->stats();
    result.outputLoudness = outputMeter->stats();
    result.outputMeter = outputMeter;

    std::unique_ptr<AtomicOutput> plotOut;
    if (envelope != nullptr)
    {
        plotOut = std::make_unique<AtomicOutput> (settings.plotFile);
        auto title = standard_stream::inputName (input) + "  ->  " + standard_stream::outputName (output, false) + "   (";
        if (! juce::exactlyEqual (result.preGainDb, 0.0))
            title << "pre-gain " << juce::String (result.preGainDb, 1) << " dB, ";
        title << "input gain " << juce::String (result.inputGainDb, 1) << " dB, x4 " << (os4 != nullptr ? os4->currentText() : juce::String ("?")) << ")";
        const waveform_plot::LoudnessTraces traces { &inputMeter->shortTermTrace(), &outputMeter->shortTermTrace(),
                                                     inputMeter->traceStepSeconds(), settings.targetLufs };
        writePlot (settings.plotFile, *plotOut, *envelope, result.stats, traces, title);
    }

    outputs.add (out.complete());
    if (plotOut != nullptr)
        outputs.add (std::move (*plotOut));
    result.ok = true;
    result.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - jobStart) * 0.001;
    return result;
}
