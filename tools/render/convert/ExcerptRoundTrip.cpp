/*
 * Measures how far a codec's decode peaks above the master within given regions. It does this
 * either by encoding and decoding each region as its own excerpt with pre-roll, spread over
 * threads, or by one encode of the whole master. decodedPeaks() is the shared round trip: it wires
 * an Encoder's packets straight into a Decoder, whose output lambda trims priming and padding and
 * feeds one true-peak meter per region. masterPeak() meters the same region of the master, and
 * both start settlingFrames early.
 */
#include "convert/ExcerptRoundTrip.h"

#include "convert/CodecFit.h"
#include "convert/Decoder.h"
#include "convert/Encoder.h"
#include "measure/LoudnessMeter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
    using excerpt_round_trip::Overshoot;
    using excerpt_round_trip::Region;

    // A true-peak meter started on a loud sample rings as on a step from silence: each region is
    // measured from this many frames before it, master and decode alike.
    constexpr juce::int64 settlingFrames = 256;

    std::optional<double> masterPeak (const juce::AudioBuffer<float>& master, double rate, Region r)
    {
        // Clamped at 0, so a region at the very start is metered from frame 0.
        r.start = juce::jmax ((juce::int64) 0, r.start - settlingFrames);
        const int channels = juce::jmin (2, master.getNumChannels());
        LoudnessMeter meter (rate, LoudnessMeter::Scope::peakOnly, channels);
        const auto n = (int) (r.end - r.start);
        if (n > 0)
            meter.add (master.getReadPointer (0, (int) r.start), master.getReadPointer (channels - 1, (int) r.start), n);
        return meter.stats().truePeakDbtp;
    }

    // Encodes the master from `from` (or the start of the encoder's frame at or before it) to `to`
    // and decodes it, trimmed as a gapless player trims it; the decoded peak of each region within,
    // at the decoder's frames mapped back to the master's.
    std::vector<std::optional<double>> decodedPeaks (const juce::AudioBuffer<float>& master, double rate, const CodecSetting& asked,
                                                     juce::int64 from, juce::int64 to, const std::vector<Region>& regions)
    {
        const int channels = juce::jmin (2, master.getNumChannels());
        const auto setting = codec_fit::applied (asked, false, rate, codec_fit::checkName (asked), channels);
        std::unique_ptr<Decoder> decoder;
        // The sink reaches the decoder through the captured pointer. The constructor emits no
        // packets, so the decoder can be made afterwards from the opened encoder's parameters,
        // global header included.
        Encoder encoder (setting, rate, true, [&] (AVPacket& packet) { decoder->decode (&packet); }, channels);
        // For example, 48000 / 44100 gives about 1.088 decoded frames per master frame; the ratio
        // is 1 when the encoder takes the master's rate.
        const double ratio = encoder.rate() / rate;
        // On the whole encode's grid of frames: an excerpt cut across it quantises other windows
        // of the signal, and its peaks come out decibels apart from the whole file's.
        if (const int frameSize = encoder.context().frame_size; frameSize > 0 && encoder.rate() == (int) rate)
            from -= from % frameSize;
        std::vector<std::unique_ptr<LoudnessMeter>> meters;
        for (size_t i = 0; i < regions.size(); ++i)
            meters.push_back (std::make_unique<LoudnessMeter> ((double) encoder.rate(), LoudnessMeter::Scope::peakOnly, channels));

        // toSkip is the decoder's leading priming still to drop. kept counts decoded frames passed
        // on, capped at samplesEncoded() so the last frame's padding is dropped too.
        juce::int64 toSkip = 0, kept = 0;
        auto take = [&] (const float* left, const float* right, int frames)
        {
            const auto skip = (int) juce::jmin ((juce::int64) frames, toSkip);
            toSkip -= skip;
            const auto n = (int) juce::jmin ((juce::int64) (frames - skip), encoder.samplesEncoded() - kept);
            if (n <= 0)
                return;
            for (size_t i = 0; i < regions.size(); ++i)
            {
                // The region in the decoder's frames, counted from the encode's start.
                const auto first = (juce::int64) std::floor ((double) (juce::jmax ((juce::int64) 0, regions[i].start - settlingFrames) - from) * ratio);
                const auto last = (juce::int64) std::ceil ((double) (regions[i].end - from) * ratio);
                // Intersects the window with this call's frames [kept, kept + n); the pointers are
                // offset by the skipped frames and by where the window begins.
                const auto a = juce::jmax (kept, first), b = juce::jmin (kept + n, last);
                if (b > a)
                    meters[i]->add (left + skip + (a - kept), right + skip + (a - kept), (int) (b - a));
            }
            kept += n;
        };

        AVCodecParameters* parameters = avcodec_parameters_alloc();
        if (parameters == nullptr)
            throw std::bad_alloc();
        // parameters is freed on both the failure and the success path; the decoder is built from
        // it inside the try.
        try
        {
            libav::check (avcodec_parameters_from_context (parameters, &encoder.context()), "cannot set up the decoder");
            decoder = std::make_unique<Decoder> (*parameters, lossy_codec::describe (setting), take);
        }
        catch (...)
        {
            avcodec_parameters_free (&parameters);
            throw;
        }
        avcodec_parameters_free (&parameters);
        // Set before the first add(), since take reads it from the first decoded frame. It is
        // never negative.
        toSkip = juce::jmax (0, encoder.context().initial_padding - decoder->context().delay);

        // The encoder takes any block length; 4096 only bounds each call.
        constexpr int block = 4096;
        for (auto at = from; at < to; at += block)
        {
            const auto n = (int) juce::jmin ((juce::int64) block, to - at);
            encoder.add (master.getReadPointer (0, (int) at), master.getReadPointer (channels - 1, (int) at), n);
        }
        // finish() pushes the last packets through the sink into the decoder; only after that is
        // the decoder flushed with null.
        encoder.finish();
        decoder->decode (nullptr);

        std::vector<std::optional<double>> peaks;
        for (const auto& m : meters)
            peaks.push_back (m->stats().truePeakDbtp);
        return peaks;
    }

    Region clamped (Region r, juce::int64 length)
    {
        // Both ends are limited to [0, length], so a region past the end becomes empty.
        return { juce::jlimit ((juce::int64) 0, length, r.start), juce::jlimit ((juce::int64) 0, length, r.end) };
    }
}

std::optional<double> excerpt_round_trip::Overshoot::db() const
{
    // For example, a decoded peak of -0.2 dBTP over a master peak of -1.0 gives 0.8 dB. The result
    // is empty if either meter found no peak.
    if (! masterPeakDbtp.has_value() || ! decodedPeakDbtp.has_value())
        return std::nullopt;
    return *decodedPeakDbtp - *masterPeakDbtp;
}

std::vector<Region> excerpt_round_trip::stretches (juce::int64 length, double rate, double seconds)
{
    // Each stretch is at least 2 frames. For example, 0.5 s at 44100 Hz gives 22050, and a
    // 50000-frame master gives stretches ending at 22050, 44100 and 50000, the last cut short. A
    // length of 0 gives none.
    const auto span = juce::jmax ((juce::int64) 2, (juce::int64) std::llround (seconds * rate));
    std::vector<Region> regions;
    for (juce::int64 s = 0; s < length; s += span)
        regions.push_back ({ s, juce::jmin (length, s + span) });
    return regions;
}

std::vector<Overshoot> excerpt_round_trip::measureExcerpts (const juce::AudioBuffer<float>& master, double rate, const CodecSetting& codec,
                                                            const std::vector<Region>& regions, double preRollSeconds, int threads)
{
    const auto length = (juce::int64) master.getNumSamples();
    const auto preRoll = (juce::int64) std::llround (preRollSeconds * rate);
    std::vector<Overshoot> found (regions.size());
    // Threads pull region indices from the shared counter until it passes the end. Each slot of
    // found is written only by the thread that took its index, so results keep the regions' order.
    std::atomic<size_t> next { 0 };
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&]
    {
        for (size_t i; (i = next++) < regions.size();)
        {
            try
            {
                const auto r = clamped (regions[i], length);
                // The pre-roll is cut at frame 0 for regions near the start.
                const auto from = juce::jmax ((juce::int64) 0, r.start - preRoll);
                // decodedPeaks gets this single region, so front() is its peak.
                found[i] = { r, masterPeak (master, rate, r), decodedPeaks (master, rate, codec, from, r.end, { r }).front() };
            }
            catch (...)
            {
                // Only the first failure is kept, and the thread goes on taking regions. The
                // failure is rethrown once every thread has joined.
                const std::lock_guard<std::mutex> lock (failureLock);
                if (failure == nullptr)
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    // The calling thread is one of the workers, so threads - 1 more are spawned. None are spawned
    // when threads is 1 or less, or when there is at most one region.
    for (int t = 1; t < juce::jmin (threads, (int) regions.size()); ++t)
        pool.emplace_back (work);
    work();
    for (auto& t : pool)
        t.join();
    if (failure != nullptr)
        std::rethrow_exception (failure);
    return found;
}

std::vector<Overshoot> excerpt_round_trip::measureWhole (const juce::AudioBuffer<float>& master, double rate, const CodecSetting& codec,
                                                         const std::vector<Region>& regions)
{
    const auto length = (juce::int64) master.getNumSamples();
    std::vector<Region> inside;
    for (const auto& r : regions)
        inside.push_back (clamped (r, length));
    // One encode of the whole master, metered in every region at once.
    const auto peaks = decodedPeaks (master, rate, codec, 0, length, inside);
    std::vector<Overshoot> found;
    for (size_t i = 0; i < inside.size(); ++i)
        found.push_back ({ inside[i], masterPeak (master, rate, inside[i]), peaks[i] });
    return found;
}
