#pragma once

#include "tags/TagLibCompat.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace TagLib
{
    class PropertyMap;
}

// One audio file opened by TagLib to read and write its tags, in the container its extension
// names (an output's temporary has a name of its own: the target's extension is given). Every
// tag goes where that container's players read it: Vorbis comments (FLAC, Ogg Vorbis, Opus), ID3v2
// (MP3, and the ID3 chunk of a WAV or AIFF), iTunes atoms (MP4).
class TagLibFile
{
public:
    enum class Kind { flac, oggVorbis, opus, mp3, mp4, wav, aiff };

    // The container an extension names, if TagLib writes its tags; empty for the others (W64, a
    // raw .aac, ...).
    static std::optional<Kind> kindFor (const juce::String& extension);

    // What TagLib finds a file to be: by its extension, else by its content. Empty when it is
    // none of these.
    static std::optional<Kind> detect (const juce::File& file);

    // Opens for reading, and for writing where the file may be written. Throws RenderError when
    // TagLib cannot read the file as that container (naming the file).
    TagLibFile (const juce::File& file, Kind kind);
    ~TagLibFile();

    Kind kind() const { return kindOf; }

    // A free-form text tag (REPLAYGAIN_TRACK_GAIN...): a Vorbis comment, an ID3v2 TXXX frame or
    // an MP4 "----:com.apple.iTunes:" atom. Names are compared in any case.
    std::optional<juce::String> text (const juce::String& name) const;
    void setText (const juce::String& name, const juce::String& value);
    void removeText (const juce::String& name);

    // Every tag TagLib maps to its common names (TITLE, ISRC, ...), and those set over them.
    TagLib::PropertyMap properties() const;
    void setProperties (const TagLib::PropertyMap& properties);

    // A WAV's LIST/INFO fields by their four-letter ids (ISRC, ICOP, ...); none in other containers.
    std::vector<std::pair<juce::String, juce::String>> infoFields() const;
    void setInfoField (const juce::String& id, const juce::String& text);

    taglib_compat::Pictures pictures() const;
    void setPictures (const taglib_compat::Pictures& pictures);

    // Writes the tags into the file and puts it on the disk. Throws RenderError.
    void save();

private:
    juce::File path;
    Kind kindOf;
    std::unique_ptr<TagLib::File> file;
};

