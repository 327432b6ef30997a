#include "measure/LoudnessMeter.h"

#include "common/RenderError.h"

#include <algorithm>
#include <cmath>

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

void LoudnessMeter::StateDeleter::operator() (ebur128_state* s) const
{
    ebur128_destroy (&s);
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

    // Its momentary mode alone: the filter and 400 ms of weighted signal, from which each 100 ms
    // step is summed once. Its integrated and range modes would sum every sample seven times more
    // (a 400 ms block every 100 ms, a 3 s block every second), and its own true peak is a scalar
    // filter that would take most of the meter's time.
    state.reset (ebur128_init ((unsigned int) channels, (unsigned long) juce::roundToInt (sampleRate), EBUR128_MODE_M));
    if (state == nullptr)
        throw RenderError ("cannot start the loudness meter at " + juce::String (sampleRate) + " Hz");
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const float* left, const float* right, int numSamples)
{
    if (channels == 1)
        right = nullptr;
    if (peaks.has_value())
        peaks->add (left, right, numSamples);
    if (state == nullptr)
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
    const float* frames = left; // one channel is its own interleaving
    if (right != nullptr)
    {
        interleaved.resize ((size_t) numSamples * 2);
        for (int i = 0; i < numSamples; ++i)
        {
            interleaved[(size_t) (2 * i)] = left[i];
            interleaved[(size_t) (2 * i + 1)] = right[i];
        }
        frames = interleaved.data();
    }
    if (ebur128_add_frames_float (state.get(), frames, (size_t) numSamples) != EBUR128_SUCCESS)
        throw RenderError ("the loudness meter ran out of memory");
    fed += numSamples;
}

void LoudnessMeter::readWindows()
{
    // libebur128 sums a window's every sample on each reading: its 400 ms blocks ten times a
    // second, its 3 s blocks once a second and ours as often took more time than its filter. The
    // windows end on 100 ms steps, so each is the mean of the energies of its last 100 ms steps (4
    // and 30), and only the newest step is summed. Silence reads as no energy.
    double latest = -HUGE_VAL;
    ebur128_loudness_window (state.get(), 100, &latest);
    stepEnergies[nextStep] = std::isfinite (latest) ? std::pow (10.0, (latest + 0.691) / 10.0) : 0.0;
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
    if (state == nullptr)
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
        if (m->state != nullptr)
            lists.push_back (&m->blockEnergies);
    return gatedLoudness (lists);
}
