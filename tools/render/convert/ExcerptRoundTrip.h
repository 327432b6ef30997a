#pragma once

#include "model/LossyCodec.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// What a codec puts on top of a master where its decode peaks, read from short excerpts there
// rather than from the whole master (a whole encode finds the places, once): each excerpt encoded and decoded on its own, with a few
// seconds of the master before it so that the encoder's rate control has settled as it would
// have in the whole file (the pre-roll's decoded samples are not measured). Cheap enough to
// propose a ceiling from; only a whole encode proves one.
namespace excerpt_round_trip
{
    struct Region
    {
        juce::int64 start = 0, end = 0; // frames of the master, the part measured
    };

    struct Overshoot
    {
        Region region;
        std::optional<double> masterPeakDbtp, decodedPeakDbtp;

        // The decoded peak over the master's in the region (dB), empty for silence.
        std::optional<double> db() const;
    };

    // A master of `length` frames cut into stretches of `seconds`, in order.
    std::vector<Region> stretches (juce::int64 length, double rate, double seconds);

    // Each region encoded and decoded on its own, with `preRollSeconds` of the master before it,
    // the regions shared among `threads` threads (the encoders are independent objects). Throws
    // RenderError when the encoder cannot be opened.
    std::vector<Overshoot> measureExcerpts (const juce::AudioBuffer<float>& master, double rate, const CodecSetting& codec,
                                            const std::vector<Region>& regions, double preRollSeconds, int threads);

    // The whole master encoded once and measured in each region: what the excerpts stand for.
    std::vector<Overshoot> measureWhole (const juce::AudioBuffer<float>& master, double rate, const CodecSetting& codec,
                                         const std::vector<Region>& regions);
}
