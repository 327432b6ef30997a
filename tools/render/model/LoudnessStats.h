#pragma once

#include <optional>

// What a file measures as. A value that does not exist is empty: silence has no integrated
// loudness, a file shorter than 3 s no short-term loudness, a file of zeros no peak in dB.
struct LoudnessStats
{
    std::optional<double> integratedLufs, loudnessRangeLu, maxShortTermLufs, maxMomentaryLufs;
    std::optional<double> samplePeakDbfs, truePeakDbtp;
};
