#include "measure/LoudnessMeter.h"

#include "common/RenderError.h"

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
}

void LoudnessMeter::StateDeleter::operator() (ebur128_state* s) const
{
    ebur128_destroy (&s);
}

LoudnessMeter::LoudnessMeter (double sampleRate, Scope s, int numChannels)
    : rate (sampleRate), scope (s), channels (numChannels == 1 ? 1 : 2),
      hop (juce::jmax (1, juce::roundToInt (sampleRate * 0.1))), untilNextRead (hop)
{
    if (scope != Scope::integratedOnly)
        peaks.emplace();
    if (scope == Scope::peakOnly)
        return;

    // libebur128's own true peak is a scalar filter that would take most of the meter's time.
    const int mode = scope == Scope::everything ? (EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_M)
                                                : EBUR128_MODE_I;
    state.reset (ebur128_init ((unsigned int) channels, (unsigned long) juce::roundToInt (sampleRate), mode));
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
    if (scope != Scope::everything)
    {
        addFrames (left, right, numSamples);
        return;
    }

    // Split at the 100 ms steps so that momentary and short-term windows end exactly on them.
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
    // libebur128 sums a window's every sample on each reading: 3 s of them ten times a second
    // for the short-term loudness took more time than the meter's filter. The windows end on
    // 100 ms steps, so each is the mean of the energies of its last 100 ms steps (4 and 30),
    // and only the newest step is summed. Silence reads as no energy.
    double latest = -HUGE_VAL;
    ebur128_loudness_window (state.get(), 100, &latest);
    stepEnergies[nextStep] = std::isfinite (latest) ? std::pow (10.0, (latest + 0.691) / 10.0) : 0.0;
    nextStep = (nextStep + 1) % stepEnergies.size();
    auto loudnessOfLast = [&] (size_t count)
    {
        double sum = 0.0;
        for (size_t k = 1; k <= count; ++k)
            sum += stepEnergies[(nextStep + stepEnergies.size() - k) % stepEnergies.size()];
        return sum > 0.0 ? 10.0 * std::log10 (sum / (double) count) - 0.691 : -HUGE_VAL;
    };
    const double momentary = loudnessOfLast (4), shortTerm = loudnessOfLast (stepEnergies.size());
    trace.push_back ((float) shortTerm);

    // A window that reaches back before the start of the file is not a measurement of it.
    if ((double) fed >= 0.4 * rate - 0.5)
        maxMomentary = juce::jmax (maxMomentary, momentary);
    if ((double) fed >= 3.0 * rate - 0.5)
        maxShortTerm = juce::jmax (maxShortTerm, shortTerm);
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
    double integrated = -HUGE_VAL;
    ebur128_loudness_global (state.get(), &integrated);
    s.integratedLufs = finiteOrNothing (integrated);
    if (scope != Scope::everything)
        return s;

    // libebur128 reads a range of 0 LU where no 3 s block passed its gates; that is no range at all.
    double range = 0.0;
    if (s.integratedLufs.has_value() && (double) fed >= 3.0 * rate - 0.5
        && ebur128_loudness_range (state.get(), &range) == EBUR128_SUCCESS)
        s.loudnessRangeLu = finiteOrNothing (range);

    s.maxMomentaryLufs = finiteOrNothing (maxMomentary);
    s.maxShortTermLufs = finiteOrNothing (maxShortTerm);
    return s;
}

std::optional<double> LoudnessMeter::integratedTogether (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (const auto* m : meters)
        if (m->state != nullptr)
            states.push_back (m->state.get());
    double integrated = -HUGE_VAL;
    if (states.empty() || ebur128_loudness_global_multiple (states.data(), states.size(), &integrated) != EBUR128_SUCCESS)
        return std::nullopt;
    return finiteOrNothing (integrated);
}
