#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// True peak (ITU-R BS.1770 annex 2) of a stereo stream, as fast as a render needs it, in two
// passes. The first is libebur128's own interpolator (a 49-tap Hann-windowed sinc at four times the
// rate; twice from 96 kHz, none from 192 kHz) written as a polyphase filter whose inner loops the
// compiler vectorises, so the meter never reads below libebur128. That short filter reads low where
// a clipper has been at work: the corners put energy near the Nyquist frequency, in the filter's
// transition band and between its points. So, second, around every crest of the first pass that
// comes near the loudest one, the waveform is rebuilt at 16 points per sample from a long Kaiser-
// windowed sinc: few places, at full precision.
class TruePeakMeter
{
public:
    explicit TruePeakMeter (double sampleRate);

    void add (const float* left, const float* right, int numSamples);

    // Linear, the louder channel; never below the sample peak. 0 before any signal. The last
    // crests are rebuilt with silence after the end, as a file ends.
    double truePeak() const;
    double samplePeak() const;

    static constexpr int shortTaps = 13;        // per phase of the first pass

private:
    static constexpr int longHalf = 64;         // samples to either side in the second pass
    static constexpr int fine = 16;             // the second pass's points per sample

    struct Channel
    {
        std::vector<float> recent;              // shortTaps - 1 samples before the block, then the block
        std::vector<float> kept;                // samples the second pass still needs, from sample keptFrom on
        juce::int64 keptFrom = 0, received = 0;
        std::vector<juce::int64> pending;       // crests, in 16ths of a sample, awaiting later samples
        float lastValues[2] {};                 // the first pass's last two magnitudes of the previous block
        float firstPassPeak = 0.0f, samplePeak = 0.0f;
        double rebuiltPeak = 0.0;
    };

    void addChannel (Channel& c, const float* in, int numSamples);
    double rebuild (const Channel& c, juce::int64 sixteenth) const;
    void rebuildAround (Channel& c, juce::int64 crest) const;
    void rebuildReady (Channel& c, bool all) const;

    int factor;
    std::vector<float> shortFilter;             // [phase][tap]
    std::vector<double> longFilter;             // [16th][tap]
    std::vector<float> phaseOutput, accumulator;
    Channel channels[2];
};
