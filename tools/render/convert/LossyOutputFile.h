#pragma once

#include "audio/AtomicOutput.h"
#include "audio/AudioTags.h"
#include "convert/CodecFit.h"
#include "convert/Encoder.h"
#include "convert/MediaReader.h"
#include "model/OutputFormat.h"
#include "taps/RenderTap.h"

#include <memory>

// A lossy output file (MP3, AAC in M4A, Ogg Opus, Ogg Vorbis) encoded by libavcodec and written by
// libavformat under a temporary name, as ffmpeg writes it: the encoder's delay and padding in the
// container for gapless players, the input's tags and the software tag. As a render's tap it
// encodes the master as the blocks come; complete() hands the finished file over for the run's one
// commit. What the file holds is known only by decoding it again: playBack().
class LossyOutputFile : public RenderTap
{
public:
    // `rate` and `channels`: the master's (mono encodes the left channel alone). Throws RenderError.
    LossyOutputFile (const juce::File& target, double rate, const OutputFormat& format, const AudioTags& tags = {}, int channels = 2);
    ~LossyOutputFile() override;

    void process (const AlignedBlock& block) override;
    // Encodes the rest and writes the container's end. Throws RenderError.
    void finish() override;

    // Once finished: the file opened to be decoded from its start, as a player decodes it. Reading
    // it all proves the file whole; a stream that breaks off (the reader's damage()) means a write
    // that failed unseen. Throws RenderError.
    std::unique_ptr<MediaReader> playBack() const;

    // Syncs the finished file, ready for the commit. Throws RenderError.
    AtomicOutput complete();

    const char* encoderName() const { return encoder->encoderName(); }
    // The codec and bitrate the encoder was set to (the format's default fitted to the rate).
    const CodecSetting& appliedSetting() const { return applied; }
    // What the encoder wrote, on average over the file (kbps).
    double averageKbps() const { return encoder->averageKbps(); }

private:
    struct Muxer;
    void write (AVPacket& packet);

    AtomicOutput file;
    OutputFormat format;
    CodecSetting applied;
    int fd;
    std::unique_ptr<Muxer> muxer;
    std::unique_ptr<Encoder> encoder;
    bool finished = false;
};
