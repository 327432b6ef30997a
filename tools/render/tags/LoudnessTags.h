#pragma once

#include "model/CheckResult.h"
#include "tags/TagLibFile.h"

#include <optional>
#include <utility>
#include <vector>

// The tags that tell a player how loud a file is, so that it can level it: ReplayGain 2.0's
// gains against -18 LUFS and linear peaks, and for Opus the R128 gains of RFC 7845, Q7.8 numbers
// against -23 LUFS (an Opus file's REPLAYGAIN_* tags are not read by its players).
namespace loudness_tags
{
    constexpr double replayGainReferenceLufs = -18.0;
    constexpr double r128ReferenceLufs = -23.0;

    // The figures the tags are made from. An album's are empty outside an album; a silent file has
    // no integrated loudness, and so no gain.
    struct Figures
    {
        std::optional<double> trackLufs, trackPeakDbtp, albumLufs, albumPeakDbtp;
    };

    juce::String gainText (double lufs);     // "-4.21 dB": the gain to -18 LUFS
    juce::String peakText (double dbtp);     // "0.891251": the true peak, linear (1 is full scale)
    // The R128 gain to -23 LUFS in 1/256 dB, rounded to the nearest and held to an int16's range.
    int r128Gain (double lufs);

    // Names and values as the container takes them, in order.
    std::vector<std::pair<juce::String, juce::String>> tagsFor (TagLibFile::Kind kind, const Figures& figures);

    // REPLAYGAIN_* and R128_*, in any case: figures of some other audio, never carried over.
    bool isLoudnessTag (const juce::String& name);

    // Replaces every loudness tag of the file with those of `figures` (not saved).
    void write (TagLibFile& file, const Figures& figures);

    // The loudness figures the file's tags state. The album's are left out: one file cannot show
    // whether they are right.
    std::vector<StoredLoudness> read (const TagLibFile& file);

    // Every loudness figure a file states: its tags' (where TagLib reads them) and its bext's.
    std::vector<StoredLoudness> readAll (const juce::File& file);
}
