#pragma once

#include "model/OutputFormat.h"

#include <juce_core/juce_core.h>

// Reduces float samples (full scale 1.0) to integer codes of 16 or 24 bits, returned left-justified
// in 32-bit ints as JUCE's writers take them. With dither, triangular (TPDF) noise of +-1 LSB, the
// sum of two independent uniform values each 1 LSB wide, is added before rounding: it makes the
// error's mean and power independent of the signal, so a tone below one step survives as a tone
// in noise instead of vanishing or turning into distortion. Without dither it rounds to nearest.
//
// Digital silence stays silent by default, as mastering dithers keep it: a sample of exactly 0.0
// (+0 or -0) becomes code 0 without noise, sample by sample, so a file's leading and trailing
// silence and the gaps between tracks stay true zeros. A dithered programme almost never holds an
// exact 0.0, and where it does that one sample's error is simply 0. Silence::dithered adds the
// noise to zeros too.
//
// Each channel has its own generator, seeded from the fixed seed and the channel: the noise is a
// function of the sample's position alone, the same for every block size, job and run. A zero
// that stays silent still draws its noise, so what follows it is dithered as it would be anyway.
class Quantiser
{
public:
    static constexpr juce::uint64 fixedSeed = 0x736f7276616e6469ull;

    // `build`: automatic takes the widest vector path the processor has; the others are there for
    // the tests, which hold every path to the plain form's codes.
    enum class Build { automatic, plain, avx2, avx512 };

    // What dither does to a sample of exactly 0.0.
    enum class Silence { staysSilent, dithered };

    Quantiser (int bits, bool dither, Silence silence = Silence::staysSilent, juce::uint64 seed = fixedSeed,
               Build build = Build::automatic);

    void quantise (int channel, const float* in, int* out, int numSamples);

private:
    struct Generator
    {
        juce::uint64 state;
        double next(); // uniform in [0, 1)
    };

    void quantisePlain (Generator& g, const float* in, int* out, int numSamples) const;
    void quantiseAvx2 (Generator& g, const float* in, int* out, int numSamples) const;
    void quantiseAvx512 (Generator& g, const float* in, int* out, int numSamples) const;

    double scale;
    int shift;
    double lowest, highest;
    bool dither, ditherSilence;
    Build build;
    Generator generators[2];
};

// The quantiser an output format asks for (16 or 24 bits).
Quantiser quantiserFor (const OutputFormat& format);
