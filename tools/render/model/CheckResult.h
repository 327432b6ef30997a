#pragma once

#include "model/LoudnessStats.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What --check holds files to; each limit only where it was asked for.
struct CheckLimits
{
    juce::String preset;                      // the preset they came from; empty without one
    std::optional<double> targetLufs;
    double toleranceLu = 1.0;                 // either side of the target
    std::optional<double> maxTruePeakDbtp;
    std::optional<int> rate;                  // Hz
    std::optional<int> bits;                  // 16 or 24, or 32 for 32-bit float

    // No limit at all: the files are only measured, and pass when they can be read (and are whole).
    bool none() const { return ! targetLufs.has_value() && ! maxTruePeakDbtp.has_value() && ! rate.has_value() && ! bits.has_value(); }
};

// A loudness figure a file's metadata states (a ReplayGain or R128 tag, a bext chunk's field),
// converted to what it says the audio measures.
struct StoredLoudness
{
    enum class Figure { integrated, truePeak, loudnessRange, maxMomentary, maxShortTerm };
    juce::String tag;                         // "REPLAYGAIN_TRACK_GAIN", "bext LoudnessValue"
    juce::String text;                        // as stored: "-4.21 dB"
    Figure figure;
    double value;                             // LUFS, dBTP or LU
};

// A limit that a file does not meet, said as the figure and the limit.
struct CheckFailure
{
    enum class Limit { loudness, truePeak, rate, bits, damage, staleTag };
    Limit limit;
    juce::String message;                     // "true peak -0.4 dBTP over the -1 dBTP ceiling"
};

// One file's measurements and verdict.
struct CheckResult
{
    juce::File file;
    juce::String name;                        // as the command line gave it, for the printed line
    bool readable = false;
    juce::String error;                       // why it could not be read
    juce::String format;                      // libsndfile's name of the container and encoding
    double sampleRate = 0.0;
    int channels = 0;
    int bits = 0;                             // as stored; 0 for a lossy encoding
    bool isFloat = false;
    juce::int64 frames = 0;
    juce::StringArray warnings;               // what is wrong with a file that could still be measured
    LoudnessStats loudness;                   // on the channels the file has: a mono file as one
    std::vector<StoredLoudness> storedLoudness; // what its tags and its bext chunk say it measures
    std::vector<CheckFailure> failures;

    bool passed() const { return readable && failures.empty(); }
    // Too short for the one 400 ms block that integrated loudness gates, whatever it holds.
    bool shorterThanGatingBlock() const { return sampleRate > 0.0 && (double) frames < 0.4 * sampleRate; }
};
