#pragma once

#include <taglib/taglib.h>
#include <taglib/tfile.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// Where TagLib 1.13 (Debian 12) and TagLib 2 (Debian 13) differ, and nothing else: TagLib 2 gives
// every format's pictures through one interface, 1.13 through each format's own.
namespace taglib_compat
{
    // The pictures of a file (cover art...), as TagLib holds them, to be copied whole into another.
    struct Pictures
    {
        struct Picture;
        std::vector<std::shared_ptr<const Picture>> all;
        bool empty() const { return all.empty(); }
    };

    Pictures readPictures (TagLib::File& file);

    // Replaces the pictures of `file` (FLAC, MP3, MP4, Ogg Vorbis, Opus, and the ID3v2 tag of a
    // WAV or AIFF) with `pictures`. Returns false for a file whose format holds none.
    bool writePictures (TagLib::File& file, const Pictures& pictures);

    juce::String toJuce (const TagLib::String& text);
    TagLib::String fromJuce (const juce::String& text);
}
