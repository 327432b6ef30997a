#pragma once

#include "common/UniqueDescriptor.h"
#include "model/RenderStats.h"
#include "taps/RenderTap.h"

#include <functional>
#include <memory>
#include <vector>

class AudioInput;

// What the plug-in made of the file in one render, kept so that the file can be written from it
// without running the plug-in again. A render depends on the file and the plug-in's settings only
// (the plug-in starts freshly prepared each time), and everything after the plug-in (the rate
// conversion, the output gain, the dither, the encoders, the meters) depends on its output alone:
// a replay at any output gain writes the very bytes a render at the same gains would. A search
// thus renders each drive once, and the file it settles on is written from its recording.
//
// The samples wait in an unlinked file in the temporary folder, where the page cache mostly
// keeps them; a render too long for the room given, or a folder that cannot take it, is simply
// not recorded, and the file is rendered again instead.
class MasterRecording : public RenderTap
{
public:
    // A recording for a render of `frames` sample frames, or null where none is kept (too long,
    // no temporary, or SORVANDILUMETRIX_NO_REPLAY set: every file rendered through the plug-in).
    static std::unique_ptr<MasterRecording> create (juce::int64 frames);

    ~MasterRecording() override;

    void process (const AlignedBlock& block) override;
    void finish() override;

    // Whether every block of a finished render was kept.
    bool complete() const { return finished && ! failed; }

    // Hands `taps` the input's own samples beside the recorded output, in the blocks the render
    // had, as renderThroughPlugin did. The run is the recorded render's but for its time.
    // Throws RenderError or Interrupted.
    RenderRun replay (AudioInput& input, const std::vector<RenderTap*>& taps, const std::function<void (double)>& progress) const;

    RenderRun run; // of the render recorded

    // The most a recording may hold: a little over 45 minutes of 48 kHz stereo.
    static constexpr juce::int64 largestBytes = (juce::int64) 1 << 30;

private:
    explicit MasterRecording (int descriptor);
    void flush();

    UniqueDescriptor file;
    std::vector<float> pending;     // blocks not yet written: the left channel's frames, then the right's
    std::vector<int> blockFrames;   // each block's length, in order
    juce::int64 keptSamples = 0;    // both channels' samples taken so far
    bool failed = false, finished = false;
};
