/*
 * Small libav helpers: log silencing done once, allocators that throw on null, error-code text and
 * checking, and appendFrame(). appendFrame() converts a decoded mono or stereo frame, planar or
 * packed, in any of five sample formats, into two float vectors.
 */
#include "convert/LibAv.h"

#include "common/RenderError.h"

#include <mutex>
#include <new>

void libav::silenceLog()
{
    static std::once_flag once;
    // call_once sets the level a single time, even when several threads call in together.
    std::call_once (once, [] { av_log_set_level (AV_LOG_QUIET); });
}

libav::Frame libav::makeFrame()
{
    Frame frame (av_frame_alloc());
    if (frame == nullptr)
        throw std::bad_alloc();
    return frame;
}

libav::Packet libav::makePacket()
{
    Packet packet (av_packet_alloc());
    if (packet == nullptr)
        throw std::bad_alloc();
    return packet;
}

juce::String libav::errorText (int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror (code, text, sizeof text);
    return juce::String (text);
}

int libav::check (int code, const juce::String& what)
{
    // Non-negative codes are returned unchanged, so counts such as swr_convert's samples pass
    // through.
    if (code < 0)
        throw RenderError (what + " (" + errorText (code) + ")");
    return code;
}

namespace
{
    template <typename Sample>
    float toFloat (Sample s)
    {
        // Integers scale by their negative full scale: int16 -32768 gives -1.0 and 32767 about
        // 0.99997. Unsigned 8-bit is offset by 128, so 0 gives -1.0 and 255 gives 0.992. int32
        // goes through double to keep its precision, and nothing is clipped.
        if constexpr (std::is_same_v<Sample, float>)
            return s;
        else if constexpr (std::is_same_v<Sample, double>)
            return (float) s;
        else if constexpr (std::is_same_v<Sample, int16_t>)
            return (float) s * (1.0f / 32768.0f);
        else if constexpr (std::is_same_v<Sample, int32_t>)
            return (float) ((double) s * (1.0 / 2147483648.0));
        else
            return (float) ((int) s - 128) * (1.0f / 128.0f);
    }

    template <typename Sample>
    void append (const AVFrame& frame, bool planar, int channels, std::vector<float>& left, std::vector<float>& right)
    {
        const auto n = (size_t) frame.nb_samples;
        const auto start = left.size();
        left.resize (start + n);
        right.resize (start + n);
        for (int ch = 0; ch < 2; ++ch)
        {
            // For mono, both outputs read channel 0.
            const int source = juce::jmin (ch, channels - 1);
            auto& out = ch == 0 ? left : right;
            const auto* data = reinterpret_cast<const Sample*> (frame.extended_data[planar ? source : 0]);
            // Packed samples interleave in plane 0, so stereo sample i's right value is element 2i
            // + 1. Planar audio uses one plane per channel.
            const size_t stride = planar ? 1 : (size_t) channels, offset = planar ? 0 : (size_t) source;
            for (size_t i = 0; i < n; ++i)
                out[start + i] = toFloat (data[i * stride + offset]);
        }
    }
}

bool libav::appendFrame (const AVFrame& frame, std::vector<float>& left, std::vector<float>& right)
{
    const int channels = frame.ch_layout.nb_channels;
    if (channels < 1 || channels > 2 || frame.nb_samples < 0)
        return false;
    const auto format = (AVSampleFormat) frame.format;
    const bool planar = av_sample_fmt_is_planar (format) != 0;
    // Planar and packed variants map to one packed format, so each branch handles both.
    const auto packed = av_get_packed_sample_fmt (format);
    if (packed == AV_SAMPLE_FMT_FLT)
        append<float> (frame, planar, channels, left, right);
    else if (packed == AV_SAMPLE_FMT_DBL)
        append<double> (frame, planar, channels, left, right);
    else if (packed == AV_SAMPLE_FMT_S16)
        append<int16_t> (frame, planar, channels, left, right);
    else if (packed == AV_SAMPLE_FMT_S32)
        append<int32_t> (frame, planar, channels, left, right);
    else if (packed == AV_SAMPLE_FMT_U8)
        append<uint8_t> (frame, planar, channels, left, right);
    else
        return false;
    return true;
}
