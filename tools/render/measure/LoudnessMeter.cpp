#include "measure/LoudnessMeter.h"

#include "common/RenderError.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

namespace
{
    std::optional<double> finiteOrNothing (double value)
    {
        return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
    }

    std::optional<double> decibelsOfPeak (double linear)
    {
        return linear > 0.0 ? std::optional<double> (20.0 * std::log10 (linear)) : std::nullopt;
    }

    // As libebur128 converts, to the last bit.
    double energyToLoudness (double energy)
    {
        return 10.0 * (std::log (energy) / std::log (10.0)) - 0.691;
    }

    // Blocks quieter than -70 LUFS are not kept (libebur128's absolute gate).
    const double absoluteGate = std::pow (10.0, (-70.0 + 0.691) / 10.0);
}

LoudnessMeter::KWeighting::KWeighting (double wholeHertz)
{
    // libebur128's filter, to the last bit: its shelf and its high-pass, each from the rate by the
    // bilinear transform, multiplied into one filter of the fourth order.
    double f0 = 1681.974450955533, q = 0.7071752369554196;
    const double g = 3.999843853973347;
    double k = std::tan (juce::MathConstants<double>::pi * f0 / wholeHertz);
    const double vh = std::pow (10.0, g / 20.0), vb = std::pow (vh, 0.4996667741545416);
    double pb[3] {}, pa[3] { 1.0, 0.0, 0.0 }, ra[3] { 1.0, 0.0, 0.0 };
    const double rb[3] { 1.0, -2.0, 1.0 };
    const double a0 = 1.0 + k / q + k * k;
    pb[0] = (vh + vb * k / q + k * k) / a0;
    pb[1] = 2.0 * (k * k - vh) / a0;
    pb[2] = (vh - vb * k / q + k * k) / a0;
    pa[1] = 2.0 * (k * k - 1.0) / a0;
    pa[2] = (1.0 - k / q + k * k) / a0;

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (juce::MathConstants<double>::pi * f0 / wholeHertz);
    ra[1] = 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k);
    ra[2] = (1.0 - k / q + k * k) / (1.0 + k / q + k * k);

    b[0] = pb[0] * rb[0];
    b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    b[4] = pb[2] * rb[2];
    a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    a[4] = pa[2] * ra[2];
}

// Both channels at once, a lane each, every lane in libebur128's order of operations and with its
// flushing of results too small for a double to zero: the same values as it weights one channel
// after the other.
void LoudnessMeter::KWeighting::process (const float* left, const float* right, int numSamples)
{
    const unsigned int control = _mm_getcsr();
    _mm_setcsr (control | _MM_FLUSH_ZERO_ON);
    Doubles2 w0 = v[0], w1 = v[1], w2 = v[2], w3 = v[3], w4 = v[4], sum = stepSums;
    for (int i = 0; i < numSamples; ++i)
    {
        const Doubles2 x { (double) left[i], (double) right[i] };
        w0 = x - a[1] * w1 - a[2] * w2 - a[3] * w3 - a[4] * w4;
        const Doubles2 y = b[0] * w0 + b[1] * w1 + b[2] * w2 + b[3] * w3 + b[4] * w4;
        sum = sum + y * y;
        w4 = w3;
        w3 = w2;
        w2 = w1;
        w1 = w0;
    }
    v[0] = w0, v[1] = w1, v[2] = w2, v[3] = w3, v[4] = w4;
    stepSums = sum;
    _mm_setcsr (control);
}

LoudnessMeter::LoudnessMeter (double sampleRate, Scope s, int numChannels)
    : rate (sampleRate), scope (s), channels (numChannels == 1 ? 1 : 2),
      // libebur128's 100 ms: (rate + 5) / 10 frames of its whole-hertz rate
      hop (juce::jmax (1, (juce::roundToInt (sampleRate) + 5) / 10)), untilNextRead (hop)
{
    if (scope != Scope::integratedOnly)
        peaks.emplace();
    if (scope == Scope::peakOnly)
        return;

    // The rates libebur128 meters.
    if (! (sampleRate >= 16.0 && sampleRate <= 2822400.0))
        throw RenderError ("cannot start the loudness meter at " + juce::String (sampleRate) + " Hz");
    weighting.emplace ((double) juce::roundToInt (sampleRate));
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const float* left, const float* right, int numSamples)
{
    if (channels == 1)
        right = nullptr;
    if (peaks.has_value())
        peaks->add (left, right, numSamples);
    if (! weighting.has_value())
        return;

    // Split at the 100 ms steps, where every window ends.
    while (numSamples > 0)
    {
        const int n = juce::jmin (numSamples, untilNextRead);
        addFrames (left, right, n);
        left += n;
        if (right != nullptr)
            right += n;
        numSamples -= n;
        untilNextRead -= n;
        if (untilNextRead == 0)
        {
            readWindows();
            untilNextRead = hop;
        }
    }
}

void LoudnessMeter::addFrames (const float* left, const float* right, int numSamples)
{
    weighting->process (left, right != nullptr ? right : left, numSamples);
    fed += numSamples;
}

void LoudnessMeter::readWindows()
{
    // libebur128 sums a window's every sample on each reading: its 400 ms blocks ten times a
    // second, its 3 s blocks once a second, which took more time than its filter. The windows end
    // on 100 ms steps, so each is the mean of the energies of its last 100 ms steps (4 and 30),
    // and each sample is summed once, into its step. A mono stream is its left lane.
    auto& sums = weighting->stepSums;
    stepEnergies[nextStep] = (0.0 + sums[0] + (channels == 2 ? sums[1] : 0.0)) / (double) hop;
    sums = KWeighting::Doubles2 {};
    nextStep = (nextStep + 1) % stepEnergies.size();
    ++steps;
    auto energyOfLast = [&] (size_t count)
    {
        double sum = 0.0;
        for (size_t k = 1; k <= count; ++k)
            sum += stepEnergies[(nextStep + stepEnergies.size() - k) % stepEnergies.size()];
        return sum / (double) count;
    };
    auto loudness = [] (double energy) { return energy > 0.0 ? energyToLoudness (energy) : -HUGE_VAL; };

    // As libebur128 gates: a 400 ms block every 100 ms from 400 ms on, a 3 s block of the range
    // every second from 3 s on, each kept over -70 LUFS.
    const double momentary = energyOfLast (4);
    if (steps >= 4 && momentary >= absoluteGate)
        blockEnergies.push_back (momentary);
    if (scope != Scope::everything)
        return;
    const double shortTerm = energyOfLast (stepEnergies.size());
    if (steps >= 30 && steps % 10 == 0 && shortTerm >= absoluteGate)
        shortTermEnergies.push_back (shortTerm);
    trace.push_back ((float) loudness (shortTerm));

    // A window that reaches back before the start of the file is not a measurement of it.
    if ((double) fed >= 0.4 * rate - 0.5)
        maxMomentary = juce::jmax (maxMomentary, loudness (momentary));
    if ((double) fed >= 3.0 * rate - 0.5)
        maxShortTerm = juce::jmax (maxShortTerm, loudness (shortTerm));
}

std::optional<double> LoudnessMeter::gatedLoudness (const std::vector<const std::vector<double>*>& blockLists)
{
    // libebur128's order of sums: every list in turn, every block in turn.
    double relativeGate = 0.0;
    size_t count = 0;
    for (const auto* blocks : blockLists)
        for (const double z : *blocks)
        {
            relativeGate += z;
            ++count;
        }
    if (count == 0)
        return std::nullopt;
    relativeGate = relativeGate / (double) count * 0.1; // -10 LU

    double gated = 0.0;
    count = 0;
    for (const auto* blocks : blockLists)
        for (const double z : *blocks)
            if (z >= relativeGate)
            {
                gated += z;
                ++count;
            }
    if (count == 0)
        return std::nullopt;
    return finiteOrNothing (energyToLoudness (gated / (double) count));
}

LoudnessStats LoudnessMeter::stats() const
{
    LoudnessStats s;
    if (peaks.has_value())
    {
        s.samplePeakDbfs = decibelsOfPeak (peaks->samplePeak());
        s.truePeakDbtp = decibelsOfPeak (peaks->truePeak());
    }
    if (! weighting.has_value())
        return s;
    s.integratedLufs = gatedLoudness ({ &blockEnergies });
    if (scope != Scope::everything)
        return s;

    // The range as libebur128 reads it from its 3 s blocks: those within 20 LU of their mean
    // energy, from the 10th to the 95th percentile; 0 LU where it has none. Without an integrated
    // loudness, or 3 s of signal, there is no range at all.
    if (s.integratedLufs.has_value() && (double) fed >= 3.0 * rate - 0.5)
    {
        s.loudnessRangeLu = 0.0;
        auto sorted = shortTermEnergies;
        std::sort (sorted.begin(), sorted.end());
        double power = 0.0;
        for (const double z : sorted)
            power += z;
        power /= (double) juce::jmax ((size_t) 1, sorted.size());
        const double relativeGate = std::pow (10.0, -20.0 / 10.0) * power;
        const auto first = std::lower_bound (sorted.begin(), sorted.end(), relativeGate);
        const auto kept = (size_t) (sorted.end() - first);
        if (kept > 0)
        {
            const double high = first[(std::ptrdiff_t) ((double) (kept - 1) * 0.95 + 0.5)];
            const double low = first[(std::ptrdiff_t) ((double) (kept - 1) * 0.1 + 0.5)];
            s.loudnessRangeLu = finiteOrNothing (energyToLoudness (high) - energyToLoudness (low));
        }
    }

    s.maxMomentaryLufs = finiteOrNothing (maxMomentary);
    s.maxShortTermLufs = finiteOrNothing (maxShortTerm);
    return s;
}

std::optional<double> LoudnessMeter::integratedTogether (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<const std::vector<double>*> lists;
    for (const auto* m : meters)
        if (m->weighting.has_value())
            lists.push_back (&m->blockEnergies);
    return gatedLoudness (lists);
}
