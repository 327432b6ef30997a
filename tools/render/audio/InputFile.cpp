#include "audio/InputFile.h"

#include "audio/ByteSource.h"
#include "audio/HeaderProbe.h"
#include "common/RenderError.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    constexpr int maxFramesPerRead = 4096;

    // Bytes per sample of the encodings stored as plain samples, 0 for the compressed ones.
    int bytesPerSample (int format)
    {
        switch (format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
            case SF_FORMAT_PCM_16: return 2;
            case SF_FORMAT_PCM_24: return 3;
            case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
            case SF_FORMAT_DOUBLE: return 8;
            default: return 0;
        }
    }

    // The decimal number after the first `marker` in `line` (which libsndfile wrote: plain ASCII
    // around the file's own bytes), -1 when there is none.
    juce::int64 numberAfter (const std::string& line, const char* marker)
    {
        auto at = line.find (marker);
        if (at == std::string::npos)
            return -1;
        at += std::strlen (marker);
        while (at < line.size() && line[at] == ' ')
            ++at;
        juce::int64 value = -1;
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && value < (juce::int64) 1e15; ++at)
            value = juce::jmax ((juce::int64) 0, value) * 10 + (line[at] - '0');
        return value;
    }

    // The frames the header promised. libsndfile takes the length of FLAC, MP3 (from its Xing
    // header) and most others from their headers, but clamps that of the uncompressed containers
    // to the bytes present; where it does, its log keeps what the header said:
    //   WAV, AIFF  "data : 192000 (should be 4001)", "SSND : ..." (the audio chunk, in bytes)
    //   W64        "riff : 384136 (should be 100000)" (the whole file, which ends with the audio)
    //   RF64       "... does not match value from 'ds64' chunk of 48000."
    // A size of 0xFFFFFFFF is a writer's placeholder for "not known", not a promise.
    juce::int64 promisedFrames (const std::string& text, const SF_INFO& info, juce::int64 present)
    {
        juce::int64 promised = info.frames < SF_COUNT_MAX ? info.frames : 0;
        const juce::int64 frameBytes = (juce::int64) bytesPerSample (info.format) * info.channels;

        size_t start = 0;
        while (start < text.size())
        {
            auto end = text.find ('\n', start);
            if (end == std::string::npos)
                end = text.size();
            auto line = text.substr (start, end - start);
            start = end + 1;
            line.erase (0, line.find_first_not_of (' '));

            const bool audioSize = line.rfind ("data :", 0) == 0 || line.rfind ("SSND :", 0) == 0 || line.rfind ("riff :", 0) == 0;
            const auto held = numberAfter (line, "(should be ");
            if (audioSize && held >= 0 && frameBytes > 0)
            {
                const auto claimed = numberAfter (line, ":");
                if (claimed > held && claimed != 0xFFFFFFFFll)
                    promised = juce::jmax (promised, present + (claimed - held + frameBytes - 1) / frameBytes);
            }
            if (const auto ds64 = numberAfter (line, "from 'ds64' chunk of "); ds64 > 0)
                promised = juce::jmax (promised, ds64);
        }
        return promised;
    }

    juce::String duration (juce::int64 frames, double rate)
    {
        const double seconds = (double) frames / rate;
        if (seconds < 60.0)
            return juce::String (seconds, 3) + " s";
        const auto whole = (juce::int64) seconds;
        return juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2) + ":"
             + juce::String (whole % 60).paddedLeft ('0', 2);
    }
}

std::unique_ptr<InputFile> InputFile::open (std::unique_ptr<ByteSource> source, const juce::File& file, const juce::String& name)
{
    return std::unique_ptr<InputFile> (new InputFile (file, name, std::move (source)));
}

InputFile::InputFile (const juce::File& f, const juce::String& n, std::unique_ptr<ByteSource> s)
    : path (f), name (n), source (std::move (s))
{
    if (source->fd >= 0)
        header_probe::check (source->fd, name); // a file from outside; bytes in memory are the fuzzer's, which guards itself
    openFromStart();
    if (info.channels < 1 || info.channels > 2)
        throw RenderError (name + " has " + juce::String (info.channels)
                           + " channels; the plug-in is stereo, so give a mono or stereo file");
    if (! (info.samplerate >= 8000 && info.samplerate <= 768000))
        throw RenderError (name + " has an unusable sample rate of " + juce::String (info.samplerate) + " Hz");

    textTags = readTags (handle.get());
    countFrames();
}

InputFile::~InputFile() = default;

void InputFile::countFrames()
{
    interleaved.resize ((size_t) (maxFramesPerRead * info.channels));
    juce::int64 count = 0;
    for (;;)
    {
        const auto got = sf_readf_float (handle.get(), interleaved.data(), maxFramesPerRead);
        if (got <= 0)
            break;
        count += got;
    }
    const int error = sf_error (handle.get());
    const juce::String errorText = error != SF_ERR_NO_ERROR ? juce::String (sf_strerror (handle.get())).trimCharactersAtEnd (".")
                                                            : juce::String();
    std::vector<char> logText (16384, 0);
    sf_command (handle.get(), SFC_GET_LOG_INFO, logText.data(), (int) logText.size() - 1);
    log = logText.data();
    const auto promised = promisedFrames (log, info, count);
    length = count;

    if (count == 0)
        throw RenderError (name + " holds no audio"
                           + (promised > 0 ? ": its header promises " + juce::String (promised) + " frames and none are there" : juce::String())
                           + (errorText.isNotEmpty() ? " (" + errorText + ")" : juce::String()));

    if (promised > count)
        damaged.add (name + " is cut short: its header promises " + juce::String (promised) + " frames ("
                     + duration (promised, info.samplerate) + "), the file holds " + juce::String (count) + " ("
                     + duration (count, info.samplerate) + ")" + (errorText.isNotEmpty() ? " (" + errorText + ")" : juce::String()));
    else if (errorText.isNotEmpty())
        damaged.add (name + " cannot be read past frame " + juce::String (count) + " (" + errorText + ")");

    rewind();
}

double InputFile::sampleRate() const { return (double) info.samplerate; }
int InputFile::numChannels() const { return info.channels; }

juce::String InputFile::formatName() const
{
    SF_FORMAT_INFO container { info.format & SF_FORMAT_TYPEMASK, nullptr, nullptr };
    SF_FORMAT_INFO encoding { info.format & SF_FORMAT_SUBMASK, nullptr, nullptr };
    sf_command (nullptr, SFC_GET_FORMAT_INFO, &container, (int) sizeof container);
    sf_command (nullptr, SFC_GET_FORMAT_INFO, &encoding, (int) sizeof encoding);
    return juce::String (container.name != nullptr ? container.name : "audio") + ", "
         + juce::String (encoding.name != nullptr ? encoding.name : "unknown encoding");
}

int InputFile::bitsPerSample() const
{
    switch (info.format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_ALAC_16: return 16;
        case SF_FORMAT_ALAC_20: return 20;
        case SF_FORMAT_ALAC_24: return 24;
        case SF_FORMAT_ALAC_32: return 32;
        default: return 8 * bytesPerSample (info.format);
    }
}

bool InputFile::isFloatingPoint() const
{
    const auto encoding = info.format & SF_FORMAT_SUBMASK;
    return encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
}

void InputFile::openFromStart()
{
    handle.reset();
    source->position = 0;
    const auto before = info;
    info = {};
    auto io = ByteSource::callbacks();
    juce::String reason;
    handle = openSndfile ([&] { return sf_open_virtual (&io, SFM_READ, &info, source.get()); }, reason);
    if (handle == nullptr)
        throw RenderError (name + " is not an audio file that can be read: " + reason);
    if (before.format != 0 && (info.format != before.format || info.channels != before.channels || info.samplerate != before.samplerate))
        throw RenderError (name + " changed since it was opened");
    // Integer samples read as floats of full scale 1.0; floats as they are, never clipped.
    sf_command (handle.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command (handle.get(), SFC_SET_CLIPPING, nullptr, SF_FALSE);
    position = 0;
}

void InputFile::rewind()
{
    // A fresh decoder rather than a seek: a seek back fails in some decoders once they met damage,
    // and a fresh one decodes exactly as the pass that counted the frames did.
    openFromStart();
}

int InputFile::read (float* left, float* right, int frames)
{
    int done = 0;
    while (done < frames && position < length)
    {
        const int n = (int) std::min ({ (juce::int64) (frames - done), (juce::int64) maxFramesPerRead, length - position });
        const auto got = (int) sf_readf_float (handle.get(), interleaved.data(), n);
        if (got != n)
            throw RenderError ("cannot read " + name + " at frame " + juce::String (position + juce::jmax (0, got))
                               + ": it changed since it was opened");
        const int stride = info.channels;
        for (int i = 0; i < n; ++i)
        {
            left[done + i] = interleaved[(size_t) (i * stride)];
            right[done + i] = interleaved[(size_t) (i * stride + stride - 1)]; // a mono file into both
        }
        done += n;
        position += n;
    }
    return done;
}
