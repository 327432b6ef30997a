#pragma once

#include "convert/LibAv.h"
#include "model/LossyCodec.h"

#include <functional>

// A stereo or mono master through one of libavcodec's encoders, as a distributor's ffmpeg encodes it: the
// same encoder at the same bitrate with its own defaults, fed through libswresample at its
// defaults where the encoder does not take the master's rate (Opus only takes 48 kHz, MP3 at most
// 48 kHz). Takes float blocks of any length and hands on every packet the encoder gives.
class Encoder
{
public:
    using PacketSink = std::function<void (AVPacket& packet)>;

    // `globalHeader`: the codec's setup goes into the context's extradata (an MP4 or Ogg file
    // needs it there, as does a decoder fed the packets directly). `channels`: 1 encodes the left
    // channel alone, as a mono stream. Throws RenderError.
    Encoder (const CodecSetting& setting, double inputRate, bool globalHeader, PacketSink sink, int channels = 2);

    void add (const float* left, const float* right, int frames); // throws RenderError; `right` unread for mono
    // Encodes what is left (the last frame padded by the encoder) and drains it. Throws RenderError.
    void finish();

    const AVCodecContext& context() const { return *codec; }
    int rate() const { return codec->sample_rate; }
    // The samples the encoder was given at its rate: what a gapless decoder gives back.
    juce::int64 samplesEncoded() const { return nextPts; }
    // libavcodec's name of the encoder, "libmp3lame".
    const char* encoderName() const { return codec->codec->name; }
    // The bitrate of the packets made so far, averaged over the samples they hold (kbps).
    double averageKbps() const { return nextPts > 0 ? 8.0 * (double) bytesOut * codec->sample_rate / (double) nextPts / 1000.0 : 0.0; }

    // The rate an encoder takes for a master at `rate`: the master's own where it takes it, else
    // the nearest it takes (ties to the higher), as ffmpeg's format negotiation chooses.
    static int encodingRate (const AVCodec& encoder, int rate);
    // libavcodec's name of the encoder used for a codec: "libmp3lame", "aac".
    static const char* encoderNameFor (LossyCodec codec);

private:
    void encodeFromFifo (int frames);
    void drain();

    PacketSink sink;
    libav::CodecContext codec;
    libav::Resampler resampler;
    libav::Fifo fifo;
    libav::Frame frame;
    libav::Packet packet;
    std::vector<uint8_t> converted;
    int frameSize = 1024;
    int channels = 2;
    juce::int64 nextPts = 0, bytesOut = 0;
};
