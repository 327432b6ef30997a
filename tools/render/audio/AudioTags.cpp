#include "audio/AudioTags.h"

AudioTags readTags (SNDFILE* file)
{
    AudioTags tags;
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
        if (id != SF_STR_SOFTWARE)
            if (const char* text = sf_get_string (file, id); text != nullptr && *text != 0)
                tags.emplace_back (id, text);
    return tags;
}

void writeTags (SNDFILE* file, const AudioTags& tags, const juce::String& software)
{
    // A format that has no place for a tag refuses it: that is the "where it holds them".
    for (const auto& [id, text] : tags)
        sf_set_string (file, id, text.c_str());
    sf_set_string (file, SF_STR_SOFTWARE, software.toRawUTF8());
}
