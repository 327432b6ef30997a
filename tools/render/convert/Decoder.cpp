/*
 * Wraps one libavcodec decoder behind a sink callback: the constructor picks and opens it,
 * refusing decoders outside an allow list and streams of more than two channels; decode sends a
 * packet or the final null, and drain pulls each ready frame, holds it to the first frame's rate
 * and channels, splits it into left and right and hands them on.
 */
#include "convert/Decoder.h"

#include "common/RenderError.h"

#include <utility>

const AVCodec* Decoder::decoderFor (AVCodecID id)
{
    // libopus, the reference decoder that players build on; for the rest, libavcodec's own
    // (floating point: no overshoot is clipped away before it is measured).
    if (id == AV_CODEC_ID_OPUS)
        return avcodec_find_decoder_by_name ("libopus");
    if (id == AV_CODEC_ID_MP3)
        return avcodec_find_decoder_by_name ("mp3float");
    if (id == AV_CODEC_ID_AAC)
        return avcodec_find_decoder_by_name ("aac");
    return avcodec_find_decoder (id);
}

namespace
{
    bool isListed (const char* name, const char* list)
    {
        // Matches the decoder's name exactly, with case, against each comma-separated token.
        return juce::StringArray::fromTokens (list, ",", "").contains (name);
    }
}

juce::String Decoder::codecName (AVCodecID id)
{
    static constexpr std::pair<AVCodecID, const char*> known[] {
        { AV_CODEC_ID_AAC, "AAC" },   { AV_CODEC_ID_AC3, "AC-3" }, { AV_CODEC_ID_EAC3, "E-AC-3" },  { AV_CODEC_ID_ALAC, "ALAC" },
        { AV_CODEC_ID_FLAC, "FLAC" }, { AV_CODEC_ID_MP2, "MP2" },  { AV_CODEC_ID_MP3, "MP3" },       { AV_CODEC_ID_OPUS, "Opus" },
        { AV_CODEC_ID_VORBIS, "Vorbis" }, { AV_CODEC_ID_DTS, "DTS" }, { AV_CODEC_ID_TRUEHD, "TrueHD" }
    };
    for (const auto& [codec, text] : known)
        if (codec == id)
            return text;
    // Codecs outside the table fall back on libavcodec's name: each pcm_ variant reads as "PCM",
    // anything else is upper-cased.
    const juce::String name (avcodec_get_name (id));
    return name.startsWith ("pcm_") ? juce::String ("PCM") : name.toUpperCase();
}

Decoder::Decoder (const AVCodecParameters& parameters, const juce::String& w, SampleSink s, const char* allowedDecoders)
    : what (w), sink (std::move (s)), frame (libav::makeFrame())
{
    libav::silenceLog();
    const auto* decoder = decoderFor (parameters.codec_id);
    // A decoder that exists but is not listed is refused just as a codec with none is, so this
    // check comes before the null check below.
    if (allowedDecoders != nullptr && (decoder == nullptr || ! isListed (decoder->name, allowedDecoders)))
    {
        // Only the decoders named are let near a file from outside: a codec the command does not
        // take is refused here, however libavformat's probe got to it.
        juce::StringArray readable;
        for (const auto& name : juce::StringArray::fromTokens (allowedDecoders, ",", ""))
            if (const auto* allowed = avcodec_find_decoder_by_name (name.toRawUTF8()))
                readable.addIfNotAlreadyThere (codecName (allowed->id));
        throw RenderError (what + ": " + codecName (parameters.codec_id) + " audio is not read; this container is read for "
                           + readable.joinIntoString (", ") + ": convert it to one of them, or to WAV");
    }
    if (decoder == nullptr)
        throw RenderError (what + ": this libavcodec has no decoder for " + avcodec_get_name (parameters.codec_id));
    codec.reset (avcodec_alloc_context3 (decoder));
    if (codec == nullptr)
        throw std::bad_alloc();
    libav::check (avcodec_parameters_to_context (codec.get(), &parameters), what + ": cannot set up the decoder");
    codec->request_sample_fmt = AV_SAMPLE_FMT_FLT; // libopus would otherwise clip to 16 bits
    // A stream that states no rate gets a 1/48000 time base.
    codec->pkt_timebase = { 1, parameters.sample_rate > 0 ? parameters.sample_rate : 48000 };
    codec->thread_count = 1;
    libav::check (avcodec_open2 (codec.get(), decoder, nullptr), what + ": cannot open the " + decoder->name + " decoder");
    // A file of more than two channels is refused before any packet; drain checks again against
    // the first frame.
    if (const int channels = codec->ch_layout.nb_channels; channels > 2)
        throw RenderError (what + " has " + juce::String (channels) + " channels; the plug-in is stereo, so give a mono or stereo file");
}

void Decoder::decode (const AVPacket* packet)
{
    const int status = avcodec_send_packet (codec.get(), packet);
    // AVERROR_EOF means the decoder is already draining, as after a second null packet, and is not
    // taken as a failure; drain runs either way.
    if (status != AVERROR_EOF)
        libav::check (status, what + ": the " + juce::String (codec->codec->name) + " decoder refused a packet");
    drain();
}

void Decoder::drain()
{
    for (;;)
    {
        const int status = avcodec_receive_frame (codec.get(), frame.get());
        // EAGAIN asks for more input and EOF means fully drained; either ends this pass without
        // error.
        if (status == AVERROR (EAGAIN) || status == AVERROR_EOF)
            return;
        libav::check (status, what + ": the " + juce::String (codec->codec->name) + " decoder failed");
        // The first frame fixes the rate and channel count that rate() and channels() then report
        // and that every later frame must keep.
        if (firstRate == 0)
        {
            firstRate = frame->sample_rate;
            firstChannels = frame->ch_layout.nb_channels;
            if (firstChannels > 2)
                throw RenderError (what + " has " + juce::String (firstChannels) + " channels; the plug-in is stereo, so give a mono or stereo file");
        }
        if (frame->sample_rate != firstRate || frame->ch_layout.nb_channels != firstChannels)
            throw RenderError (what + " changes its sample rate or channels midway");
        // The buffers hold one frame at a time and are cleared for the next, so a sink that keeps
        // samples must copy them.
        left.clear();
        right.clear();
        if (! libav::appendFrame (*frame, left, right))
            throw RenderError (what + ": the decoder gave samples in a form this command does not read");
        av_frame_unref (frame.get());
        // A frame that yields no samples is not passed on.
        if (! left.empty())
            sink (left.data(), right.data(), (int) left.size());
    }
}
