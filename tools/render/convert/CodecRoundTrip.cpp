/*
 * Runs each rendered block through encoder and decoder in memory: process feeds the encoder, whose
 * packets its lambda hands straight to the decoder, whose samples reach take, which trims them and
 * feeds the meter; finish flushes both, encoder first.
 */
#include "convert/CodecRoundTrip.h"

// The setting is checked first, as one the user asked for, so a bitrate the codec cannot carry
// throws here; members are built in declaration order, so encoder and meter see the applied
// setting and the encoder's rate.
CodecRoundTrip::CodecRoundTrip (const CodecSetting& s, double rate, int channels)
    : setting (codec_fit::applied (s, false, rate, codec_fit::checkName (s), channels)),
      encoder (setting, rate, true, [this] (AVPacket& packet) { decoder->decode (&packet); }, channels),
      meter (encoder.rate(), LoudnessMeter::Scope::integratedAndPeak, channels)
{
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (parameters == nullptr)
        throw std::bad_alloc();
    const int status = avcodec_parameters_from_context (parameters, &encoder.context());
    try
    {
        libav::check (status, "cannot set up the decoder");
        decoder = std::make_unique<Decoder> (*parameters, lossy_codec::describe (setting),
                                             [this] (const float* l, const float* r, int n) { take (l, r, n); });
    }
    catch (...)
    {
        avcodec_parameters_free (&parameters);
        throw;
    }
    avcodec_parameters_free (&parameters);
    // The encoder's delay, unless the decoder skips it itself (libopus takes its pre-skip from the header).
    toSkip = juce::jmax (0, encoder.context().initial_padding - decoder->context().delay);
}

CodecRoundTrip::~CodecRoundTrip() = default;

void CodecRoundTrip::process (const AlignedBlock& block)
{
    encoder.add (block.output[0], block.output[1], block.frames);
}

void CodecRoundTrip::finish()
{
    // The encoder's last packets go through the lambda to the decoder before the null packet
    // drains it.
    encoder.finish();
    decoder->decode (nullptr);
}

void CodecRoundTrip::take (const float* left, const float* right, int frames)
{
    // Example: with 312 frames left to skip and a decoded frame of 1024, the first 312 are dropped
    // and at most 712 are measured.
    const auto skip = (int) juce::jmin ((juce::int64) frames, toSkip);
    toSkip -= skip;
    // Never past what the encoder was given: the rest is its padding of the last frame.
    const auto n = (int) juce::jmin ((juce::int64) (frames - skip), encoder.samplesEncoded() - kept);
    if (n <= 0)
        return;
    meter.add (left + skip, right + skip, n);
    kept += n;
}

CodecCheck CodecRoundTrip::result() const
{
    return { setting, encoder.encoderName(), (double) encoder.rate(), meter.stats() };
}
