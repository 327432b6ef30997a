#pragma once

#include "taps/RenderTap.h"
#include "measure/TruePeakMeter.h"
#include "model/LoudnessStats.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// An EBU R128 meter on a mono or stereo stream fed block by block, with the true peak from
// TruePeakMeter, that reads as libebur128 reads: its K-weighting filter, both channels at once,
// gives the energy of every 100 ms step; the windows are formed from those steps: momentary and
// short-term loudness for their maxima and the plot's short-term trace, the 400 ms blocks of the
// integrated loudness and the 3 s blocks of the loudness range, gated as libebur128 gates them.
class LoudnessMeter
{
public:
    // What to measure: each stage of a job asks only for what it uses.
    enum class Scope
    {
        integratedOnly,     // the loudness-target search
        integratedAndPeak,  // the search under a true-peak ceiling
        peakOnly,           // the ceiling alone
        everything          // integrated, range, momentary, short-term, sample and true peak
    };

    // A mono file is measured as the one channel it is, as every meter reads it: the same signal on
    // two channels would read 3 dB louder (BS.1770 sums the channels' energies).
    LoudnessMeter (double sampleRate, Scope scope, int channels = 2);
    ~LoudnessMeter();

    // With one channel, `right` is not read.
    void add (const float* left, const float* right, int numSamples);

    LoudnessStats stats() const;

    // Short-term loudness (LUFS, -inf for silence) at every 100 ms step, the first after 100 ms.
    const std::vector<float>& shortTermTrace() const { return trace; }
    double traceStepSeconds() const { return (double) hop / rate; }

    // The integrated loudness of several streams gated together as one programme (an album),
    // each at its own sample rate. Empty for silence.
    static std::optional<double> integratedTogether (const std::vector<const LoudnessMeter*>& meters);

private:
    void addFrames (const float* left, const float* right, int numSamples);
    void readWindows();
    // libebur128's gating of 400 ms blocks' energies (its list of blocks, not its histogram).
    static std::optional<double> gatedLoudness (const std::vector<const std::vector<double>*>& blockLists);

    // libebur128's K-weighting (a shelf and a high-pass in one filter of the fourth order), run on
    // both channels, with the sums of their squares over the current 100 ms step.
    struct KWeighting
    {
        using Doubles2 = double __attribute__ ((vector_size (16)));

        explicit KWeighting (double wholeHertz);
        void process (const float* left, const float* right, int numSamples);

        double b[5] {}, a[5] {};
        Doubles2 v[5] {};
        Doubles2 stepSums {};
    };

    double rate;
    Scope scope;
    int channels;
    std::optional<KWeighting> weighting; // none when only peaks are measured
    std::optional<TruePeakMeter> peaks;
    juce::int64 fed = 0;
    int hop, untilNextRead;
    std::vector<float> trace;
    double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;
    std::array<double, 30> stepEnergies {}; // of the last 3 s in 100 ms steps, oldest at nextStep
    size_t nextStep = 0;
    juce::int64 steps = 0;                  // 100 ms steps read so far
    std::vector<double> blockEnergies;      // 400 ms blocks over the absolute gate, every 100 ms
    std::vector<double> shortTermEnergies;  // 3 s blocks over the absolute gate, every second

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};
