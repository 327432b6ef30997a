#include "measure/TruePeakMeter.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 50; ++k)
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

    // The first pass over a block, every phase: phase f at sample i is the sum of h[f][k] x[i - k],
    // formed tap by tap from k = 0. Eight samples at a time, all phases together, so each input
    // value is loaded once for every phase and the sums stay in registers; the AVX2 build, picked
    // at run time where the processor has it, takes the eight in one register instead of two. The
    // sums are formed in the same order as one sample at a time.
    using Floats8 = float __attribute__ ((vector_size (32)));

    template <int phases, int taps>
    [[gnu::always_inline]] inline void firstPass (const float* x, const float* h, float* const* out, int count)
    {
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            Floats8 sums[(size_t) phases], now, earlier;
            std::memcpy (&now, x + i, sizeof (now));
            for (int f = 0; f < phases; ++f)
                sums[f] = h[f * taps] * now;
            for (int k = 1; k < taps; ++k)
            {
                std::memcpy (&earlier, x + i - k, sizeof (earlier));
                for (int f = 0; f < phases; ++f)
                    sums[f] = sums[f] + h[f * taps + k] * earlier;
            }
            for (int f = 0; f < phases; ++f)
                std::memcpy (out[f] + i, &sums[f], sizeof (Floats8));
        }
        for (; i < count; ++i)
            for (int f = 0; f < phases; ++f)
            {
                float sum = h[f * taps] * x[i];
                for (int k = 1; k < taps; ++k)
                    sum = sum + h[f * taps + k] * x[i - k];
                out[f][i] = sum;
            }
    }

    __attribute__ ((target_clones ("avx2", "default")))
    void firstPassFourPhases (const float* x, const float* h, float* const* out, int count)
    {
        firstPass<4, TruePeakMeter::shortTaps> (x, h, out, count);
    }

    __attribute__ ((target_clones ("avx2", "default")))
    void firstPassTwoPhases (const float* x, const float* h, float* const* out, int count)
    {
        firstPass<2, TruePeakMeter::shortTaps> (x, h, out, count);
    }

    // The largest magnitude in a block and `start`, a NaN passed over as juce::jmax passes it: no
    // NaN ever becomes the running maximum, so the order in which lanes meet does not matter.
    __attribute__ ((target_clones ("avx2", "default")))
    float largestMagnitude (const float* x, int count, float start)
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

    // The largest magnitude over the phases at each sample, and over the block (returned), in
    // SSE2, which every x86-64 has: a plain maximum of floats does not vectorise without giving
    // up NaN semantics.
    float phasePeaks (const float* const* phases, int numPhases, float* out, int count)
    {
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 overall = _mm_setzero_ps();
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            __m128 m = _mm_setzero_ps();
            for (int f = 0; f < numPhases; ++f)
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
            for (int f = 0; f < numPhases; ++f)
                m = juce::jmax (m, std::abs (phases[f][i]));
            out[i] = m;
            peak = juce::jmax (peak, m);
        }
        return peak;
    }

    // Between two points of the first pass the waveform may rise well above both where a clipper
    // has cut it (its short filter reads up to about 1 dB low there): crests within this factor
    // of the loudest are rebuilt.
    constexpr float worthRebuilding = 1.0f / 1.3f;
}

TruePeakMeter::TruePeakMeter (double sampleRate)
    : factor (sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1))
{
    // libebur128's prototype: 49 taps of sinc (m / factor) under a Hann window; tap j belongs to
    // phase j % factor and delays the input by j / factor samples.
    constexpr int prototypeTaps = 49;
    shortFilter.assign ((size_t) (factor * shortTaps), 0.0f);
    for (int j = 0; j < prototypeTaps; ++j)
    {
        const double m = (double) j - (prototypeTaps - 1) / 2.0;
        const double c = sinc (m / factor) * 0.5 * (1.0 - std::cos (2.0 * pi * j / (prototypeTaps - 1)));
        if (j / factor < shortTaps)
            shortFilter[(size_t) ((j % factor) * shortTaps + j / factor)] = (float) c;
    }

    // The rebuild: sixteenth s evaluates the signal s/16 of a sample after sample p from the
    // samples p - longHalf + 1 ... p + longHalf.
    constexpr double beta = 10.0;
    longFilter.resize ((size_t) (fine * 2 * longHalf));
    for (int s = 0; s < fine; ++s)
        for (int k = 0; k < 2 * longHalf; ++k)
        {
            const double u = (double) (k - longHalf + 1) - (double) s / fine;
            const double r = u / longHalf;
            longFilter[(size_t) (s * 2 * longHalf + k)] = std::abs (r) < 1.0 ? sinc (u) * besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta) : 0.0;
        }

    for (auto& c : channels)
        c.recent.assign ((size_t) (shortTaps - 1), 0.0f);
}

void TruePeakMeter::add (const float* left, const float* right, int numSamples)
{
    if (numSamples <= 0)
        return;
    addChannel (channels[0], left, numSamples);
    addChannel (channels[1], right, numSamples);
}

double TruePeakMeter::rebuild (const Channel& c, juce::int64 sixteenth) const
{
    const juce::int64 p = sixteenth >= 0 ? sixteenth / fine : -((-sixteenth + fine - 1) / fine);
    const int s = (int) (sixteenth - p * fine);
    const double* h = longFilter.data() + s * 2 * longHalf;
    double v = 0.0;
    for (int k = 0; k < 2 * longHalf; ++k)
    {
        const juce::int64 j = p - longHalf + 1 + k;
        if (j >= c.keptFrom && j < c.received) // before the start and after the end: silence
            v += (double) c.kept[(size_t) (j - c.keptFrom)] * h[k];
    }
    return std::abs (v);
}

void TruePeakMeter::rebuildAround (Channel& c, juce::int64 at) const
{
    // The nine points around a crest, each summed in the order rebuild() sums it, but side by
    // side: nine independent chains of additions instead of one after another. Where a window
    // reaches past the samples at hand (the start or the end of the file), one at a time.
    constexpr int points = 9, taps = 2 * longHalf;
    const double* h[points];
    const float* x[points];
    bool inside = true;
    for (int n = 0; n < points; ++n)
    {
        const juce::int64 sixteenth = at - 4 + n;
        const juce::int64 p = sixteenth >= 0 ? sixteenth / fine : -((-sixteenth + fine - 1) / fine);
        const juce::int64 first = p - longHalf + 1;
        inside = inside && first >= c.keptFrom && first + taps <= c.received;
        h[n] = longFilter.data() + (sixteenth - p * fine) * taps;
        x[n] = inside ? c.kept.data() + (first - c.keptFrom) : nullptr;
    }
    if (! inside)
    {
        for (juce::int64 s = at - 4; s <= at + 4; ++s)
            c.rebuiltPeak = juce::jmax (c.rebuiltPeak, rebuild (c, s));
        return;
    }
    double sums[points] {};
    for (int k = 0; k < taps; ++k)
        for (int n = 0; n < points; ++n)
            sums[n] += (double) x[n][k] * h[n][k];
    for (const double v : sums)
        c.rebuiltPeak = juce::jmax (c.rebuiltPeak, std::abs (v));
}

void TruePeakMeter::rebuildReady (Channel& c, bool all) const
{
    size_t kept = 0;
    for (const auto at : c.pending)
    {
        // Four sixteenths to either side reach halfway to the first pass's neighbouring points.
        if (! all && (at + 4) / fine + longHalf >= c.received)
        {
            c.pending[kept++] = at;
            continue;
        }
        rebuildAround (c, at);
    }
    c.pending.resize (kept);
}

void TruePeakMeter::addChannel (Channel& c, const float* in, int numSamples)
{
    const juce::int64 blockStart = c.received;
    c.samplePeak = largestMagnitude (in, numSamples, c.samplePeak);
    c.kept.insert (c.kept.end(), in, in + numSamples);
    c.received += numSamples;

    if (factor > 1)
    {
        constexpr int history = shortTaps - 1;
        c.recent.resize ((size_t) history);
        c.recent.insert (c.recent.end(), in, in + numSamples);
        const float* x = c.recent.data() + history;

        // phases[f][i]: phase f at input sample i, the signal at time blockStart + i - 6 + f / factor.
        phaseOutput.resize ((size_t) (numSamples * (factor + 1)));
        float* phases[4] {};
        for (int f = 0; f < factor; ++f)
            phases[f] = phaseOutput.data() + f * numSamples;
        if (factor == 4)
            firstPassFourPhases (x, shortFilter.data(), phases, numSamples);
        else
            firstPassTwoPhases (x, shortFilter.data(), phases, numSamples);
        float* peaks = phaseOutput.data() + factor * numSamples; // the largest phase at each sample
        const float blockPeak = phasePeaks (phases, factor, peaks, numSamples);
        c.firstPassPeak = juce::jmax (c.firstPassPeak, blockPeak);

        // Crests of the first pass near the loudest so far, in time order across the phases:
        // marked for the rebuild. Values before the block come from the previous one.
        const float threshold = juce::jmax ((float) c.rebuiltPeak, c.firstPassPeak) * worthRebuilding;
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
            c.pending.push_back ((blockStart - 6) * fine + (juce::int64) n * (fine / factor));
        };
        markCrest (-1);
        if (blockPeak >= threshold)
            for (int i = 0; i < numSamples; ++i)
                if (peaks[i] >= threshold)
                    for (int f = 0; f < factor; ++f)
                        markCrest (i * factor + f);
        const float beforeLast = valueAt (count - 2), last = valueAt (count - 1);
        c.lastValues[0] = beforeLast;
        c.lastValues[1] = last;

        // Keep the newest samples as the next block's history.
        std::copy (c.recent.end() - history, c.recent.end(), c.recent.begin());
        c.recent.resize ((size_t) history);

        // Crests whose neighbourhood has arrived are rebuilt.
        rebuildReady (c, false);
    }

    // The samples the rebuild may still need: those of the oldest pending crest, or else the last few.
    juce::int64 needFrom = c.received - 2 * longHalf - 16;
    for (const auto at : c.pending)
        needFrom = juce::jmin (needFrom, at / fine - longHalf - 1);
    needFrom = juce::jmax (needFrom, c.keptFrom);
    if (needFrom > c.keptFrom)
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
        auto last = c;
        rebuildReady (last, true);
        peak = juce::jmax (peak, (double) last.firstPassPeak, last.rebuiltPeak);
    }
    return juce::jmax (peak, samplePeak());
}

double TruePeakMeter::samplePeak() const
{
    return (double) juce::jmax (channels[0].samplePeak, channels[1].samplePeak);
}
