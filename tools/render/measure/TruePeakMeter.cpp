#include "measure/TruePeakMeter.h"

#include "common/SimdLevel.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstring>

#include <emmintrin.h>

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;
    constexpr int factor = 4;

    // The highest frequency, as a share of the rate, for which the first pass's shortfall is
    // bounded (see firstPassShortfall).
    constexpr double boundedBandTop = 0.45;
    constexpr double bandStep = 0.0025; // the frequencies the bounds are computed at
    // The first pass can misplace a crest by a quarter of a sample (its phases read content near
    // the Nyquist frequency unequally), so the rebuild first looks at three points an eighth of a
    // sample apart around it. Where the best of them lies further below the loudest known value
    // than the waveform can rise within an eighth of a sample (1 / cos (pi / 8) at the Nyquist
    // frequency, with a little room), the crest cannot be the loudest: no climb.
    const double mostRiseNearby = 1.01 / std::cos (pi / 8.0);
    constexpr int firstLook = 2; // sixteenths between the three points

    // Sixteenths a climb may move from the first pass's crest: two samples, far more than the
    // first pass can misplace a crest.
    constexpr int furthestClimb = 32;

    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    double sinc (double x)
    {
        return std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
    }

    juce::int64 floorDiv (juce::int64 a, juce::int64 b)
    {
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    }

    using Floats8 = float __attribute__ ((vector_size (32)));

    // The first pass over a block, every phase: phase f at sample i is the sum of h[f][k] x[i - k],
    // formed tap by tap from k = 0; phase 0 is the sample six before, which its taps (a sinc at
    // whole samples) pick out alone. Eight samples at a time, all phases together, so each input
    // value is loaded once for every phase and the sums stay in registers. The sums are formed in
    // the same order as one sample at a time, so every build gives the same values.
    [[gnu::always_inline]] inline void firstPassBody (const float* x, const float* h, float* const* out, int count)
    {
        constexpr int taps = TruePeakMeter::candidateTaps;
        std::memcpy (out[0], x - (taps - 1) / 2, sizeof (float) * (size_t) count);
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            Floats8 sums[factor], now, earlier;
            std::memcpy (&now, x + i, sizeof (now));
            for (int f = 1; f < factor; ++f)
                sums[f] = h[f * taps] * now;
            for (int k = 1; k < taps; ++k)
            {
                std::memcpy (&earlier, x + i - k, sizeof (earlier));
                for (int f = 1; f < factor; ++f)
                    sums[f] = sums[f] + h[f * taps + k] * earlier;
            }
            for (int f = 1; f < factor; ++f)
                std::memcpy (out[f] + i, &sums[f], sizeof (Floats8));
        }
        for (; i < count; ++i)
            for (int f = 1; f < factor; ++f)
            {
                float sum = h[f * taps] * x[i];
                for (int k = 1; k < taps; ++k)
                    sum = sum + h[f * taps + k] * x[i - k];
                out[f][i] = sum;
            }
    }

    // The largest magnitude in a block and `start`, a NaN passed over as juce::jmax passes it: no
    // NaN ever becomes the running maximum, so the order in which lanes meet does not matter.
    [[gnu::always_inline]] inline float largestMagnitudeBody (const float* x, int count, float start)
    {
        using Ints8 = int __attribute__ ((vector_size (32)));
        Floats8 running = Floats8 {} + start;
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            Ints8 bits;
            std::memcpy (&bits, x + i, sizeof (bits));
            bits &= 0x7fffffff;
            Floats8 magnitude;
            std::memcpy (&magnitude, &bits, sizeof (magnitude));
            running = running < magnitude ? magnitude : running;
        }
        float peak = start;
        for (int lane = 0; lane < 8; ++lane)
            peak = juce::jmax (peak, running[lane]);
        for (; i < count; ++i)
            peak = juce::jmax (peak, std::abs (x[i]));
        return peak;
    }

    // One point of the rebuild: `taps` products (a multiple of 32), summed in four rows of eight
    // lanes, the rows and lanes then added in a fixed order, so every build gives the same value.
    [[gnu::always_inline]] inline float rebuiltValueBody (const float* x, const float* h, int taps)
    {
        Floats8 rows[4] {};
        for (int k = 0; k < taps; k += 32)
            for (int r = 0; r < 4; ++r)
            {
                Floats8 a, b;
                std::memcpy (&a, x + k + 8 * r, sizeof (a));
                std::memcpy (&b, h + k + 8 * r, sizeof (b));
                rows[r] = rows[r] + a * b;
            }
        const Floats8 lanes = (rows[0] + rows[1]) + (rows[2] + rows[3]);
        float sum = 0.0f;
        for (int lane = 0; lane < 8; ++lane)
            sum += lanes[lane];
        return sum;
    }

    // Each kernel twice: for the x86-64 baseline, and for AVX2 where the processor has it and
    // SORVANDILUMETRIX_NO_AVX2 does not keep it off. Both give the same values.
    void firstPassPlain (const float* x, const float* h, float* const* out, int count) { firstPassBody (x, h, out, count); }
    __attribute__ ((target ("avx2"))) void firstPassAvx2 (const float* x, const float* h, float* const* out, int count) { firstPassBody (x, h, out, count); }
    float largestMagnitudePlain (const float* x, int count, float start) { return largestMagnitudeBody (x, count, start); }
    __attribute__ ((target ("avx2"))) float largestMagnitudeAvx2 (const float* x, int count, float start) { return largestMagnitudeBody (x, count, start); }
    float rebuiltValuePlain (const float* x, const float* h, int taps) { return rebuiltValueBody (x, h, taps); }
    __attribute__ ((target ("avx2"))) float rebuiltValueAvx2 (const float* x, const float* h, int taps) { return rebuiltValueBody (x, h, taps); }

    bool avx2() { return widestSimd() >= SimdLevel::avx2; }

    void firstPass (const float* x, const float* h, float* const* out, int count)
    {
        (avx2() ? firstPassAvx2 : firstPassPlain) (x, h, out, count);
    }

    float largestMagnitude (const float* x, int count, float start)
    {
        return (avx2() ? largestMagnitudeAvx2 : largestMagnitudePlain) (x, count, start);
    }

    float rebuiltValue (const float* x, const float* h, int taps)
    {
        return (avx2() ? rebuiltValueAvx2 : rebuiltValuePlain) (x, h, taps);
    }

    // The largest magnitude over the phases at each sample, and over the block (returned), in
    // SSE2, which every x86-64 has: a plain maximum of floats does not vectorise without giving
    // up NaN semantics.
    float phasePeaks (const float* const* phases, float* out, int count)
    {
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 overall = _mm_setzero_ps();
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            __m128 m = _mm_setzero_ps();
            for (int f = 0; f < factor; ++f)
                m = _mm_max_ps (m, _mm_and_ps (_mm_loadu_ps (phases[f] + i), magnitude));
            _mm_storeu_ps (out + i, m);
            overall = _mm_max_ps (overall, m);
        }
        float lanes[4];
        _mm_storeu_ps (lanes, overall);
        float peak = juce::jmax (lanes[0], lanes[1], lanes[2], lanes[3]);
        for (; i < count; ++i)
        {
            float m = 0.0f;
            for (int f = 0; f < factor; ++f)
                m = juce::jmax (m, std::abs (phases[f][i]));
            out[i] = m;
            peak = juce::jmax (peak, m);
        }
        return peak;
    }

    // Silence kept before the first sample: the earliest rebuild reaches this far back.
    constexpr int leadIn = TruePeakMeter::climbHalf + furthestClimb / TruePeakMeter::fine + 8;

    // A rebuild filter: sixteenth s evaluates the signal s/16 of a sample after sample p from the
    // samples p - half + 1 ... p + half, through a sinc under a Kaiser window. Made once for the
    // process: every meter shares it.
    struct Reconstruction
    {
        int half;
        std::vector<float> taps; // [16th][tap], 2 * half each

        Reconstruction (int h, double beta) : half (h)
        {
            const int length = 2 * half;
            taps.resize ((size_t) (TruePeakMeter::fine * length));
            for (int s = 0; s < TruePeakMeter::fine; ++s)
                for (int k = 0; k < length; ++k)
                {
                    const double u = (double) (k - half + 1) - (double) s / TruePeakMeter::fine;
                    const double r = u / half;
                    taps[(size_t) (s * length + k)] = std::abs (r) < 1.0 ? (float) (sinc (u) * besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta)) : 0.0f;
                }
        }

        // |signal| at `sixteenth`, from samples starting at `first` (sample `firstIndex`).
        double valueAt (const float* first, juce::int64 firstIndex, juce::int64 sixteenth) const
        {
            const auto p = floorDiv (sixteenth, TruePeakMeter::fine);
            const auto phase = (int) (sixteenth - p * TruePeakMeter::fine);
            const float* x = first + (p - half + 1 - firstIndex);
            return (double) std::abs (rebuiltValue (x, taps.data() + phase * 2 * half, 2 * half));
        }
    };

    // The glance: 32 samples to either side, beta 5, which reads content up to 0.47 of the rate
    // within 0.4 % (computed below); it spares most crests the look.
    const Reconstruction& glanceFilter()
    {
        static const Reconstruction filter (32, 5.0);
        return filter;
    }

    // How far the glance can read below the ideal waveform for content up to the band the first
    // pass's bound holds for: the largest error of its phases against the ideal delay, from its
    // coefficients, as a factor.
    double glanceShortfall()
    {
        static const double shortfall = []
        {
            const auto& g = glanceFilter();
            const int length = 2 * g.half;
            double worst = 0.0;
            for (int s = 0; s < TruePeakMeter::fine; ++s)
                for (int step = 0; step <= (int) std::lround (boundedBandTop / bandStep); ++step)
                {
                    const double f = step * bandStep;
                    // Tap k weighs the sample k - half + 1 - s / 16 samples from the point.
                    std::complex<double> response, turn = std::polar (1.0, -2.0 * pi * f * ((double) (1 - g.half) - (double) s / TruePeakMeter::fine));
                    const auto next = std::polar (1.0, -2.0 * pi * f);
                    for (int k = 0; k < length; ++k, turn *= next)
                        response += (double) g.taps[(size_t) (s * length + k)] * turn;
                    worst = juce::jmax (worst, std::abs (response - 1.0));
                }
            return 1.0 / (1.0 - worst);
        }();
        return shortfall;
    }

    // The look: beta 8, its transition band above 0.495 of the rate, its leakage 80 dB down.
    const Reconstruction& lookFilter()
    {
        static const Reconstruction filter (TruePeakMeter::lookHalf, 8.0);
        return filter;
    }

    // The climb: eight times as long, to follow content at the Nyquist frequency far enough.
    const Reconstruction& climbFilter()
    {
        static const Reconstruction filter (TruePeakMeter::climbHalf, 8.0);
        return filter;
    }

    // How far the look can read below the climb where content reaches the Nyquist frequency.
    const double lookShortfall = std::pow (10.0, 0.3 / 20.0);

    // libebur128's prototype: 49 taps of sinc (m / 4) under a Hann window; tap j belongs to phase
    // j % 4 and delays the input by j / 4 samples. Phase f at sample i reads the signal at
    // i - 6 + f / 4.
    std::vector<float> makeCandidateFilter()
    {
        constexpr int prototypeTaps = 49;
        std::vector<float> filter ((size_t) (factor * TruePeakMeter::candidateTaps), 0.0f);
        for (int j = 0; j < prototypeTaps; ++j)
        {
            const double m = (double) j - (prototypeTaps - 1) / 2.0;
            // At whole samples the sinc is 1 at its middle and nothing elsewhere (its computed
            // sine leaves ~1e-17 there).
            const double c = j % factor == 0 ? (j == (prototypeTaps - 1) / 2 ? 1.0 : 0.0)
                                             : sinc (m / factor) * 0.5 * (1.0 - std::cos (2.0 * pi * j / (prototypeTaps - 1)));
            filter[(size_t) ((j % factor) * TruePeakMeter::candidateTaps + j / factor)] = (float) c;
        }
        return filter;
    }

    // How far below a crest of the waveform the first pass can read, at worst, where the crest is
    // made of content up to `top` (a share of the rate): the largest ratio of a crest to the best
    // of the first pass's points around it. A crest of content at frequency f behaves, within
    // the quarter sample either side that the grid leaves it, as a tone of f; phase p of the x4
    // filter reads that tone with its response H_p (f) = |H_p| e^{i e_p} against the ideal delay
    // (6 - p / 4 samples), so a grid point d samples from the crest reads |H_p| cos (2 pi f d + e_p)
    // of its height. The crest is moved across a whole sample, since each of its places meets
    // other phases, and the two grid points on either side of it (within half a sample) are read.
    //
    // From the filter's coefficients: the phases agree with the ideal within 0.01 up to 0.35 of
    // the rate, where the grid alone leaves 0.32 dB; past that the half-sample phase fades (0.56
    // at 0.45, nothing at the Nyquist frequency) and the quarter phases turn, so that the
    // shortfall is 0.61 dB at 0.40, 2.2 dB at 0.42, 3.9 dB at 0.44, 5.2 dB at 0.45, 6.9 dB at
    // 0.46, 12.5 dB at 0.48 and without bound at the Nyquist frequency. The same shares hold at
    // every rate (the filter runs at the input's rate): 0.45 is 19.8 kHz at 44.1 kHz, 21.6 kHz at
    // 48 kHz, 43.2 kHz at 96 kHz and 86.4 kHz at 192 kHz.
    double firstPassShortfall (const std::vector<float>& filter, double top)
    {
        constexpr int taps = TruePeakMeter::candidateTaps, positions = 128;
        double worst = 1.0;
        for (int step = 1; step <= (int) std::lround (top / bandStep); ++step)
        {
            const double f = step * bandStep;
            double gain[factor], turn[factor];
            for (int p = 0; p < factor; ++p)
            {
                std::complex<double> response;
                for (int k = 0; k < taps; ++k)
                    response += (double) filter[(size_t) (p * taps + k)] * std::polar (1.0, -2.0 * pi * f * (k - (6.0 - p / 4.0)));
                gain[p] = std::abs (response);
                turn[p] = std::arg (response);
            }
            for (int place = 0; place < positions; ++place)
            {
                const double crest = (double) place / positions; // in samples
                const int below = (int) std::floor (crest * factor);
                double best = 0.0;
                for (int q = below - 1; q <= below + 2; ++q)
                {
                    const int p = ((q % factor) + factor) % factor;
                    best = juce::jmax (best, std::abs (gain[p] * std::cos (2.0 * pi * f * ((double) q / factor - crest) + turn[p])));
                }
                worst = juce::jmin (worst, best);
            }
        }
        return 1.0 / worst;
    }
}

double TruePeakMeter::firstPassBound()
{
    // Every crest of the first pass that this factor could lift to the loudest known value is
    // looked at: its content reaches up to 0.45 of the rate. Content above that is a clipper's
    // aliasing and the top of a band-limited file's spectrum, far below its crests; at 44.1 kHz
    // it is the band past 19.8 kHz.
    static const double bound = firstPassShortfall (makeCandidateFilter(), boundedBandTop);
    return bound;
}

TruePeakMeter::TruePeakMeter()
{
    candidateFilter = makeCandidateFilter();
    candidateShare = 1.0 / firstPassBound();

    for (auto& c : channels)
    {
        c.recent.assign ((size_t) (candidateTaps - 1), 0.0f);
        c.kept.assign ((size_t) leadIn, 0.0f);
        c.keptFrom = -leadIn;
    }
}

void TruePeakMeter::add (const float* left, const float* right, int numSamples)
{
    if (numSamples <= 0)
        return;
    addChannel (channels[0], left, numSamples);
    if (right != nullptr)
        addChannel (channels[1], right, numSamples);
}

double TruePeakMeter::knownPeak() const
{
    double peak = 0.0;
    for (const auto& c : channels)
        peak = juce::jmax (peak, c.rebuiltPeak, (double) c.samplePeak);
    return peak;
}

namespace
{
    // A crest climbed to its top on one filter: the three points about the top, a sixteenth apart.
    struct Top
    {
        juce::int64 at;
        double before, centre, after;

        // Between the three points, where they bend down as a crest does.
        double height() const
        {
            const double bend = before - 2.0 * centre + after;
            if (bend < 0.0 && centre >= before && centre >= after)
                return centre - (before - after) * (before - after) / (8.0 * bend);
            return centre;
        }
    };

    // Up the slope to the top, a sixteenth at a time, from `at`, for at most `furthestClimb` steps.
    template <typename Value>
    Top climbFrom (juce::int64 at, const Value& value)
    {
        Top top { at, value (at - 1), value (at), value (at + 1) };
        for (int step = 0; step < furthestClimb; ++step)
        {
            if (top.after > top.centre && top.after >= top.before)
            {
                ++top.at;
                top.before = top.centre;
                top.centre = top.after;
                top.after = value (top.at + 1);
            }
            else if (top.before > top.centre)
            {
                --top.at;
                top.after = top.centre;
                top.centre = top.before;
                top.before = value (top.at - 1);
            }
            else
                break;
        }
        return top;
    }
}

double TruePeakMeter::climb (const Channel& c, juce::int64 crest) const
{
    const auto& glance = glanceFilter();
    const auto& look = lookFilter();
    const auto& climbing = climbFilter();
    const double known = knownPeak();

    // Three points an eighth of a sample apart, on the short filter first: most crests end there.
    ++rebuilt;
    auto threePoints = [&] (const Reconstruction& filter)
    {
        return std::array<double, 3> { filter.valueAt (c.kept.data(), c.keptFrom, crest - firstLook),
                                       filter.valueAt (c.kept.data(), c.keptFrom, crest),
                                       filter.valueAt (c.kept.data(), c.keptFrom, crest + firstLook) };
    };
    const auto glanced = threePoints (glance);
    const double bestGlanced = juce::jmax (glanced[0], glanced[1], glanced[2]);
    if (bestGlanced * glanceShortfall() * mostRiseNearby * lookShortfall < known)
        return bestGlanced;

    const auto looked = threePoints (look);
    const double best = juce::jmax (looked[0], looked[1], looked[2]);
    if (best * mostRiseNearby * lookShortfall < known)
        return best;

    // Up the slope on the look's filter from the best of the three (the middle where they tie),
    // then on the long filter only where the look's top could still be the loudest.
    if (looked[0] > looked[1] && looked[0] >= looked[2])
        crest -= firstLook;
    else if (looked[2] > looked[1] && looked[2] > looked[0])
        crest += firstLook;
    const auto lookTop = climbFrom (crest, [&] (juce::int64 at) { return look.valueAt (c.kept.data(), c.keptFrom, at); });
    if (lookTop.height() * lookShortfall < known)
        return lookTop.height();
    ++climbed;
    return climbFrom (lookTop.at, [&] (juce::int64 at) { return climbing.valueAt (c.kept.data(), c.keptFrom, at); }).height();
}

void TruePeakMeter::rebuildReady (Channel& c, bool all) const
{
    size_t kept = 0;
    for (const auto& crest : c.pending)
    {
        if (! all && floorDiv (crest.at + furthestClimb + 1, fine) + climbHalf + 1 > c.received)
        {
            c.pending[kept++] = crest;
            continue;
        }
        if (crest.reading >= candidateShare * knownPeak())
            c.rebuiltPeak = juce::jmax (c.rebuiltPeak, climb (c, crest.at));
    }
    c.pending.resize (kept);
}

void TruePeakMeter::addChannel (Channel& c, const float* in, int numSamples)
{
    const juce::int64 blockStart = c.received;
    c.samplePeak = largestMagnitude (in, numSamples, c.samplePeak);
    c.kept.insert (c.kept.end(), in, in + numSamples);
    c.received += numSamples;

    constexpr int history = candidateTaps - 1;
    c.recent.resize ((size_t) history);
    c.recent.insert (c.recent.end(), in, in + numSamples);
    const float* x = c.recent.data() + history;

    // phases[f][i]: phase f at input sample i, the signal at time blockStart + i - 6 + f / 4.
    phaseOutput.resize ((size_t) (numSamples * (factor + 1)));
    float* phases[factor] {};
    for (int f = 0; f < factor; ++f)
        phases[f] = phaseOutput.data() + f * numSamples;
    firstPass (x, candidateFilter.data(), phases, numSamples);
    float* peaks = phaseOutput.data() + factor * numSamples; // the largest phase at each sample
    const float blockPeak = phasePeaks (phases, peaks, numSamples);
    c.candidatePeak = juce::jmax (c.candidatePeak, blockPeak);

    // Crests of the first pass that could be the loudest, in time order across the phases: marked
    // for the rebuild. Values before the block come from the previous one.
    const auto threshold = (float) (candidateShare * knownPeak());
    const int count = numSamples * factor;
    auto valueAt = [&] (int n)
    {
        return std::abs (n < 0 ? c.lastValues[2 + n] : phases[n % factor][n / factor]);
    };
    auto markCrest = [&] (int n)
    {
        const float v = valueAt (n);
        if (v < threshold || v <= 0.0f || v < valueAt (n - 1) || (n + 1 < count && v < valueAt (n + 1)))
            return;
        if (n + 1 >= count)
            return; // its right neighbour comes with the next block
        c.pending.push_back ({ (blockStart - 6) * fine + (juce::int64) n * (fine / factor), v });
    };
    markCrest (-1);
    if (blockPeak >= threshold)
        for (int i = 0; i < numSamples; ++i)
            if (peaks[i] >= threshold)
                for (int f = 0; f < factor; ++f)
                    markCrest (i * factor + f);
    c.lastValues[0] = valueAt (count - 2);
    c.lastValues[1] = valueAt (count - 1);

    // Keep the newest samples as the next block's history.
    std::copy (c.recent.end() - history, c.recent.end(), c.recent.begin());
    c.recent.resize ((size_t) history);

    // Crests whose neighbourhood has arrived are rebuilt.
    rebuildReady (c, false);

    // The samples a rebuild may still need: those of the oldest pending crest, or of a crest the
    // next block may mark, a few samples back.
    juce::int64 needFrom = c.received - climbHalf - 16 - furthestClimb / fine;
    for (const auto& crest : c.pending)
        needFrom = juce::jmin (needFrom, floorDiv (crest.at - furthestClimb - 1, fine) - climbHalf + 1);
    needFrom = juce::jmax (needFrom, c.keptFrom);
    if (needFrom - c.keptFrom > (juce::int64) c.kept.size() / 2) // dropped now and then, not every block
    {
        c.kept.erase (c.kept.begin(), c.kept.begin() + (std::ptrdiff_t) (needFrom - c.keptFrom));
        c.keptFrom = needFrom;
    }
}

double TruePeakMeter::truePeak() const
{
    double peak = 0.0;
    for (const auto& c : channels)
    {
        // Silence after the end, for the last crests' windows.
        auto last = c;
        last.kept.resize (last.kept.size() + (size_t) (climbHalf + furthestClimb / fine + 8), 0.0f);
        rebuildReady (last, true);
        peak = juce::jmax (peak, last.rebuiltPeak);
    }
    return juce::jmax (peak, samplePeak());
}

double TruePeakMeter::samplePeak() const
{
    return (double) juce::jmax (channels[0].samplePeak, channels[1].samplePeak);
}

double TruePeakMeter::candidatePeak() const
{
    return (double) juce::jmax (channels[0].candidatePeak, channels[1].candidatePeak, channels[0].samplePeak, channels[1].samplePeak);
}
