/*
 * Opens a libavcodec encoder for a lossy codec setting and feeds it float master audio. The
 * constructor picks the encoder's sample rate and sample format, then builds two things: a
 * libswresample context from planar float at the master's rate into that rate and format, and an
 * audio FIFO. add() converts each block and cuts the FIFO into encoder-sized frames, each stamped
 * with a running sample count as its pts. drain() hands every packet the encoder returns to the
 * sink. finish() must come last: it empties the resampler and the FIFO, then sends the
 * end-of-stream frame.
 */
#include "convert/Encoder.h"

#include "common/RenderError.h"

#include <cmath>

const char* Encoder::encoderNameFor (LossyCodec codec)
{
    switch (codec)
    {
        case LossyCodec::mp3:    return "libmp3lame";
        case LossyCodec::opus:   return "libopus";
        case LossyCodec::vorbis: return "libvorbis";
        case LossyCodec::aac:    break;
    }
    return "aac"; // libavcodec's own AAC encoder: what ffmpeg uses unless built with a non-free one
}

namespace
{
    // What an encoder takes, a list ended by its terminator, or null where it takes anything.
    // libavcodec 61 (ffmpeg 7, Debian 13) hands it out through avcodec_get_supported_config; 59
    // has it in the AVCodec (`legacy`).
    template <typename Value>
    const Value* supported ([[maybe_unused]] const AVCodec& encoder, [[maybe_unused]] int config, [[maybe_unused]] const Value* legacy)
    {
       #if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT (61, 13, 100)
        const void* list = nullptr;
        // A failed query returns null, which callers read the same way as an encoder that takes
        // any value.
        if (avcodec_get_supported_config (nullptr, &encoder, (AVCodecConfig) config, 0, &list, nullptr) < 0)
            return nullptr;
        return static_cast<const Value*> (list);
       #else
        return legacy;
       #endif
    }

   #if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT (61, 13, 100)
    const AVSampleFormat* supportedSampleFormats (const AVCodec& e) { return supported<AVSampleFormat> (e, AV_CODEC_CONFIG_SAMPLE_FORMAT, nullptr); }
    const int* supportedSampleRates (const AVCodec& e) { return supported<int> (e, AV_CODEC_CONFIG_SAMPLE_RATE, nullptr); }
   #else
    // Older libavcodec returns the AVCodec's own list here, and the config number goes unused.
    const AVSampleFormat* supportedSampleFormats (const AVCodec& e) { return supported (e, 0, e.sample_fmts); }
    const int* supportedSampleRates (const AVCodec& e) { return supported (e, 0, e.supported_samplerates); }
   #endif

    // Floating point where the encoder takes it, so that nothing is rounded before it encodes.
    AVSampleFormat sampleFormatFor (const AVCodec& encoder)
    {
        const auto* formats = supportedSampleFormats (encoder);
        // The preference order decides, not the encoder's list order: an encoder that lists S16
        // before FLTP still gets FLTP.
        for (const auto preferred : { AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16 })
            for (const auto* f = formats; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f)
                if (*f == preferred)
                    return preferred;
        // When no preferred format is listed, the encoder's first is used. A null list means the
        // encoder takes anything, so planar float is chosen, which is the resampler's own input
        // format.
        return formats != nullptr ? formats[0] : AV_SAMPLE_FMT_FLTP;
    }
}

int Encoder::encodingRate (const AVCodec& encoder, int rate)
{
    const auto* rates = supportedSampleRates (encoder);
    if (rates == nullptr)
        return rate;
    // Nearness is measured as a ratio on a log scale. So 22050 and 88200 are equally far from
    // 44100 (|ln 2| each), and the tie goes to 88200. For a list of 32000 and 48000, a 44100
    // master gets 48000 (0.085 against 0.321).
    int best = 0;
    // The list ends at 0.
    for (const int* r = rates; *r != 0; ++r)
    {
        if (*r == rate)
            return rate;
        // While best is still 0, its distance is the log of zero, which is infinite, and the best
        // == 0 test takes the first entry anyway. The 1e-12 margin treats rounding-level
        // differences as ties.
        const double distance = std::abs (std::log ((double) *r / rate)), bestDistance = std::abs (std::log ((double) best / rate));
        if (best == 0 || distance < bestDistance - 1.0e-12 || (std::abs (distance - bestDistance) <= 1.0e-12 && *r > best))
            best = *r;
    }
    return best;
}

Encoder::Encoder (const CodecSetting& setting, double inputRate, bool globalHeader, PacketSink s, int numChannels)
    : sink (std::move (s)), frame (libav::makeFrame()), packet (libav::makePacket()), channels (numChannels == 1 ? 1 : 2)
{
    libav::silenceLog();
    // Throws when this build lacks the named encoder; no other encoder is tried.
    const auto* encoder = avcodec_find_encoder_by_name (encoderNameFor (setting.codec));
    if (encoder == nullptr)
        throw RenderError (juce::String ("this libavcodec has no ") + encoderNameFor (setting.codec) + " encoder for "
                           + lossy_codec::displayName (setting.codec));
    codec.reset (avcodec_alloc_context3 (encoder));
    if (codec == nullptr)
        throw std::bad_alloc();

    // Rounded to whole hertz, e.g. 44100.0 becomes 44100. The resampler converts from this figure,
    // not from inputRate.
    const int masterRate = (int) std::lround (inputRate);
    codec->sample_rate = encodingRate (*encoder, masterRate);
    codec->sample_fmt = sampleFormatFor (*encoder);
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO, stereo = AV_CHANNEL_LAYOUT_STEREO;
    const auto& layout = channels == 1 ? mono : stereo;
    libav::check (av_channel_layout_copy (&codec->ch_layout, &layout), "cannot set up the encoder");
    // Timestamps count samples at the encoding rate, so a frame's pts is the number of samples
    // sent before it.
    codec->time_base = { 1, codec->sample_rate };
    if (setting.bitrateKbps > 0)
        codec->bit_rate = (int64_t) setting.bitrateKbps * 1000;
    else
    {
        // Vorbis's default: quality 6 of its -1 to 10 scale, about 192 kbps on stereo music.
        codec->flags |= AV_CODEC_FLAG_QSCALE;
        codec->global_quality = 6 * FF_QP2LAMBDA;
    }
    if (globalHeader)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    codec->thread_count = 1; // one stream of packets, the same on every run
    const auto what = "cannot open the " + lossy_codec::describe (setting) + " encoder at " + juce::String (codec->sample_rate) + " Hz";
    libav::check (avcodec_open2 (codec.get(), encoder, nullptr), what);
    // An encoder reporting frame size 0 takes frames of any length; 1024 is then only the chunk
    // size the FIFO is cut into.
    frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;

    SwrContext* swr = nullptr;
    // A non-const copy for swr_alloc_set_opts2. The input layout matches the output's, so the
    // resampler changes only the rate and sample format.
    AVChannelLayout inLayout = layout; // a native layout, held in the struct itself
    libav::check (swr_alloc_set_opts2 (&swr, &codec->ch_layout, codec->sample_fmt, codec->sample_rate,
                                       &inLayout, AV_SAMPLE_FMT_FLTP, masterRate, 0, nullptr), what);
    resampler.reset (swr);
    libav::check (swr_init (resampler.get()), what);
    // The FIFO holds encoder-format samples between conversion and encoding. Its room starts at
    // two frames and grows as av_audio_fifo_write needs, so a short write means that growth
    // failed.
    fifo.reset (av_audio_fifo_alloc (codec->sample_fmt, channels, frameSize * 2));
    if (fifo == nullptr)
        throw std::bad_alloc();
}

void Encoder::add (const float* left, const float* right, int frames)
{
    const uint8_t* in[2] = { reinterpret_cast<const uint8_t*> (left), reinterpret_cast<const uint8_t*> (right) };
    // A null left pointer means flush. Each pass then asks the resampler for its buffered samples
    // with no input, until it returns none. Otherwise a single pass converts the block.
    const bool flushing = left == nullptr;
    do
    {
        // The estimate covers this input plus what the resampler already buffers; the 32 extra
        // frames are headroom, and swr_convert never writes past room.
        const int room = swr_get_out_samples (resampler.get(), flushing ? 0 : frames) + 32;
        uint8_t* out[2] {};
        // converted is reused across calls and resized to hold room frames in the encoder's
        // format; out points into it, one plane per channel for planar formats.
        converted.resize ((size_t) libav::check (av_samples_get_buffer_size (nullptr, channels, room, codec->sample_fmt, 1), "cannot convert for the encoder"));
        libav::check (av_samples_fill_arrays (out, nullptr, converted.data(), channels, room, codec->sample_fmt, 1), "cannot convert for the encoder");
        const int got = libav::check (swr_convert (resampler.get(), out, room, flushing ? nullptr : in, flushing ? 0 : frames),
                                      "cannot convert for the encoder");
        if (got > 0 && av_audio_fifo_write (fifo.get(), reinterpret_cast<void**> (out), got) < got)
            throw std::bad_alloc();
        // Only whole frames are encoded here. A remainder shorter than frameSize waits in the FIFO
        // for the next block or for finish().
        while (av_audio_fifo_size (fifo.get()) >= frameSize)
            encodeFromFifo (frameSize);
        if (got == 0 || ! flushing)
            break;
    } while (true);
}

void Encoder::finish()
{
    add (nullptr, nullptr, 0); // what the resampler still holds
    // rest is always under frameSize here, since add() has already encoded every whole frame. With
    // 1024-sample frames, 476 leftover samples go out as one short frame.
    if (const int rest = av_audio_fifo_size (fifo.get()); rest > 0)
        encodeFromFifo (rest);
    // The null frame puts the encoder into draining, so it must follow the last real frame.
    // drain() then runs until AVERROR_EOF.
    libav::check (avcodec_send_frame (codec.get(), nullptr), "the encoder failed at the end");
    drain();
}

void Encoder::encodeFromFifo (int frames)
{
    // Releases the previous frame's buffer so that av_frame_get_buffer allocates a new one for
    // this size.
    av_frame_unref (frame.get());
    frame->nb_samples = frames;
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    libav::check (av_channel_layout_copy (&frame->ch_layout, &codec->ch_layout), "cannot set up a frame for the encoder");
    libav::check (av_frame_get_buffer (frame.get(), 0), "cannot set up a frame for the encoder");
    if (av_audio_fifo_read (fifo.get(), reinterpret_cast<void**> (frame->data), frames) < frames)
        throw RenderError ("the encoder's queue lost samples");
    // pts advances by the samples sent: 0, 1152, 2304 for 1152-sample frames. nextPts is what
    // samplesEncoded() reports.
    frame->pts = nextPts;
    nextPts += frames;
    libav::check (avcodec_send_frame (codec.get(), frame.get()), juce::String ("the ") + encoderName() + " encoder failed");
    drain();
}

void Encoder::drain()
{
    for (;;)
    {
        const int status = avcodec_receive_packet (codec.get(), packet.get());
        // EAGAIN means the encoder wants more input; EOF means it is fully drained after finish().
        // Any other negative status throws.
        if (status == AVERROR (EAGAIN) || status == AVERROR_EOF)
            return;
        libav::check (status, juce::String ("the ") + encoderName() + " encoder failed");
        bytesOut += packet->size;
        // The sink sees the packet only during this call. It is unreferenced straight afterwards,
        // so anything the sink keeps must be its own reference or copy.
        sink (*packet);
        av_packet_unref (packet.get());
    }
}
