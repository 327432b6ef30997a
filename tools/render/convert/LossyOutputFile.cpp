/*
 * Writes a lossy-encoded master to a file through libavformat, over the file's own descriptor. The
 * constructor sets up a muxer with custom write and seek callbacks, an Encoder whose packets go
 * straight to av_write_frame, then the stream, tags and header. process() feeds blocks, and
 * finish() drains the encoder and writes the trailer, once. After that, playBack() reads the same
 * descriptor back, and complete() frees the muxer before syncing and handing the file over.
 */
#include "convert/LossyOutputFile.h"

#include "audio/OutputFile.h"
#include "common/RenderError.h"
#include "convert/MediaTags.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    struct ContainerNames
    {
        const char* muxer;   // libavformat's, as ffmpeg picks it for the extension
        const char* demuxer; // what reads it back
    };

    ContainerNames namesFor (OutputFormat::Container container)
    {
        if (container == OutputFormat::Container::m4a)
            return { "ipod", "mov" };
        if (container == OutputFormat::Container::opus)
            return { "opus", "ogg" };
        if (container == OutputFormat::Container::ogg)
            return { "ogg", "ogg" };
        // Any container other than m4a, opus and ogg gets MP3.
        return { "mp3", "mp3" };
    }

    juce::String writeFailure (int status)
    {
        return "cannot write the output (" + libav::errorText (status) + "): is the disk full?";
    }
}

// libavformat writing through our descriptor: the one the file is synced through.
struct LossyOutputFile::Muxer
{
    int fd;
    AVIOContext* io = nullptr;
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;

    // libavformat 61 (ffmpeg 7, Debian 13) hands the buffer to write as const; 59 does not.
   #if LIBAVFORMAT_VERSION_MAJOR >= 61
    using WrittenBytes = const uint8_t*;
   #else
    using WrittenBytes = uint8_t*;
   #endif

    static int writePacket (void* opaque, WrittenBytes buffer, int size)
    {
        const int fd = static_cast<Muxer*> (opaque)->fd;
        // Writes until all size bytes are out, retrying on EINTR. A zero-byte write is reported as
        // EIO so the loop cannot spin.
        for (int done = 0; done < size;)
        {
            const auto n = ::write (fd, buffer + done, (size_t) (size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return AVERROR (n < 0 ? errno : EIO);
            done += (int) n;
        }
        return size;
    }

    static int64_t seek (void* opaque, int64_t offset, int whence)
    {
        const int fd = static_cast<Muxer*> (opaque)->fd;
        // AVSEEK_SIZE asks for the file's size rather than a move.
        if ((whence & AVSEEK_SIZE) != 0)
        {
            struct stat st {};
            return ::fstat (fd, &st) == 0 ? (int64_t) st.st_size : AVERROR (errno);
        }
        // AVSEEK_FORCE is a libavformat hint, not an lseek whence, so it is masked off.
        const auto at = ::lseek (fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR (errno) : (int64_t) at;
    }

    ~Muxer()
    {
        // The format context goes first; with custom I/O it does not free pb. The buffer is freed
        // through io->buffer, since libavformat may replace the one it was given, and then the
        // AVIOContext itself.
        avformat_free_context (context);
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }
};

LossyOutputFile::LossyOutputFile (const juce::File& target, double rate, const OutputFormat& f, const AudioTags& tags, int channels)
    : file (target), format (f), applied (codec_fit::forOutput (f, rate, "output " + target.getFullPathName(), channels)),
      fd (file.openDescriptor()), muxer (std::make_unique<Muxer>())
{
    libav::silenceLog();
    muxer->fd = fd;
    const auto names = namesFor (format.container);
    libav::check (avformat_alloc_output_context2 (&muxer->context, nullptr, names.muxer, nullptr),
                  juce::String ("this libavformat cannot write ") + names.muxer);
    constexpr int bufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*> (av_malloc (bufferSize));
    // If av_malloc failed, io is null as well, and the av_free below is given null.
    muxer->io = buffer != nullptr ? avio_alloc_context (buffer, bufferSize, 1, muxer.get(), nullptr, Muxer::writePacket, Muxer::seek) : nullptr;
    if (muxer->io == nullptr)
    {
        av_free (buffer);
        throw std::bad_alloc();
    }
    muxer->io->seekable = AVIO_SEEKABLE_NORMAL; // the MP4 and MP3 muxers go back to fill in sizes and the gapless header
    auto* context = muxer->context;
    context->pb = muxer->io;
    // Two renders of one input give the same bytes: Ogg's stream serial numbers are otherwise random.
    context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

    // The encoder puts its setup in extradata when the muxer needs a global header; each packet it
    // makes goes to write().
    encoder = std::make_unique<Encoder> (applied, rate, (context->oformat->flags & AVFMT_GLOBALHEADER) != 0,
                                         [this] (AVPacket& packet) { write (packet); }, channels);
    muxer->stream = avformat_new_stream (context, nullptr);
    if (muxer->stream == nullptr)
        throw std::bad_alloc();
    // Taken from the opened encoder, so the stream carries its extradata and frame size.
    libav::check (avcodec_parameters_from_context (muxer->stream->codecpar, &encoder->context()), "cannot set up the output");
    muxer->stream->time_base = encoder->context().time_base;

    // Ogg keeps its tags (Vorbis comments) with the stream, in headers its set-up builds.
    if (format.container == OutputFormat::Container::ogg || format.container == OutputFormat::Container::opus)
        media_tags::write (&muxer->stream->metadata, tags, renderSoftwareName(), "encoder");
    libav::check (avformat_init_output (context, nullptr), "cannot set up the " + format.describe() + " output");
    // The others after the set-up, which names libavformat as the file's encoder; the MP4 muxer
    // takes the software's name under a key of its own.
    media_tags::write (&context->metadata, tags, renderSoftwareName(), format.container == OutputFormat::Container::m4a ? "encoding_tool" : "encoder");
    if (const int status = avformat_write_header (context, nullptr); status < 0)
        throw RenderError (writeFailure (status));
}

LossyOutputFile::~LossyOutputFile() = default;

void LossyOutputFile::process (const AlignedBlock& block)
{
    // For mono, output[1] is not read.
    encoder->add (block.output[0], block.output[1], block.frames);
}

void LossyOutputFile::write (AVPacket& packet)
{
    // The muxer may change the stream's time base during setup. If it were 1/1000, a pts of 44100
    // at 1/44100 would become 1000.
    av_packet_rescale_ts (&packet, encoder->context().time_base, muxer->stream->time_base);
    packet.stream_index = 0;
    if (const int status = av_write_frame (muxer->context, &packet); status < 0)
        throw RenderError (writeFailure (status));
}

void LossyOutputFile::finish()
{
    // Returns at once when called again, as complete() does after an explicit finish().
    if (finished)
        return;
    encoder->finish();
    if (const int status = av_write_trailer (muxer->context); status < 0)
        throw RenderError (writeFailure (status));
    // A failure in buffered writes can show only in io->error, so it is checked after the flush.
    avio_flush (muxer->io);
    if (muxer->io->error < 0)
        throw RenderError (writeFailure (muxer->io->error));
    finished = true;
}

std::unique_ptr<MediaReader> LossyOutputFile::playBack() const
{
    // Reading back needs the trailer written.
    jassert (finished);
    return std::make_unique<MediaReader> (fd, "the output " + file.targetFile().getFullPathName(),
                                          MediaReader::Allowed { namesFor (format.container).demuxer, nullptr });
}

AtomicOutput LossyOutputFile::complete()
{
    finish();
    // Freeing the muxer first means no libavformat object still refers to the descriptor when the
    // file is synced and handed on.
    muxer.reset();
    file.sync();
    return std::move (file);
}
