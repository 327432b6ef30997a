#include "engine/RenderJob.h"

#include "audio/AtomicOutput.h"
#include "audio/InputFile.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "host/HostedPlugin.h"
#include "report/WaveformEnvelope.h"
#include "report/WaveformPlot.h"
#include "search/TargetSearch.h"

namespace
{
    // The share of a file's progress that the search takes, when there is one: it needs about six renders.
    constexpr double searchShare = 6.0 / 7.0;

    TargetSearch::Result searchInputGain (HostedPlugin& plugin, InputFile& input, const JobSettings& settings,
                                          const std::function<void (double)>& progress)
    {
        const auto* gain = plugin.find ("inputGain");
        if (gain == nullptr)
            throw RenderError ("the plug-in has no inputGain parameter for --target-lufs to set");

        TargetSearch search;
        search.targetLufs = *settings.targetLufs;
        search.minimumDb = gain->minimum;
        search.stepDb = plugin.inputGainStepDb();
        search.steps = (int) std::lround ((gain->maximum - gain->minimum) / search.stepDb);
        search.startStep = (int) std::lround ((settings.inputGainDb - gain->minimum) / search.stepDb);

        int rendersDone = 0;
        return search.run ([&] (int step, std::optional<double>* inputLufs)
        {
            const double db = search.gainAt (step);
            // On the message thread, where the plug-in's controller forwards its values: no stale
            // value from there can land in the middle of the render.
            onMessageThread ([&] { plugin.setInputGainDb (db); });
            LoudnessMeter out (input.sampleRate(), LoudnessMeter::Scope::integratedOnly);
            LoudnessTap outTap (out, LoudnessTap::Side::output);
            std::vector<RenderTap*> taps { &outTap };
            std::optional<LoudnessMeter> in;
            std::optional<LoudnessTap> inTap;
            if (inputLufs != nullptr)
            {
                in.emplace (input.sampleRate(), LoudnessMeter::Scope::integratedOnly);
                taps.push_back (&inTap.emplace (*in, LoudnessTap::Side::input));
            }

            renderThroughPlugin (input, plugin.instance(), settings.blockSize, taps, [&] (double f)
            {
                if (progress)
                    progress (searchShare * juce::jmin (0.95, (rendersDone + f) / 6.0));
            });
            ++rendersDone;
            if (inputLufs != nullptr)
                *inputLufs = in->stats().integratedLufs;
            return out.stats().integratedLufs;
        });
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

FileResult renderFile (HostedPlugin& plugin, const juce::File& input, const juce::File& output,
                       const JobSettings& settings, const std::function<void (double)>& progress)
{
    FileResult result;
    result.input = input;
    result.output = output;

    auto source = InputFile::open (input);
    result.inputChannels = source->numChannels();
    result.warnings = source->warnings();
    result.inputGainDb = settings.inputGainDb;

    double finalShare = 0.0;
    if (settings.targetLufs.has_value())
    {
        const auto found = searchInputGain (plugin, *source, settings, progress);
        onMessageThread ([&] { plugin.setInputGainDb (found.gainDb); });
        result.inputGainDb = plugin.inputGainDb(); // as the plug-in holds it
        result.renders = found.renders;
        finalShare = searchShare;
    }

    throwIfInterrupted();
    const auto rate = source->sampleRate();
    // As the plug-in converts its setting: in float, with its -100 dB floor.
    const auto inputGain = juce::Decibels::decibelsToGain ((float) result.inputGainDb, -100.0f);
    const auto* os4 = plugin.find ("os4");
    const bool oversampled = os4 != nullptr && os4->parameter->getValue() >= 0.5f;
    OutputFile out (output, rate, settings.format, source->tags());
    LoudnessMeter inputMeter (rate, LoudnessMeter::Scope::everything);
    LoudnessMeter outputMeter (rate, LoudnessMeter::Scope::everything);
    LoudnessTap inputTap (inputMeter, LoudnessTap::Side::input), outputTap (outputMeter, LoudnessTap::Side::output);
    SignalStatistics statistics (rate, inputGain, oversampled, settings.blockSize);
    std::vector<RenderTap*> taps { &out, &inputTap, &outputTap, &statistics };
    std::unique_ptr<WaveformEnvelope> envelope;
    if (settings.plotFile != juce::File())
    {
        taps.push_back ((envelope = std::make_unique<WaveformEnvelope> (waveform_plot::envelopeColumns(), source->lengthInFrames())).get());
        statistics.trackColumns (waveform_plot::envelopeColumns(), source->lengthInFrames());
    }

    const auto run = renderThroughPlugin (*source, plugin.instance(), settings.blockSize, taps, [&] (double f)
    {
        if (progress)
            progress (finalShare + (1.0 - finalShare) * f);
    });
    static_cast<RenderRun&> (result.stats) = run;
    static_cast<SignalStats&> (result.stats) = statistics.result();
    ++result.renders;
    result.inputLoudness = inputMeter.stats();
    result.outputLoudness = outputMeter.stats();

    std::unique_ptr<AtomicOutput> plotOut;
    if (envelope != nullptr)
    {
        plotOut = std::make_unique<AtomicOutput> (settings.plotFile);
        const auto title = input.getFileName() + "  ->  " + output.getFileName()
                         + "   (input gain " + juce::String (result.inputGainDb, 1)
                         + " dB, x4 " + (os4 != nullptr ? os4->currentText() : juce::String ("?")) + ")";
        const waveform_plot::LoudnessTraces traces { &inputMeter.shortTermTrace(), &outputMeter.shortTermTrace(),
                                                     inputMeter.traceStepSeconds(), settings.targetLufs };
        writePlot (settings.plotFile, *plotOut, *envelope, result.stats, traces, title);
    }

    out.commit();
    if (plotOut != nullptr)
        plotOut->commit();
    result.ok = true;
    return result;
}
