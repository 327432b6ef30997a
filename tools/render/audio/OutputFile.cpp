#include "audio/OutputFile.h"

#include "common/RenderError.h"

#include <algorithm>
#include <cmath>

namespace
{
    // libsndfile takes the channels frame by frame; one channel is its own interleaving.
    template <typename Sample>
    void interleave (const Sample* left, const Sample* right, size_t n, int channels, Sample* out)
    {
        if (channels == 1)
        {
            std::copy_n (left, n, out);
            return;
        }
        for (size_t i = 0; i < n; ++i)
        {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
    }
}

juce::String renderSoftwareName()
{
    return juce::String ("sorvandilumetrix-render ") + SORV_RENDER_VERSION;
}

juce::int64 OutputFile::plainWavFrameLimit (const OutputFormat& format, const AudioTags& tags, int channels)
{
    // The fmt, fact and LIST chunks take a few hundred bytes besides the tags' text: 64 kB is ample.
    juce::int64 header = 65536;
    for (const auto& tag : tags)
        header += 16 + (juce::int64) tag.second.size();
    const juce::int64 bytesPerFrame = (channels == 1 ? 1 : 2) * (format.isFloat ? 4 : format.bits / 8);
    constexpr juce::int64 riffLimit = 0xFFFFFFFFll; // the largest size a RIFF chunk can state
    return (riffLimit - header) / bytesPerFrame;
}

OutputFile::OutputFile (const juce::File& target, double sampleRate, const OutputFormat& f, juce::int64 frames,
                        const AudioTags& tags, int numChannels)
    : file (target), format (f), sampleRateHz ((int) std::lround (sampleRate)), channels (numChannels == 1 ? 1 : 2)
{
    format.check();

    SF_INFO info {};
    info.samplerate = sampleRateHz; // the input's, which libsndfile gives in whole hertz
    info.channels = channels;
    const int encoding = format.isFloat ? SF_FORMAT_FLOAT : format.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
    switch (format.container)
    {
        // A plain WAV (PCM or IEEE float, as every reader expects) while it fits; RF64 past 4 GB.
        case OutputFormat::Container::wav:
        {
            const auto limit = plainWavFrameLimit (format, tags, channels);
            const bool plain = frames <= limit;
            if (plain)
                frameLimit = limit; // checked as it is written
            info.format = plain ? SF_FORMAT_WAV : SF_FORMAT_RF64;
            break;
        }
        case OutputFormat::Container::aiff: info.format = SF_FORMAT_AIFF; break;
        case OutputFormat::Container::flac: info.format = SF_FORMAT_FLAC; break;
        case OutputFormat::Container::w64:  info.format = SF_FORMAT_W64; break;
        case OutputFormat::Container::mp3: case OutputFormat::Container::m4a:
        case OutputFormat::Container::opus: case OutputFormat::Container::ogg:
            throw RenderError ("a lossy " + format.describe() + " file is written by its encoder, not as samples");
    }
    info.format |= encoding;
    if (! sf_format_check (&info))
        throw RenderError ("cannot write a " + format.describe() + " file at " + juce::String (sampleRate) + " Hz");

    // libsndfile writes through a descriptor of ours, left open when it closes: the one synced.
    const int fd = file.openDescriptor();
    juce::String reason;
    handle = openSndfile ([&] { return sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE); }, reason);
    if (handle == nullptr)
        throw RenderError ("cannot write to " + file.temporaryFile().getParentDirectory().getFullPathName() + " (" + reason + ")");
    // A PEAK chunk holds the time it was written: two renders of one file would differ in it.
    sf_command (handle.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Floats are stored as they are: libsndfile neither scales nor clips them.
    sf_command (handle.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command (handle.get(), SFC_SET_CLIPPING, nullptr, SF_FALSE);
    writeTags (handle.get(), tags, renderSoftwareName());

    if (! format.isFloat)
        quantiser.emplace (quantiserFor (format));
}

OutputFile::~OutputFile() = default;

void OutputFile::write (const float* left, const float* right, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto n = (size_t) numSamples;
    if (quantiser.has_value())
    {
        const float* samples[] = { left, right };
        for (int ch = 0; ch < channels; ++ch)
        {
            codes[ch].resize (n);
            quantiser->quantise (ch, samples[ch], codes[ch].data(), numSamples);
        }
        writeCodes (codes[0].data(), codes[1].data(), numSamples);
        return;
    }
    countFrames (numSamples);
    gather (left, right, n, interleavedFloats);
}

void OutputFile::writeCodes (const int* left, const int* right, int numSamples)
{
    jassert (! format.isFloat);
    if (numSamples <= 0)
        return;
    countFrames (numSamples);
    // The codes are left-justified in 32 bits, which libsndfile's int path shifts down to 16 or
    // 24 bits unchanged: the file holds exactly the codes.
    gather (left, right, (size_t) numSamples, interleavedCodes);
}

void OutputFile::setBroadcastInfo (const SF_BROADCAST_INFO& info)
{
    // libsndfile rewrites the header with it; after audio only if a chunk of its size was set before.
    flush();
    if (sf_command (handle.get(), SFC_SET_BROADCAST_INFO, const_cast<SF_BROADCAST_INFO*> (&info), sizeof (info)) != SF_TRUE)
        throw RenderError ("cannot write the bext chunk of the output (" + juce::String (sf_strerror (handle.get())) + ")");
}

template <typename Sample>
void OutputFile::gather (const Sample* left, const Sample* right, size_t n, std::vector<Sample>& pending)
{
    pending.resize ((size_t) channels * framesPerWrite);
    while (n > 0)
    {
        const size_t m = juce::jmin (n, framesPerWrite - pendingFrames);
        interleave (left, right, m, channels, pending.data() + (size_t) channels * pendingFrames);
        pendingFrames += m;
        left += m;
        if (channels == 2)
            right += m;
        n -= m;
        if (pendingFrames == framesPerWrite)
            flush();
    }
}

void OutputFile::flush()
{
    if (pendingFrames == 0)
        return;
    const auto frames = (sf_count_t) pendingFrames;
    pendingFrames = 0;
    const auto written = format.isFloat ? sf_writef_float (handle.get(), interleavedFloats.data(), frames)
                                        : sf_writef_int (handle.get(), interleavedCodes.data(), frames);
    if (written != frames)
        throw RenderError ("cannot write the output (" + juce::String (sf_strerror (handle.get())) + "): is the disk full?");
}

void OutputFile::countFrames (int numSamples)
{
    if (numSamples > frameLimit - framesWritten)
        throw RenderError ("the render is longer than its input: a plain WAV cannot hold it");
    framesWritten += numSamples;
}

AtomicOutput OutputFile::complete()
{
    flush();
    // Closing writes the final header (and the end of a FLAC stream): its failure is a failed write.
    if (const int error = sf_close (handle.release()); error != 0)
        throw RenderError ("cannot write the output (" + juce::String (sf_error_number (error)).trimCharactersAtEnd (".") + "): is the disk full?");
    checkReadsBack();
    file.sync();
    return std::move (file);
}

void OutputFile::checkReadsBack() const
{
    // libsndfile can lose the error of the last write made while it closes a file, the final
    // block of a FLAC, and report success: only reading the file shows it short. A FLAC whose end
    // is missing keeps the stream header of an unknown length; a WAV, AIFF or W64 reads as long
    // as its audio is. Reading the last frame proves the end is there, and costs a seek.
    SF_INFO info {};
    juce::String reason;
    const auto temp = file.temporaryFile().getFullPathName();
    const auto readBack = openSndfile ([&] { return sf_open (temp.toRawUTF8(), SFM_READ, &info); }, reason);
    auto whole = [&]
    {
        if (readBack == nullptr || info.channels != channels || info.samplerate != sampleRateHz || info.frames != framesWritten)
            return false;
        if (framesWritten == 0)
            return true;
        int last[2] {};
        return sf_seek (readBack.get(), framesWritten - 1, SEEK_SET) == framesWritten - 1 && sf_readf_int (readBack.get(), last, 1) == 1;
    };
    if (! whole())
        throw RenderError ("cannot write the output (it does not read back as the " + juce::String (framesWritten)
                           + " frames written): is the disk full?");
}
