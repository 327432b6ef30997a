/*
 * Renders one input file through a hosted plug-in into an output file, and can first search for
 * the input gain that brings the output to a target integrated loudness and draw a plot of the
 * final render. renderFile validates the input through openInput. When a target is set, it runs
 * searchInputGain, where each trial is a full render that measures only integrated loudness. It
 * then sets the found gain on the message thread and does one final render that feeds the output
 * file, both meters and the optional envelope. Progress is split so that the search covers the
 * first searchShare of the range and the final render covers the rest. The audio output and the
 * plot are committed only after the final render and the plot have both succeeded, audio first.
 */
#include "RenderJob.h"

#include "AtomicOutput.h"
#include "CommandLine.h"
#include "HostedPlugin.h"
#include "TargetSearch.h"
#include "WaveformPlot.h"

namespace
{
    // The share of a file's progress that the search takes, when there is one: it needs about six renders.
    constexpr double searchShare = 6.0 / 7.0;

    // Runs a TargetSearch over the inputGain parameter's range, quantised to the plug-in's gain
    // step. Its callback renders the whole file at one step and returns the output's integrated
    // loudness, and it fills in the input loudness when the search passes a non-null pointer.
    TargetSearch::Result searchInputGain (HostedPlugin& plugin, juce::AudioFormatReader& reader, const JobSettings& settings,
                                          const std::function<void (double)>& progress)
    {
        const auto* gain = plugin.find ("inputGain");
        if (gain == nullptr)
            throw RenderError ("the plug-in has no inputGain parameter for --target-lufs to set");

        TargetSearch search;
        search.targetLufs = *settings.targetLufs;
        search.minimumDb = gain->minimum;
        search.stepDb = plugin.inputGainStepDb();
        // Number of steps across the range. For example, a range of -12 to +24 dB with a 0.5 dB
        // step gives 72.
        search.steps = (int) std::lround ((gain->maximum - gain->minimum) / search.stepDb);
        // The search starts from the user's gain. With the numbers above and 6 dB it starts at
        // step 36.
        search.startStep = (int) std::lround ((settings.inputGainDb - gain->minimum) / search.stepDb);

        // Counts finished trial renders so that progress keeps advancing from one render to the
        // next.
        int rendersDone = 0;
        return search.run ([&] (int step, std::optional<double>* inputLufs)
        {
            const double db = search.gainAt (step);
            // On the message thread, where the plug-in's controller forwards its values: no stale
            // value from there can land in the middle of the render.
            onMessageThread ([&] { plugin.setInputGainDb (db); });
            // Trials need only integrated loudness, so the meters use the narrower scope.
            LoudnessMeter out (reader.sampleRate, LoudnessMeter::Scope::integratedOnly);
            std::optional<LoudnessMeter> in;
            if (inputLufs != nullptr)
                in.emplace (reader.sampleRate, LoudnessMeter::Scope::integratedOnly);

            RenderTaps taps;
            taps.outputMeter = &out;
            taps.inputMeter = in.has_value() ? &*in : nullptr;
            // Maps a trial's fraction into the search share, capped at 0.95 of it. For example,
            // half of the second render gives (1 + 0.5) / 6 = 0.25, and 0.25 × 6/7 ≈ 0.21. Extra
            // renders stall at about 0.81, below the final render's start at 6/7.
            taps.progress = [&] (double f)
            {
                if (progress)
                    progress (searchShare * juce::jmin (0.95, (rendersDone + f) / 6.0));
            };
            // The plug-in already applies the gain through its parameter. The linear gain passed
            // here only drives the renderer's clipping and reduction statistics.
            renderThroughPlugin (reader, plugin.instance(), settings.blockSize, (float) juce::Decibels::decibelsToGain (db), taps);
            ++rendersDone;
            if (inputLufs != nullptr)
                *inputLufs = in->stats().integratedLufs;
            return out.stats().integratedLufs;
        });
    }

    // Draws the plot and writes it as PNG into the AtomicOutput's temporary file. The target is
    // left untouched until commit.
    void writePlot (const juce::File& plotFile, AtomicOutput& plotOut, const WaveformEnvelope& envelope, const RenderStats& stats,
                    const waveform_plot::LoudnessTraces& traces, const juce::String& title)
    {
        const auto image = waveform_plot::draw (envelope, stats, traces, title);
        juce::FileOutputStream png (plotOut.temporaryFile());
        juce::PNGImageFormat format;
        const bool written = png.openedOk() && format.writeImageToStream (image, png);
        // Flushed before the status check, so that a failed buffered write is detected here and
        // not lost.
        png.flush();
        if (! written || png.getStatus().failed())
            throw RenderError ("cannot write the plot " + plotFile.getFullPathName());
    }
}

// Checks, in order: folder, existence, extension, readable stream, decodable format, one or two
// channels, and a sample rate between 8 kHz and 768 kHz. It throws RenderError with a specific
// message at the first failure.
std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::File& input)
{
    if (input.isDirectory())
        throw RenderError ("input " + input.getFullPathName() + " is a folder, not an audio file");
    if (! input.existsAsFile())
        throw RenderError ("input " + input.getFullPathName() + " not found");

    // Lowercased so that ".WAV" and ".Aiff" are accepted as well.
    const auto extension = input.getFileExtension().toLowerCase();
    if (! juce::StringArray { ".wav", ".aif", ".aiff", ".flac" }.contains (extension))
        throw RenderError ("input " + input.getFullPathName() + ": unsupported format '" + extension
                           + "' (reads WAV, AIFF and FLAC)");

    auto stream = input.createInputStream();
    if (stream == nullptr)
        throw RenderError ("cannot read input " + input.getFullPathName() + " (permission denied?)");

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        throw RenderError ("input " + input.getFullPathName() + " is not a readable WAV, AIFF or FLAC file");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw RenderError ("input " + input.getFullPathName() + " has " + juce::String (reader->numChannels)
                           + " channels; the plug-in is stereo, so give a mono or stereo file");
    // Written as a negated range so that a NaN sample rate, which fails both comparisons, is
    // rejected too.
    if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
        throw RenderError ("input " + input.getFullPathName() + " has an unusable sample rate of "
                           + juce::String (reader->sampleRate) + " Hz");
    return reader;
}

FileResult renderFile (HostedPlugin& plugin, const juce::File& input, const juce::File& output,
                       const JobSettings& settings, const std::function<void (double)>& progress)
{
    FileResult result;
    result.input = input;
    result.output = output;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = openInput (formats, input);
    result.inputChannels = (int) reader->numChannels;
    // Used unchanged unless a target search replaces it.
    result.inputGainDb = settings.inputGainDb;

    double finalShare = 0.0;
    if (settings.targetLufs.has_value())
    {
        const auto found = searchInputGain (plugin, *reader, settings, progress);
        onMessageThread ([&] { plugin.setInputGainDb (found.gainDb); });
        // Read back rather than taken from the search result, so the report and the final render
        // use the value the plug-in actually stores.
        result.inputGainDb = plugin.inputGainDb(); // as the plug-in holds it
        result.renders = found.renders;
        finalShare = searchShare;
    }

    // A last chance to stop before the output file is created.
    throwIfInterrupted();
    OutputFile out (output, reader->sampleRate, settings.format);
    LoudnessMeter inputMeter (reader->sampleRate, LoudnessMeter::Scope::everything);
    LoudnessMeter outputMeter (reader->sampleRate, LoudnessMeter::Scope::everything);
    std::unique_ptr<WaveformEnvelope> envelope;
    // The envelope is only gathered when a plot file was requested.
    if (settings.plotFile != juce::File())
        envelope = std::make_unique<WaveformEnvelope> (waveform_plot::envelopeColumns());

    RenderTaps taps;
    taps.output = &out;
    taps.inputMeter = &inputMeter;
    taps.outputMeter = &outputMeter;
    taps.envelope = envelope.get();
    // The final render fills the range from finalShare to 1. Without a search, that is the whole
    // range.
    taps.progress = [&] (double f)
    {
        if (progress)
            progress (finalShare + (1.0 - finalShare) * f);
    };
    result.stats = renderThroughPlugin (*reader, plugin.instance(), settings.blockSize,
                                        (float) juce::Decibels::decibelsToGain (result.inputGainDb), taps);
    // Counts the final render on top of the search's renders.
    ++result.renders;
    result.inputLoudness = inputMeter.stats();
    result.outputLoudness = outputMeter.stats();

    std::unique_ptr<AtomicOutput> plotOut;
    if (envelope != nullptr)
    {
        plotOut = std::make_unique<AtomicOutput> (settings.plotFile);
        const auto* os4 = plugin.find ("os4");
        const auto title = input.getFileName() + "  ->  " + output.getFileName()
                         + "   (input gain " + juce::String (result.inputGainDb, 1)
                         + " dB, x4 " + (os4 != nullptr ? os4->currentText() : juce::String ("?")) + ")";
        const waveform_plot::LoudnessTraces traces { &inputMeter.shortTermTrace(), &outputMeter.shortTermTrace(),
                                                     inputMeter.traceStepSeconds(), settings.targetLufs };
        writePlot (settings.plotFile, *plotOut, *envelope, result.stats, traces, title);
    }

    // Nothing reaches its final name until both the render and the plot succeeded. An exception
    // earlier leaves result.ok unset because it is never returned.
    out.commit();
    if (plotOut != nullptr)
        plotOut->commit();
    result.ok = true;
    return result;
}
