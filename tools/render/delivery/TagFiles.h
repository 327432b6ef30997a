#pragma once

#include "tags/LoudnessTags.h"

#include <juce_core/juce_core.h>

#include <vector>

class CommitSet;

// --tag FILE...: files that exist measured as they are and given their loudness tags (ReplayGain,
// or R128 in Opus), their audio and their other tags kept. Each is tagged in a copy beside it,
// which must decode to the same samples as the original before it replaces it, in the run's one
// commit: an interrupt, a refusal or a failure leaves the original as it was.
namespace tag_files
{
    struct Outcome
    {
        juce::File file;
        bool ok = false;
        juce::String error;                 // why it was left as it is
        std::vector<std::pair<juce::String, juce::String>> tags; // as written
    };

    // With `album`, every file also gets the album's gain and peak (all files gated together); an
    // album with a file that cannot be measured tags none of them. Throws Interrupted.
    std::vector<Outcome> tag (const std::vector<juce::File>& files, bool album, CommitSet& outputs);
}
