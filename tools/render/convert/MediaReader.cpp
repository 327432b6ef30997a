/*
 * Hands a ByteSource to libavformat as custom I/O, so the demuxer sees the bytes only through
 * readAt at a tracked offset. The container is opened under demuxer and codec whitelists, the best
 * audio stream is chosen and the others are discarded. That stream is decoded by a Decoder whose
 * callback appends both channels to `pending`. read() drains `pending`, calling fill() to decode
 * more whenever it is empty, and stops an MP4 at the duration its stream declares. Read and decode
 * errors end the stream and are kept in `broken` rather than thrown.
 */
#include "convert/MediaReader.h"

#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "convert/MediaTags.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// The state libavformat's callbacks reach through the opaque pointer; `position` is the offset the
// next readPacket reads from, moved by both reads and seeks.
struct MediaReader::Io
{
    const ByteSource* source = nullptr;
    int64_t position = 0;
    AVIOContext* context = nullptr;

    static int readPacket (void* opaque, uint8_t* buffer, int size)
    {
        auto& io = *static_cast<Io*> (opaque);
        const auto got = io.source->readAt (buffer, size, io.position);
        // A failed read is turned into libav's error code from errno; zero bytes is end of file to
        // libavformat.
        if (got < 0)
            return AVERROR (errno);
        if (got == 0)
            return AVERROR_EOF;
        io.position += got;
        return (int) got;
    }

    static int64_t seek (void* opaque, int64_t offset, int whence)
    {
        auto& io = *static_cast<Io*> (opaque);
        const int64_t size = io.source->size;
        // AVSEEK_SIZE asks only for the total size and does not move the position.
        if ((whence & AVSEEK_SIZE) != 0)
            return size;
        // AVSEEK_FORCE is a flag bit, masked off before the origin is matched; any origin other
        // than SEEK_CUR or SEEK_END counts from 0.
        const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? io.position : (whence & ~AVSEEK_FORCE) == SEEK_END ? size : 0;
        // Refuses a target past INT64_MAX or before 0 and leaves the position as it was: at
        // position 100, SEEK_CUR with offset -200 gives -100, so EINVAL.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
            return AVERROR (EINVAL);
        return io.position = base + offset;
    }

    // libavformat asks between its reads: Ctrl-C ends a long probe or decode too.
    static int interrupted (void*) { return pendingInterruptSignal() != 0 ? 1 : 0; }

    ~Io()
    {
        // The buffer is freed through the context's own pointer, since libavformat may have
        // replaced the one allocated.
        if (context != nullptr)
            av_freep (&context->buffer);
        avio_context_free (&context);
    }
};

namespace
{
    // Wraps a descriptor the caller keeps: closesFd false leaves it open when the source goes, and
    // the size is what fstat reports now.
    std::unique_ptr<ByteSource> borrowed (int fd, const juce::String& name)
    {
        auto source = std::make_unique<ByteSource>();
        source->fd = fd;
        source->closesFd = false;
        struct stat st {};
        if (::fstat (fd, &st) != 0)
            throw RenderError ("cannot read " + name);
        source->size = (sf_count_t) st.st_size;
        return source;
    }
}

MediaReader::MediaReader (int fd, const juce::String& fileName, const Allowed& allowed)
    : MediaReader (borrowed (fd, fileName), nullptr, fileName, allowed)
{
}

MediaReader::MediaReader (const ByteSource& source, const juce::String& fileName, const Allowed& allowed)
    : MediaReader (nullptr, &source, fileName, allowed)
{
}

// Both public constructors end here, one with an owned source and one with a borrowed one;
// io->source points at whichever was given.
MediaReader::MediaReader (std::unique_ptr<ByteSource> own, const ByteSource* source, const juce::String& fileName, const Allowed& allowed)
    : name (fileName), ownSource (std::move (own)), io (std::make_unique<Io>()), packet (libav::makePacket()), decoders (allowed.decoders)
{
    libav::silenceLog();
    io->source = ownSource != nullptr ? ownSource.get() : source;

    constexpr int bufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*> (av_malloc (bufferSize));
    // Once the AVIO context exists it holds the buffer; if either allocation fails, the buffer is
    // freed here before bad_alloc.
    io->context = buffer != nullptr ? avio_alloc_context (buffer, bufferSize, 0, io.get(), Io::readPacket, nullptr, Io::seek) : nullptr;
    if (io->context == nullptr)
    {
        av_free (buffer);
        throw std::bad_alloc();
    }
    format = avformat_alloc_context();
    if (format == nullptr)
        throw std::bad_alloc();
    format->pb = io->context;
    // With AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves `pb` alone; `io` frees it in its own
    // destructor.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->interrupt_callback = { Io::interrupted, nullptr };
    // The decoder list also limits what libavformat opens while probing, and is kept in `decoders`
    // for the Decoder.
    format->format_whitelist = av_strdup (allowed.demuxers);
    if (allowed.decoders != nullptr)
        format->codec_whitelist = av_strdup (allowed.decoders);

    // On failure avformat_open_input frees the context (not the custom I/O, which goes with `io`).
    if (const int status = avformat_open_input (&format, nullptr, nullptr, nullptr); status < 0)
    {
        // An interruption during the probe is reported as one, not as an unreadable file.
        throwIfInterrupted();
        throw RenderError (name + " is not an audio file that can be read: " + libav::errorText (status));
    }
    try
    {
        // A constructor that throws runs no destructor, so once the input is open the decoder and
        // the format context are released here before the error goes on.
        openStream();
    }
    catch (...)
    {
        decoder.reset();
        avformat_close_input (&format);
        throw;
    }
}

void MediaReader::openStream()
{
    if (const int status = avformat_find_stream_info (format, nullptr); status < 0)
    {
        throwIfInterrupted();
        throw RenderError (name + " is not an audio file that can be read: " + libav::errorText (status));
    }
    // Only this stream is decoded; a negative index means libavformat found no audio stream it
    // could use.
    stream = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0)
        throw RenderError (name + " holds no audio stream that can be decoded");
    // Other streams are discarded so the demuxer drops their packets; fill() also skips any packet
    // with another index.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if ((int) i != stream)
            format->streams[i]->discard = AVDISCARD_ALL;

    const auto& chosen = *format->streams[stream];
    // Both channels are appended with the same count, so pending[1] always matches pending[0] in
    // length, which read() relies on when it copies both at `taken`.
    decoder = std::make_unique<Decoder> (*chosen.codecpar, name, [this] (const float* l, const float* r, int frames)
    {
        pending[0].insert (pending[0].end(), l, l + frames);
        pending[1].insert (pending[1].end(), r, r + frames);
    }, decoders);
    fill(); // the first frame tells the rate and channels, where the header did not

    // libavformat trims an MP4's encoder delay by its edit list, but ffmpeg 5.1's leaves in the
    // padding of the last packet, past the end the edit list gives: the stream's duration is what
    // the file declares, so reading stops there. It only shortens what decoding returned: a
    // duration longer than the audio adds nothing.
    const bool mp4 = std::strstr (format->iformat->name, "mp4") != nullptr;
    // Each guard that fails leaves declaredFrames at -1 and read() uncapped. Worked example: a
    // duration of 10000 in a 1/1000 time base at 44100 Hz rescales to 441000 frames.
    if (mp4 && chosen.duration != AV_NOPTS_VALUE && chosen.duration > 0 && chosen.time_base.num > 0 && chosen.time_base.den > 0
        && decoder->rate() > 0)
        declaredFrames = av_rescale_q (chosen.duration, chosen.time_base, { 1, decoder->rate() });
}

int MediaReader::bitsPerSample() const
{
    // A lossless codec gives back the samples it was given, at their own depth (ALAC and FLAC
    // state it); a lossy one has none.
    const auto* descriptor = avcodec_descriptor_get (format->streams[stream]->codecpar->codec_id);
    // A codec with no descriptor, or flagged lossy at all (even if also lossless), reports 0.
    if (descriptor == nullptr || (descriptor->props & AV_CODEC_PROP_LOSSLESS) == 0 || (descriptor->props & AV_CODEC_PROP_LOSSY) != 0)
        return 0;
    const auto& context = decoder->context();
    // The decoder's raw depth comes first; otherwise the packed sample format gives it, so planar
    // S16 packs to S16, 2 bytes, 16 bits. Float formats give 0.
    if (context.bits_per_raw_sample > 0 && context.bits_per_raw_sample <= 32)
        return context.bits_per_raw_sample;
    const auto packed = av_get_packed_sample_fmt (context.sample_fmt);
    if (packed == AV_SAMPLE_FMT_U8 || packed == AV_SAMPLE_FMT_S16 || packed == AV_SAMPLE_FMT_S32)
        return 8 * av_get_bytes_per_sample (packed);
    return 0;
}

MediaReader::~MediaReader()
{
    // The decoder, built from the stream's parameters, goes before the format context that holds
    // them.
    decoder.reset();
    avformat_close_input (&format);
}

bool MediaReader::fill()
{
    // Loops until `pending` holds samples read() has not taken; a packet of another stream, or one
    // that yields no frame yet, goes round again.
    while (taken == pending[0].size())
    {
        // A drained buffer is emptied and `taken` reset, so the buffers hold at most what one
        // round decoded.
        pending[0].clear();
        pending[1].clear();
        taken = 0;
        if (ended)
            return false;
        throwIfInterrupted();
        const int status = av_read_frame (format, packet.get());
        if (status < 0)
        {
            // At end of file or on a read error, decode(nullptr) drains the frames the decoder
            // still holds; `ended` then makes the round after those are taken return false.
            ended = true;
            if (status != AVERROR_EOF)
            {
                throwIfInterrupted();
                // AVERROR_EOF is a normal end and leaves `broken` empty; any other status is
                // recorded as the reason the stream stopped.
                broken = libav::errorText (status);
            }
            try
            {
                decoder->decode (nullptr);
            }
            catch (const RenderError& e)
            {
                // A failure while draining keeps every frame decoded before it.
                broken = e.what();
            }
            continue;
        }
        if (packet->stream_index == stream)
        {
            try
            {
                decoder->decode (packet.get());
            }
            catch (const RenderError& e)
            {
                // A damaged packet ends the stream there: what came before it is kept.
                ended = true;
                broken = e.what();
            }
        }
        // av_read_frame gives the packet a new reference each call, so it is released after every
        // packet, whichever stream it came from.
        av_packet_unref (packet.get());
    }
    return true;
}

int MediaReader::read (float* left, float* right, int frames)
{
    // With a declared duration, the request is cut to what is left of it: declared 1000, delivered
    // 900, frames 4096 gives 100, and 0 once it is reached.
    if (declaredFrames >= 0)
        frames = (int) juce::jlimit ((int64_t) 0, (int64_t) frames, declaredFrames - delivered);
    int done = 0;
    while (done < frames && fill())
    {
        // Copies what both the request and the buffered samples allow; the loop calls fill() again
        // for the rest.
        const int n = (int) juce::jmin ((size_t) (frames - done), pending[0].size() - taken);
        std::copy_n (pending[0].data() + taken, n, left + done);
        std::copy_n (pending[1].data() + taken, n, right + done);
        taken += (size_t) n;
        done += n;
    }
    delivered += done;
    return done;
}

AudioTags MediaReader::tags() const
{
    return media_tags::read (format->metadata, format->streams[stream]->metadata);
}

juce::String MediaReader::formatName() const
{
    const auto* codec = avcodec_descriptor_get (format->streams[stream]->codecpar->codec_id);
    // The demuxer's long name is preferred, its short name is the fallback.
    return juce::String (format->iformat->long_name != nullptr ? format->iformat->long_name : format->iformat->name) + ", "
         + (codec != nullptr && codec->long_name != nullptr ? codec->long_name : "unknown encoding");
}
