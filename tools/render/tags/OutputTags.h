#pragma once

#include "model/OutputFormat.h"
#include "tags/LoudnessTags.h"

#include <juce_core/juce_core.h>

#include <optional>

// What a render's output carries besides its audio, added by TagLib once the file is written.
namespace output_tags
{
    // The container TagLib tags an output format as; empty for W64, which has no tag it writes.
    std::optional<TagLibFile::Kind> kindOf (OutputFormat::Container container);

    // Completes a written output (its temporary, `target` named in messages) with the input's
    // tags that libsndfile and libavformat leave behind (ISRC, pictures, every name TagLib reads),
    // never its loudness tags, and with `loudness` the output's own. Returns a warning for what the
    // output cannot hold. Throws RenderError when the file cannot be tagged.
    juce::StringArray finish (const juce::File& temporary, const juce::File& target, OutputFormat::Container container,
                              const juce::File& input, const std::optional<loudness_tags::Figures>& loudness);

    // Replaces the loudness tags of a written output (an album's, once all its files are measured),
    // where TagLib writes them. Throws RenderError.
    void writeLoudness (const juce::File& temporary, OutputFormat::Container container, const loudness_tags::Figures& figures);
}
