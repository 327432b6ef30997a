#pragma once

#include "model/CheckResult.h"
#include "model/LoudnessStats.h"

#include <juce_core/juce_core.h>
#include <sndfile.h>

#include <optional>
#include <vector>

// The `bext` chunk of a Broadcast Wave file, through libsndfile: what the input's says about its
// origin goes into every WAV output, with the loudness of the file as written (EBU Tech 3285 v2:
// hundredths of a LUFS, LU or dBTP).
namespace broadcast_info
{
    // The file's bext, if libsndfile reads one from it.
    std::optional<SF_BROADCAST_INFO> read (const juce::File& file);

    // A version-2 bext for an output: the input's description, originator, its reference, dates
    // and time reference (counted in samples: scaled from the input's rate to the output's), a
    // line of coding history for this render after the input's, and the loudness of `stats`
    // (0x7fff, "not given", for a figure it lacks or before it is measured).
    SF_BROADCAST_INFO forOutput (const std::optional<SF_BROADCAST_INFO>& input, double inputRate, double outputRate, int bits,
                                 bool isFloat, int channels, const juce::String& software, const LoudnessStats* stats);

    // The loudness fields of a file's version-2 bext, as figures.
    std::vector<StoredLoudness> stored (const SF_BROADCAST_INFO& info);
}
