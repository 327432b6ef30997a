#pragma once

#include <juce_core/juce_core.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <vector>

// Owning handles for the libavcodec, libavformat and libswresample objects the codecs use, and the
// one conversion every decoder's output goes through.
namespace libav
{
    struct Free
    {
        void operator() (AVCodecContext* c) const { avcodec_free_context (&c); }
        void operator() (AVFrame* f) const { av_frame_free (&f); }
        void operator() (AVPacket* p) const { av_packet_free (&p); }
        void operator() (SwrContext* s) const { swr_free (&s); }
        void operator() (AVAudioFifo* f) const { av_audio_fifo_free (f); }
    };
    using CodecContext = std::unique_ptr<AVCodecContext, Free>;
    using Frame = std::unique_ptr<AVFrame, Free>;
    using Packet = std::unique_ptr<AVPacket, Free>;
    using Resampler = std::unique_ptr<SwrContext, Free>;
    using Fifo = std::unique_ptr<AVAudioFifo, Free>;

    // The libraries' own log lines (an encoder's statistics, a demuxer's complaints) stay off the
    // terminal: what matters reaches the user as an error or warning of ours. Called before any use.
    void silenceLog();

    Frame makeFrame();   // throws std::bad_alloc
    Packet makePacket(); // throws std::bad_alloc

    // libavutil's text for an error code: "Invalid data found when processing input".
    juce::String errorText (int code);

    // Throws RenderError "`what` (libavutil's text)" for a negative code; returns it otherwise.
    int check (int code, const juce::String& what);

    // Appends a decoded frame's samples, in whatever sample format the decoder gives them, to
    // `left` and `right` as floats of full scale 1.0, never clipped (a mono frame on both).
    // Returns false for a layout other than mono or stereo, or a sample format no audio decoder
    // here produces.
    bool appendFrame (const AVFrame& frame, std::vector<float>& left, std::vector<float>& right);
}
