/*
 * Runs an input through a hosted plug-in block by block and gives every tap dry and processed
 * samples that line up in time. ActiveRender prepares the plug-in on the message thread, keeps the
 * latency it reports there, and releases it when the render ends. The loop records each dry block
 * in LatencyAlignment, feeds the plug-in, and after the input ends pads with silence until the
 * latency is flushed.
 */
#include "engine/Renderer.h"

#include "audio/AudioInput.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "engine/LatencyAlignment.h"
#include "engine/ReadAhead.h"

void onMessageThread (const std::function<void()>& call)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // With no message manager the call runs on the caller's thread; on the message thread it runs
    // directly instead of posting to itself.
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        call();
        return;
    }
    // Blocks until the message thread has run the call; the captureless lambda gets the
    // std::function through the void* argument.
    messageManager->callFunctionOnMessageThread ([] (void* c) -> void*
                                                 {
                                                     (*static_cast<const std::function<void()>*> (c))();
                                                     return nullptr;
                                                 },
                                                 const_cast<std::function<void()>*> (&call));
}

namespace
{
    // Activates the plug-in for one render and deactivates it however the render ends: a later
    // render must find it inactive, so that activating it clears what this one left in its state.
    class ActiveRender
    {
    public:
        ActiveRender (juce::AudioPluginInstance& p, double sampleRate, int blockSize) : plugin (p)
        {
            onMessageThread ([&]
            {
                plugin.setNonRealtime (true);
                plugin.prepareToPlay (sampleRate, blockSize);
                reportedLatency = plugin.getLatencySamples();
            });
            // Checked after prepareToPlay, once the plug-in has settled its layout; the render
            // loop's buffer has exactly two channels.
            if (plugin.getTotalNumInputChannels() != 2 || plugin.getTotalNumOutputChannels() != 2)
                throw RenderError ("the plug-in did not accept stereo in and out (got "
                                   + juce::String (plugin.getTotalNumInputChannels()) + " in, "
                                   + juce::String (plugin.getTotalNumOutputChannels()) + " out)");
        }

        ~ActiveRender()
        {
            onMessageThread ([this] { plugin.releaseResources(); });
        }

        // A negative reported latency counts as none.
        int latency() const { return juce::jmax (0, reportedLatency); }

    private:
        juce::AudioPluginInstance& plugin;
        int reportedLatency = 0;
    };
}

RenderRun renderThroughPlugin (AudioInput& input,
                               juce::AudioPluginInstance& plugin,
                               int blockSize,
                               const std::vector<RenderTap*>& taps,
                               const std::function<void (double)>& progress,
                               float preGain)
{
    RenderRun run;
    run.sampleRate = input.sampleRate();
    input.rewind();

    // From here on the plug-in is released however the render ends, including an Interrupted
    // thrown inside the loop.
    ActiveRender active (plugin, run.sampleRate, blockSize);
    run.latency = active.latency();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // At least 1 so the progress fraction never divides by zero; the latency is added because that
    // many silent frames follow the input.
    const juce::int64 expected = juce::jmax ((juce::int64) 1, input.lengthInFrames() + run.latency);

    ReadAhead reader (input, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    LatencyAlignment dry;
    juce::int64 read = 0;              // input frames read
    juce::int64 flushed = 0;           // frames of silence fed after the input ended
    bool inputEnded = false;

    for (juce::int64 pos = 0; ! inputEnded || flushed < run.latency; )
    {
        throwIfInterrupted();
        if (progress)
            progress (juce::jmin (1.0, (double) pos / (double) expected));

        // Restores the full size after a short block shrank the buffer, without reallocating.
        buffer.setSize (2, blockSize, false, false, true);
        buffer.clear();

        // Input for this block, then silence once the file has ended (to flush the latency).
        int count = 0;
        if (! inputEnded)
        {
            count = reader.read (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
            // The dry copy is taken before preGain, so taps compare against the file's own
            // samples.
            for (int ch = 0; ch < 2; ++ch)
                dry.push (ch, buffer.getReadPointer (ch), count);
            read += count;
            // An input whose length is a multiple of blockSize ends on the following read of 0
            // frames.
            inputEnded = count < blockSize;
            if (! juce::exactlyEqual (preGain, 1.0f))
                buffer.applyGain (0, count, preGain);
        }
        if (inputEnded && count < blockSize)
        {
            // Example: latency 100, block 64, last read 20 frames: 44 silent frames fill this
            // block and 56 follow in the next.
            const int silence = (int) juce::jmin ((juce::int64) (blockSize - count), run.latency - flushed);
            flushed += silence;
            count += silence;
        }
        // Nothing left to read or flush, as when a zero-latency input ends on a block boundary.
        if (count == 0)
            break;

        buffer.setSize (2, count, true, false, true);
        plugin.processBlock (buffer, midi);
        midi.clear();

        // Output sample pos + k belongs to input sample pos + k - latency.
        const int first = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, (juce::int64) run.latency - pos);
        // Example: latency 100, block 64, pos 64: first is 36, so output frames 100 to 127 map to
        // input frames 0 to 27 and frames is 28; the cap by `read` excludes flushed silence.
        const int frames = (int) juce::jmin ((juce::int64) (count - first), read - juce::jmax ((juce::int64) 0, pos + first - run.latency));
        if (frames > 0)
        {
            const AlignedBlock block { { dry.take (0, frames), dry.take (1, frames) },
                                       { buffer.getReadPointer (0, first), buffer.getReadPointer (1, first) },
                                       pos + first - run.latency, frames };
            for (auto* tap : taps)
                tap->process (block);
        }
        pos += count;
    }

    for (auto* tap : taps)
        tap->finish();
    // Counts input frames only, not the flushed latency.
    run.length = read;
    if (progress)
        progress (1.0);
    run.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    return run;
}
