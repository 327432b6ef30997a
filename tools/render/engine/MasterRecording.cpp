/*
 * Keeps the plug-in's output from one render in an unlinked temporary file so that replay can hand
 * the same blocks to new taps without running the plug-in again. process appends each block's left
 * frames and then its right frames to pending, and flush writes them once pending holds 262,144
 * samples (1 MiB of floats); finish writes the rest. Too much data or a failed write sets failed,
 * so complete() turns false and the caller renders through the plug-in instead. replay reads the
 * input again for the dry side and reads the recording back in order, cut into the recorded block
 * lengths.
 */
#include "engine/MasterRecording.h"

#include "audio/AudioInput.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "engine/ReadAhead.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // Samples gathered before one write to the temporary: a few hundred blocks.
    constexpr size_t pendingSamples = (size_t) 1 << 18;
}

std::unique_ptr<MasterRecording> MasterRecording::create (juce::int64 frames)
{
    if (std::getenv ("SORVANDILUMETRIX_NO_REPLAY") != nullptr)
        return nullptr;
    // Each frame takes 2 × 4 bytes, so at most 2^30 / 8 = 134,217,728 frames are accepted; a
    // negative count gets no recording.
    if (frames < 0 || frames > largestBytes / (2 * (juce::int64) sizeof (float)))
        return nullptr;
    const auto folder = standard_stream::temporaryFolder();
    auto path = folder.getChildFile (".sorv-master-XXXXXX").getFullPathName().toStdString();
    // mkostemp rewrites the trailing XXXXXX inside the string's own buffer, hence the mutable
    // path; O_CLOEXEC keeps the descriptor out of any child process.
    const int fd = ::mkostemp (path.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ::unlink (path.c_str()); // nothing to leave behind, whatever ends the command
    return std::unique_ptr<MasterRecording> (new MasterRecording (fd));
}

MasterRecording::MasterRecording (int descriptor) : file (descriptor)
{
    pending.reserve (pendingSamples);
}

MasterRecording::~MasterRecording() = default;

void MasterRecording::process (const AlignedBlock& block)
{
    if (failed)
        return;
    // The length the input's header claimed is only a claim: a render that outgrows the room is
    // not kept, however long it turns out.
    keptSamples += 2 * (juce::int64) block.frames;
    // Both channels count: a 4096-frame block adds 8192 samples, against a limit of 2^30 / 4 =
    // 268,435,456.
    if (keptSamples > largestBytes / (juce::int64) sizeof (float))
    {
        failed = true;
        // Frees the buffered samples at once; a failed recording is never replayed.
        pending = {};
        blockFrames = {};
        return;
    }
    blockFrames.push_back (block.frames);
    for (int ch = 0; ch < 2; ++ch)
        pending.insert (pending.end(), block.output[ch], block.output[ch] + block.frames);
    if (pending.size() >= pendingSamples)
        flush();
}

void MasterRecording::finish()
{
    flush();
    finished = true;
}

void MasterRecording::flush()
{
    const auto* data = reinterpret_cast<const char*> (pending.data());
    size_t size = pending.size() * sizeof (float);
    // write may take only part of the buffer, so the loop advances by what it took; EINTR retries,
    // and an error or zero bytes stops the recording.
    while (size > 0 && ! failed)
    {
        const auto written = ::write (file.get(), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failed = true; // a full folder: the file is rendered again instead
        else
        {
            data += written;
            size -= (size_t) written;
        }
    }
    // Cleared even after a failure, so memory does not keep growing.
    pending.clear();
}

RenderRun MasterRecording::replay (AudioInput& input, const std::vector<RenderTap*>& taps, const std::function<void (double)>& progress) const
{
    jassert (complete());
    const auto start = juce::Time::getMillisecondCounterHiRes();
    input.rewind();
    ReadAhead reader (input, 4096);

    int largest = 0;
    for (const int n : blockFrames)
        largest = juce::jmax (largest, n);
    // At least one frame, so an empty recording still gets a valid buffer.
    juce::AudioBuffer<float> dry (2, juce::jmax (1, largest));
    std::vector<float> staged (pendingSamples);
    size_t stagedSize = 0, stagedTaken = 0;
    juce::int64 offset = 0, position = 0;

    // The recording's next `count` samples, from the temporary in large reads.
    auto take = [&] (float* into, size_t count)
    {
        while (count > 0)
        {
            if (stagedTaken == stagedSize)
            {
                // pread keeps its own offset, so reading back needs no seek and leaves the
                // descriptor's position alone in this const method.
                const auto got = ::pread (file.get(), staged.data(), staged.size() * sizeof (float), offset);
                if (got < 0 && errno == EINTR)
                    continue;
                // A zero-byte read or a partial float means the file is shorter than the blocks
                // that were recorded.
                if (got <= 0 || got % (ssize_t) sizeof (float) != 0)
                    throw RenderError ("cannot read back the kept master from " + standard_stream::temporaryFolder().getFullPathName()
                                       + " (" + (got < 0 ? systemErrorText (errno) : juce::String ("it is cut short")) + ")");
                offset += got;
                stagedSize = (size_t) got / sizeof (float);
                stagedTaken = 0;
            }
            const size_t n = juce::jmin (count, stagedSize - stagedTaken);
            std::copy_n (staged.data() + stagedTaken, n, into);
            stagedTaken += n;
            into += n;
            count -= n;
        }
    };

    std::vector<float> wet ((size_t) 2 * (size_t) juce::jmax (1, largest));
    // Never below one, so the progress fraction never divides by zero.
    const auto length = juce::jmax ((juce::int64) 1, run.length);
    for (const int frames : blockFrames)
    {
        throwIfInterrupted();
        if (progress)
            progress (juce::jmin (1.0, (double) position / (double) length));
        if (reader.read (dry.getWritePointer (0), dry.getWritePointer (1), frames) != frames)
            throw RenderError ("the input " + input.file().getFullPathName() + " ends sooner than when it was rendered");
        // Same layout as pending: the block's left frames first, then its right.
        take (wet.data(), (size_t) frames * 2);
        const AlignedBlock block { { dry.getReadPointer (0), dry.getReadPointer (1) },
                                   { wet.data(), wet.data() + frames },
                                   position, frames };
        for (auto* tap : taps)
            tap->process (block);
        position += frames;
    }
    for (auto* tap : taps)
        tap->finish();
    if (progress)
        progress (1.0);

    // Only the time changes; the figures are those of the recorded render.
    auto replayed = run;
    replayed.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    return replayed;
}
