#pragma once

#include "taps/RenderTap.h"
#include "model/RenderStats.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

class AudioInput;

// JUCE's VST3 hosting activates and deactivates a plug-in on the message thread and takes the
// latency it reports there (from any other thread it arrives later, after a render has read a
// stale value); the edit controller also hands parameter changes to the processor there. Batch jobs
// make those calls through this, while the message thread keeps dispatching. Runs `call` directly
// on the message thread.
void onMessageThread (const std::function<void()>& call);

// Streams the input from its start through the plug-in block by block and hands every tap the
// output aligned with the input: the plug-in's reported latency is trimmed at the start and flushed
// with silence at the end. Every render starts from a freshly prepared plug-in, so it depends on
// the file and settings only. `progress` is called once per block, from the rendering thread.
// `preGain` (linear) scales what the plug-in receives, where its own Input Gain cannot reach a
// target; the taps' input side stays the file's own samples. Throws RenderError or Interrupted.
RenderRun renderThroughPlugin (AudioInput& input,
                               juce::AudioPluginInstance& plugin,
                               int blockSize,
                               const std::vector<RenderTap*>& taps,
                               const std::function<void (double fraction)>& progress = {},
                               float preGain = 1.0f);
