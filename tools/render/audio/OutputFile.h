#pragma once

#include "audio/AtomicOutput.h"
#include "audio/AudioTags.h"
#include "audio/Dither.h"
#include "model/OutputFormat.h"
#include "taps/RenderTap.h"

#include <limits>
#include <memory>
#include <optional>
#include <vector>

// "sorvandilumetrix-render 1.2.0": the software tag of every file a render writes.
juce::String renderSoftwareName();

// A stereo or mono output file written through libsndfile under a temporary name, which complete()
// finishes and hands over for the run's one commit. As a render's tap it writes the plug-in's output.
class OutputFile : public RenderTap
{
public:
    // `frames` is how many frames will be written (a .wav becomes RF64 only when they need it);
    // `tags` are the input's, written where the format holds them; `channels` 1 writes the left
    // channel alone (a mono input's render, alike on both). Throws RenderError.
    OutputFile (const juce::File& target, double sampleRate, const OutputFormat& format, juce::int64 frames,
                const AudioTags& tags = {}, int channels = 2);
    ~OutputFile() override;

    // The most frames a plain .wav holds: it counts its sizes in 32 bits, so its audio and the
    // header around it (with the tags) must stay under 4 GB. A longer render is written as RF64.
    static juce::int64 plainWavFrameLimit (const OutputFormat& format, const AudioTags& tags, int channels = 2);

    void write (const float* left, const float* right, int numSamples);              // throws RenderError
    // Integer codes as the quantiser gives them, left-justified in 32 bits, stored as they are
    // (16- and 24-bit formats only). Throws RenderError.
    void writeCodes (const int* left, const int* right, int numSamples);
    // Sets the WAV's bext chunk: first before any frame is written, then again, at the same size,
    // once the loudness of the frames written is known. Throws RenderError.
    void setBroadcastInfo (const SF_BROADCAST_INFO& info);
    void process (const AlignedBlock& block) override { write (block.output[0], block.output[1], block.frames); }
    // Closes the file, checks that it reads back whole and syncs it, ready for the commit.
    AtomicOutput complete();                                                         // throws RenderError

private:
    // Counts frames about to be written; throws RenderError when a plain WAV would pass 4 GB.
    void countFrames (int numSamples);
    // Frames go to libsndfile a few thousand at a time: far fewer writes to the file than blocks.
    template <typename Sample>
    void gather (const Sample* left, const Sample* right, size_t n, std::vector<Sample>& pending);
    void flush();
    void checkReadsBack() const; // throws RenderError

    static constexpr size_t framesPerWrite = 4096;
    size_t pendingFrames = 0;

    AtomicOutput file;
    OutputFormat format;
    int sampleRateHz;
    int channels;
    SndfileHandle handle; // after `file`, which holds the descriptor it writes through: closed first
    juce::int64 framesWritten = 0, frameLimit = std::numeric_limits<juce::int64>::max();
    std::optional<Quantiser> quantiser;
    std::vector<int> codes[2], interleavedCodes;
    std::vector<float> interleavedFloats;
};
