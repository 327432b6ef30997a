// sorvandilumetrix-render: renders audio files offline through the sorvandilumetrix VST3 bundle,
// loaded as a DAW loads it.
#include "AtomicOutput.h"
#include "CommandLine.h"
#include "HostedPlugin.h"
#include "Renderer.h"
#include "WaveformPlot.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{
    const char* const programName = "sorvandilumetrix-render";

    juce::String dbfs (double linear)
    {
        if (linear <= 0.0)
            return "-inf dBFS";
        const auto db = 20.0 * std::log10 (linear);
        return (db >= 0.0 ? "+" : "") + juce::String (db, 2) + " dBFS";
    }

    juce::File fileFromArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::File& input)
    {
        if (input.isDirectory())
            throw RenderError ("input " + input.getFullPathName() + " is a folder, not an audio file");
        if (! input.existsAsFile())
            throw RenderError ("input " + input.getFullPathName() + " not found");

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
        if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
            throw RenderError ("input " + input.getFullPathName() + " has an unusable sample rate of "
                               + juce::String (reader->sampleRate) + " Hz");
        return reader;
    }

    void checkOutputPath (const juce::File& file, const juce::String& extension, const juce::String& what, bool force)
    {
        if (! file.hasFileExtension (extension))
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

    int render (const RenderOptions& options)
    {
        const auto inputFile = fileFromArgument (options.input);
        const auto outputFile = fileFromArgument (options.output);
        const auto plotFile = options.plotFile.isEmpty() ? juce::File() : fileFromArgument (options.plotFile);

        // Everything that can be checked before the plug-in loads is checked first.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto reader = openInput (formats, inputFile);

        checkOutputPath (outputFile, "wav", "output", options.force);
        if (outputFile == inputFile)
            throw RenderError ("output " + outputFile.getFullPathName() + " is the input file");
        if (plotFile != juce::File())
        {
            checkOutputPath (plotFile, "png", "plot", options.force);
            if (plotFile == outputFile || plotFile == inputFile)
                throw RenderError ("plot " + plotFile.getFullPathName() + " would overwrite the input or output");
        }
        if (options.stateFile.isNotEmpty() && ! fileFromArgument (options.stateFile).existsAsFile())
            throw RenderError ("state file " + fileFromArgument (options.stateFile).getFullPathName() + " not found");

        const auto bundle = HostedPlugin::locateBundle (options.pluginPath);
        HostedPlugin plugin (bundle, reader->sampleRate, options.blockSize);

        if (options.stateFile.isNotEmpty())
            plugin.loadState (fileFromArgument (options.stateFile));
        for (const auto& [id, value] : options.sets)
            plugin.setParameter (id, value);

        throwIfInterrupted();

        AtomicOutput wavOut (outputFile);
        std::unique_ptr<juce::AudioFormatWriter> writer;
        {
            auto stream = std::make_unique<juce::FileOutputStream> (wavOut.temporaryFile());
            if (! stream->openedOk())
                throw RenderError ("cannot write to " + outputFile.getParentDirectory().getFullPathName()
                                   + " (" + stream->getStatus().getErrorMessage() + ")");
            juce::WavAudioFormat wav;
            writer.reset (wav.createWriterFor (stream.get(), reader->sampleRate, 2, options.floatOutput ? 32 : 24, {}, 0));
            if (writer == nullptr)
                throw RenderError ("cannot write a WAV file at " + juce::String (reader->sampleRate) + " Hz");
            stream.release(); // the writer owns it now
        }

        std::unique_ptr<WaveformEnvelope> envelope;
        if (plotFile != juce::File())
            envelope = std::make_unique<WaveformEnvelope> (waveform_plot::envelopeColumns());

        const auto stats = renderThroughPlugin (*reader, plugin.instance(), options.blockSize,
                                                plugin.inputGainFactor(), *writer, envelope.get());
        if (! writer->flush())
            throw RenderError ("cannot write the output: is the disk full?");
        writer.reset(); // completes the WAV header

        std::unique_ptr<AtomicOutput> plotOut;
        if (envelope != nullptr)
        {
            plotOut = std::make_unique<AtomicOutput> (plotFile);
            const auto* os4 = plugin.find ("os4");
            const auto title = inputFile.getFileName() + "  ->  " + outputFile.getFileName()
                             + "   (input gain " + juce::String (juce::Decibels::gainToDecibels (plugin.inputGainFactor()), 1)
                             + " dB, x4 " + (os4 != nullptr ? os4->currentText() : juce::String ("?")) + ")";
            const auto image = waveform_plot::draw (*envelope, stats, title);
            juce::FileOutputStream png (plotOut->temporaryFile());
            juce::PNGImageFormat format;
            const bool written = png.openedOk() && format.writeImageToStream (image, png);
            png.flush();
            if (! written || png.getStatus().failed())
                throw RenderError ("cannot write the plot " + plotFile.getFullPathName());
        }

        wavOut.commit();
        if (plotOut != nullptr)
            plotOut->commit();

        const double seconds = (double) stats.length / stats.sampleRate;
        const double totalValues = 2.0 * (double) stats.length;
        auto& out = std::cout;
        out << inputFile.getFileName() << " -> " << outputFile.getFullPathName() << "\n"
            << "  format     " << juce::String (stats.sampleRate, 0) << " Hz, " << (reader->numChannels == 1 ? "mono in (both channels)" : "stereo")
            << ", written as " << (options.floatOutput ? "32-bit float" : "24-bit") << " stereo WAV\n"
            << "  settings   " << plugin.settingsSummary() << "\n"
            << "  input      peak " << dbfs (stats.inputPeak) << ", RMS " << dbfs (stats.inputRms()) << "\n"
            << "  output     peak " << dbfs (stats.outputPeak) << ", RMS " << dbfs (stats.outputRms()) << "\n"
            << "  clipped    " << stats.clippedSamples << " samples of " << (juce::int64) totalValues << " ("
            << juce::String (totalValues > 0.0 ? 100.0 * (double) stats.clippedSamples / totalValues : 0.0, 2)
            << " %, both channels counted)\n"
            << "  reduction  max " << juce::String (stats.maxReductionDb, 2) << " dB, mean "
            << juce::String (stats.meanReductionDb(), 2) << " dB (output against the clipped input, 1 ms windows with signal)\n"
            << "  latency    " << stats.latency << " samples, compensated\n"
            << "  duration   " << juce::String (seconds, 2) << " s rendered in " << juce::String (stats.wallSeconds, 2) << " s ("
            << juce::String (stats.wallSeconds > 0.0 ? seconds / stats.wallSeconds : 0.0, 1) << "x real time)\n";
        if (plotOut != nullptr)
            out << "  plot       " << plotFile.getFullPathName() << "\n";
        return 0;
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
        return options.list ? listParameters (options) : render (options);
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
