#include "audio/Dither.h"

#include <cmath>

namespace
{
    // SplitMix64: a fast, well-mixed 64-bit generator with a state that is just a counter.
    juce::uint64 splitMix (juce::uint64& state)
    {
        juce::uint64 z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
}

double Quantiser::Generator::next()
{
    return (double) (splitMix (state) >> 11) * 0x1.0p-53;
}

Quantiser::Quantiser (int bits, bool withDither, juce::uint64 seed)
    : scale (std::ldexp (1.0, bits - 1)), shift (32 - bits),
      lowest (-std::ldexp (1.0, bits - 1)), highest (std::ldexp (1.0, bits - 1) - 1.0),
      dither (withDither),
      generators { { seed }, { seed ^ 0xd1b54a32d192ed03ull } }
{
    jassert (bits == 16 || bits == 24);
}

void Quantiser::quantise (int channel, const float* in, int* out, int numSamples)
{
    auto& g = generators[channel & 1];
    for (int i = 0; i < numSamples; ++i)
    {
        double v = (double) in[i] * scale;
        if (std::isnan (v))
            v = 0.0;
        if (dither)
            v += g.next() - g.next();
        const double code = juce::jlimit (lowest, highest, std::floor (v + 0.5));
        out[i] = (int) code * (1 << shift);
    }
}
