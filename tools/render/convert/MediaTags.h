#pragma once

#include "audio/AudioTags.h"
#include "convert/LibAv.h"

// Text tags between libsndfile's string ids and libavformat's metadata keys, which each muxer
// writes in its own form (ID3v2 frames in an MP3, iTunes atoms in an M4A, Vorbis comments in Ogg).
namespace media_tags
{
    // The tags libavformat found, the container's before the stream's, except the encoder's name.
    AudioTags read (const AVDictionary* container, const AVDictionary* stream);

    // Sets `tags` in `metadata`, and the software that wrote the file under `softwareKey` (the
    // muxer's: "encoder", or the MP4 muxer's "encoding_tool"). Throws std::bad_alloc.
    void write (AVDictionary** metadata, const AudioTags& tags, const juce::String& software, const char* softwareKey);
}
