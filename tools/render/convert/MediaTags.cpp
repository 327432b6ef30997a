/*
 * Maps eight libsndfile string ids to the metadata keys libavformat uses, both ways, through one
 * table. Reading takes, for each key in table order, the first non-empty value in the container's
 * dictionary and then the stream's; writing sets the text of each id the table knows, then the
 * software tag.
 */
#include "convert/MediaTags.h"

#include <algorithm>
#include <new>

namespace
{
    struct Key
    {
        const char* key;
        int id;
    };
    // The order of this table is the order read() returns tags in.
    constexpr Key keys[] = { { "title", SF_STR_TITLE },       { "artist", SF_STR_ARTIST },   { "album", SF_STR_ALBUM },
                             { "date", SF_STR_DATE },         { "comment", SF_STR_COMMENT }, { "genre", SF_STR_GENRE },
                             { "track", SF_STR_TRACKNUMBER }, { "copyright", SF_STR_COPYRIGHT } };
}

AudioTags media_tags::read (const AVDictionary* container, const AVDictionary* stream)
{
    AudioTags found;
    for (const auto& k : keys)
        for (const auto* metadata : { container, stream })
            if (const auto* entry = av_dict_get (metadata, k.key, nullptr, 0); entry != nullptr && entry->value != nullptr && *entry->value != 0)
            {
                found.emplace_back (k.id, entry->value);
                break;
            }
    return found;
}

void media_tags::write (AVDictionary** metadata, const AudioTags& tags, const juce::String& software, const char* softwareKey)
{
    for (const auto& [id, text] : tags)
    {
        // An id not in the table finds no key and is left out without an error.
        const auto* k = std::find_if (std::begin (keys), std::end (keys), [wanted = id] (const Key& key) { return key.id == wanted; });
        if (k != std::end (keys) && av_dict_set (metadata, k->key, text.c_str(), 0) < 0)
            throw std::bad_alloc();
    }
    // Set last, so with flags 0 it replaces any value a tag put under the same key.
    if (av_dict_set (metadata, softwareKey, software.toRawUTF8(), 0) < 0)
        throw std::bad_alloc();
}
