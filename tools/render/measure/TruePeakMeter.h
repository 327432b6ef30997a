#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The true peak of a stereo (or mono) stream: the largest magnitude of the continuous waveform its samples
// stand for (their band-limited reconstruction, which a converter plays and an encoder is fed),
// the same at every sample rate. Two passes:
//
// - Candidates: libebur128's own x4 interpolator (its 49-tap Hann-windowed sinc), at every rate,
//   as a polyphase filter whose inner loops run eight samples at a time. It is short, so it reads
//   low where the waveform holds content near the Nyquist frequency (a clipper's corners put
//   energy there): how low follows from its coefficients (firstPassBound).
// - Crests: every crest of the first pass that could be the loudest, given how low that pass can
//   read, is looked at on a long Kaiser-windowed sinc (512 samples to either side, flat to
//   within a thousandth of a decibel up to 0.495 of the rate). The few that could still be the
//   loudest are climbed in steps of 1/16 of a sample to their top on a far longer one (4096
//   samples to either side: where content reaches the Nyquist frequency, the waveform between
//   two samples depends on samples thousands away) and placed between its points by a parabola.
//
// Only values that lie on the rebuilt waveform (the samples themselves and the rebuilt crests)
// make the figure; the first pass only points at where to look.
class TruePeakMeter
{
public:
    TruePeakMeter();

    // `right` null: a mono stream, one channel.
    void add (const float* left, const float* right, int numSamples);

    // Linear, the louder channel; never below the sample peak. 0 before any signal. The last
    // crests are rebuilt with silence after the end, as a file ends (and before its start).
    double truePeak() const;
    double samplePeak() const;
    // The first pass alone: what libebur128's x4 interpolator reads (its true-peak figure below 96 kHz).
    double candidatePeak() const;
    // The first pass's worst-case shortfall below a crest of the waveform, as a factor (see
    // TruePeakMeter.cpp): a crest of the first pass this far below the loudest known value
    // cannot be the loudest, and is not rebuilt.
    static double firstPassBound();
    // How many crests were rebuilt, for the benchmark.
    juce::int64 crestsRebuilt() const { return rebuilt; }
    // How many of them were climbed on the longest filter.
    juce::int64 crestsClimbed() const { return climbed; }

    static constexpr int candidateTaps = 13;    // per phase of the x4 pass: libebur128's 49 taps
    static constexpr int lookHalf = 512;        // samples to either side of a point looked at
    static constexpr int climbHalf = 4096;      // samples to either side of a point climbed
    static constexpr int fine = 16;             // the rebuild's steps per sample

private:
    struct Crest
    {
        juce::int64 at;                         // in 16ths of a sample
        float reading;                          // the first pass's value there
    };

    struct Channel
    {
        std::vector<float> recent;              // candidateTaps - 1 samples before the block, then the block
        std::vector<float> kept;                // the samples from keptFrom on (silence before the start)
        juce::int64 keptFrom = 0, received = 0;
        std::vector<Crest> pending;             // crests awaiting the samples after them
        float lastValues[2] {};                 // the first pass's last two magnitudes of the previous block
        float candidatePeak = 0.0f, samplePeak = 0.0f;
        double rebuiltPeak = 0.0;
    };

    void addChannel (Channel& c, const float* in, int numSamples);
    // The largest value known to lie on the waveform, over both channels.
    double knownPeak() const;
    void rebuildReady (Channel& c, bool all) const;
    double climb (const Channel& c, juce::int64 at) const;

    std::vector<float> candidateFilter;         // [phase][tap]
    double candidateShare = 0.5;
    std::vector<float> phaseOutput;
    Channel channels[2];
    mutable juce::int64 rebuilt = 0, climbed = 0;
};
