#include "engine/FinalRender.h"

#include "audio/AudioInput.h"
#include "audio/OutputFile.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "convert/CodecRoundTrip.h"
#include "convert/LossyOutputFile.h"
#include "convert/RateConverter.h"
#include "engine/MasterRecording.h"
#include "engine/OutputStage.h"
#include "engine/Renderer.h"
#include "host/HostedPlugin.h"
#include "measure/MeterThread.h"
#include "measure/SignalStatistics.h"
#include "report/WaveformPlot.h"
#include "tags/BroadcastInfo.h"
#include "taps/TapThread.h"

#include <cmath>

namespace
{
    // A lossy file decoded again, as a player decodes it: its figures replace those of the master
    // it was encoded from.
    void measureDecoded (const LossyOutputFile& file, FinalRender& render)
    {
        const auto reader = file.playBack();
        render.decodedRate = reader->rate();
        render.outputMeter = std::make_shared<LoudnessMeter> (render.decodedRate, LoudnessMeter::Scope::everything, reader->channels());
        std::vector<float> left (8192), right (8192);
        double sumSquares = 0.0;
        juce::int64 frames = 0;
        float peak = 0.0f;
        for (int n; (n = reader->read (left.data(), right.data(), (int) left.size())) > 0;)
        {
            render.outputMeter->add (left.data(), right.data(), n);
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                peak = juce::jmax (peak, std::abs (left[i]), std::abs (right[i]));
                sumSquares += (double) left[i] * left[i] + (double) right[i] * right[i];
            }
            frames += n;
        }
        if (reader->damage().isNotEmpty())
            throw RenderError ("cannot write the output (it does not decode whole: " + reader->damage() + "): is the disk full?");
        render.signal.outputPeak = peak;
        // The RMS divides by the frames written: the decoded stream's mean square, at its own
        // rate and length, scaled to them (the master's frames at the output rate, not the input's).
        render.signal.outputSumSquares = frames > 0 ? sumSquares / (double) frames * (double) render.signal.outputFrames : 0.0;
    }
}

std::optional<double> FinalRender::loudestTruePeak() const
{
    std::optional<double> loudest = outputMeter->stats().truePeakDbtp;
    for (const auto& c : codecChecks)
        if (c.decoded.truePeakDbtp.has_value())
            loudest = juce::jmax (loudest.value_or (*c.decoded.truePeakDbtp), *c.decoded.truePeakDbtp);
    return loudest;
}

juce::String FinalRender::loudestStream() const
{
    juce::String name = decodedRate > 0.0 ? "the file as it decodes" : "the file";
    auto loudest = outputMeter->stats().truePeakDbtp;
    for (const auto& c : codecChecks)
        if (c.decoded.truePeakDbtp.has_value() && (! loudest.has_value() || *c.decoded.truePeakDbtp > *loudest))
        {
            loudest = c.decoded.truePeakDbtp;
            name = "the " + lossy_codec::describe (c.setting) + " decode";
        }
    return name;
}

FinalRender renderFinal (HostedPlugin& plugin, AudioInput& source, const juce::File& output, const JobSettings& settings,
                         double preGainDb, double outputGainDb, LoudnessMeter* inputMeter, const std::function<void (double)>& progress,
                         const MasterRecording* recorded)
{
    const auto rate = source.sampleRate(), outputRate = settings.outputRate (rate);
    const bool converting = ! juce::exactlyEqual (outputRate, rate);
    const auto outputFrames = converting ? RateConverter::outputLength (source.lengthInFrames(), rate, outputRate) : source.lengthInFrames();
    // As the plug-in converts its setting: in float, with its -100 dB floor; after the pre-gain.
    const auto preGain = juce::exactlyEqual (preGainDb, 0.0) ? 1.0f : (float) std::pow (10.0, preGainDb / 20.0);
    const auto inputGain = juce::Decibels::decibelsToGain ((float) plugin.inputGainDb(), -100.0f);
    const auto* os4 = plugin.find ("os4");
    const bool oversampled = os4 != nullptr && os4->parameter->getValue() >= 0.5f;

    // The file has the input's channels: a mono input's two outputs are alike (the plug-in plays
    // it on both), and a mono file holds the left one.
    const int channels = source.numChannels();
    FinalRender render;
    std::optional<OutputFile> lossless;
    std::optional<LossyOutputFile> lossy;
    if (settings.format.isLossy())
        lossy.emplace (output, outputRate, settings.format, source.tags(), channels);
    else
        lossless.emplace (output, outputRate, OutputStage::fileFormat (settings.format), outputFrames, source.tags(), channels);
    // Every WAV is a Broadcast Wave: its bext is set now, and again with the loudness once measured.
    const bool broadcastWave = lossless.has_value() && settings.format.container == OutputFormat::Container::wav;
    const auto bext = [&, inputBext = broadcastWave && ! standard_stream::is (source.file()) ? broadcast_info::read (source.file()) : std::nullopt]
                      (const LoudnessStats* stats)
    {
        return broadcast_info::forOutput (inputBext, rate, outputRate, settings.format.bits, settings.format.isFloat, channels,
                                          renderSoftwareName(), stats);
    };
    if (broadcastWave)
        lossless->setBroadcastInfo (bext (nullptr));

    render.outputMeter = std::make_shared<LoudnessMeter> (outputRate, LoudnessMeter::Scope::everything, channels);
    MeterFeed outputFeed (*render.outputMeter, MeterSide::output);
    SignalStatistics statistics (rate, inputGain * preGain, oversampled, settings.blockSize);
    // Behind the stage, everything sees the samples as the file stores them.
    std::vector<RenderTap*> written { &outputFeed, &statistics.writtenOutput() };
    if (settings.plotFile != juce::File())
    {
        render.envelope = std::make_unique<WaveformEnvelope> (waveform_plot::envelopeColumns(), source.lengthInFrames(), outputFrames);
        written.push_back (&render.envelope->output);
        statistics.trackColumns (waveform_plot::envelopeColumns(), source.lengthInFrames());
    }

    // The render's work in shares: reading, the plug-in, the statistics and the output stage with
    // a lossless file on this thread; the input's meter on one of its own; the output's meter and
    // everything else that reads the file's samples on another; and every encoder (a lossy file's,
    // each codec check's) on one of its own, as each takes longer than the plug-in. A rate
    // conversion takes the output stage and its file onto a thread of its own with it.
    TapThread writtenThread (written, TapThread::Sides::output);
    std::vector<RenderTap*> afterStage { &writtenThread };
    std::vector<std::unique_ptr<CodecRoundTrip>> checks;
    for (const auto& codec : settings.codecChecks)
        checks.push_back (std::make_unique<CodecRoundTrip> (codec, outputRate, channels));
    std::vector<std::unique_ptr<TapThread>> encoderThreads; // after the encoders: stopped before they go
    for (auto& check : checks)
        encoderThreads.push_back (std::make_unique<TapThread> (std::vector<RenderTap*> { check.get() }, TapThread::Sides::output));
    if (lossy.has_value())
        encoderThreads.push_back (std::make_unique<TapThread> (std::vector<RenderTap*> { &*lossy }, TapThread::Sides::output));
    for (auto& thread : encoderThreads)
        afterStage.push_back (thread.get());

    OutputStage stage (settings.format, outputGainDb, lossless.has_value() ? &*lossless : nullptr, afterStage);
    std::optional<RateConverter> converter;
    std::optional<TapThread> convertingThread;
    RenderTap* toFile = &stage;
    if (converting)
    {
        converter.emplace (rate, outputRate, std::vector<RenderTap*> { &stage });
        toFile = &convertingThread.emplace (std::vector<RenderTap*> { &*converter }, TapThread::Sides::output);
    }
    std::vector<RenderTap*> taps { toFile, &statistics };
    if (render.envelope != nullptr)
        taps.push_back (&render.envelope->input);
    std::optional<MeterThread> inputTap;
    if (inputMeter != nullptr)
        taps.push_back (&inputTap.emplace (*inputMeter, MeterThread::Side::input));

    render.run = recorded != nullptr ? recorded->replay (source, taps, progress)
                                     : renderThroughPlugin (source, plugin.instance(), settings.blockSize, taps, progress, preGain);
    render.signal = statistics.result();
    render.master = render.outputMeter->stats();
    for (const auto& check : checks)
        render.codecChecks.push_back (check->result());
    if (lossy.has_value())
    {
        measureDecoded (*lossy, render);
        render.lossySetting = lossy->appliedSetting();
        render.averageKbps = lossy->averageKbps();
        render.output.emplace (lossy->complete());
    }
    else
    {
        if (broadcastWave)
        {
            const auto stats = render.outputMeter->stats();
            lossless->setBroadcastInfo (bext (&stats));
        }
        render.output.emplace (lossless->complete());
    }
    return render;
}
