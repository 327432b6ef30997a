#pragma once

#include "convert/LibAv.h"
#include "model/LossyCodec.h"

#include <functional>

// One of libavcodec's decoders, as a player or a distributor's ffmpeg decodes: packets in, float
// stereo out at the stream's rate (a mono stream on both channels), unclipped. Opus goes through
// libopus, which applies the output gain of the stream's header as RFC 7845 asks of a player.
class Decoder
{
public:
    using SampleSink = std::function<void (const float* left, const float* right, int frames)>;

    // The decoder for a stream described by `parameters` (from a demuxer or an encoder). `what`
    // names the stream in messages. `allowedDecoders` (comma-separated names of libavcodec's
    // decoders), where given, are the only ones it may be: any other codec is refused, by name.
    // Throws RenderError.
    Decoder (const AVCodecParameters& parameters, const juce::String& what, SampleSink sink, const char* allowedDecoders = nullptr);

    // Decodes a packet; null drains the decoder at the end. A packet the decoder refuses is a
    // RenderError, as is a stream whose rate or channels change midway.
    void decode (const AVPacket* packet);

    // As the first frame came out (a decoder may only know it then), else as the stream states it.
    int rate() const { return firstRate > 0 ? firstRate : codec->sample_rate; }
    int channels() const { return firstChannels > 0 ? firstChannels : codec->ch_layout.nb_channels; }
    const AVCodecContext& context() const { return *codec; }

    // The decoder this command uses for a codec id, or null when there is none: the same one for
    // a master's check in memory and for a file read back.
    static const AVCodec* decoderFor (AVCodecID id);
    // The codec as a user knows it: "AAC", "AC-3", "PCM".
    static juce::String codecName (AVCodecID id);

private:
    void drain();

    juce::String what;
    SampleSink sink;
    libav::CodecContext codec;
    libav::Frame frame;
    std::vector<float> left, right;
    int firstRate = 0, firstChannels = 0;
};
