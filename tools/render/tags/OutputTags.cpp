#include "tags/OutputTags.h"

#include "common/RenderError.h"
#include "common/StandardStream.h"

#include <taglib/tpropertymap.h>

#include <algorithm>

namespace
{
    // Names of the software that wrote a file: the output names its own.
    bool namesSoftware (const juce::String& key)
    {
        return key == "ENCODER" || key == "ENCODING" || key == "ENCODEDBY";
    }

    struct InputMetadata
    {
        TagLib::PropertyMap properties;
        taglib_compat::Pictures pictures;
        std::vector<std::pair<juce::String, juce::String>> info; // a WAV's LIST/INFO fields
        bool empty() const { return properties.isEmpty() && pictures.empty() && info.empty(); }
    };

    // Whether the output holds the value already where TagLib's common names do not show it:
    // TagLib 1.13 reads a Vorbis "comment" (as libavformat writes it) as DESCRIPTION.
    bool holdsAlready (const TagLibFile& file, const TagLib::String& key, const TagLib::StringList& values)
    {
        if (values.size() != 1)
            return false;
        const auto wanted = taglib_compat::toJuce (values.front());
        for (const auto* name : { "", "DESCRIPTION" })
        {
            if (*name != 0 && key != "COMMENT")
                continue;
            const auto text = file.text (*name != 0 ? juce::String (name) : taglib_compat::toJuce (key));
            if (text.has_value() && *text == wanted)
                return true;
        }
        return false;
    }

    InputMetadata readInput (const juce::File& input)
    {
        InputMetadata m;
        if (standard_stream::is (input))
            return m; // stdin, copied whole to a spool the render reads: its tags are libsndfile's alone
        const auto kind = TagLibFile::detect (input);
        if (! kind.has_value())
            return m;
        try
        {
            const TagLibFile file (input, *kind);
            for (const auto& [key, values] : file.properties())
            {
                const auto name = taglib_compat::toJuce (key);
                if (! loudness_tags::isLoudnessTag (name) && ! namesSoftware (name.toUpperCase()) && ! values.isEmpty())
                    m.properties.insert (key, values);
            }
            m.pictures = file.pictures();
            // Software names the file's writer, which the output names for itself.
            for (auto& field : file.infoFields())
                if (field.first != "ISFT")
                    m.info.push_back (std::move (field));
        }
        catch (const RenderError&)
        {
            // Tags TagLib cannot read are left behind, as a format that holds none would.
        }
        return m;
    }
}

std::optional<TagLibFile::Kind> output_tags::kindOf (OutputFormat::Container container)
{
    using C = OutputFormat::Container;
    switch (container)
    {
        case C::wav:  return TagLibFile::Kind::wav;
        case C::aiff: return TagLibFile::Kind::aiff;
        case C::flac: return TagLibFile::Kind::flac;
        case C::w64:  return std::nullopt;
        case C::mp3:  return TagLibFile::Kind::mp3;
        case C::m4a:  return TagLibFile::Kind::mp4;
        case C::opus: return TagLibFile::Kind::opus;
        case C::ogg:  return TagLibFile::Kind::oggVorbis;
    }
    return std::nullopt;
}

juce::StringArray output_tags::finish (const juce::File& temporary, const juce::File& target, OutputFormat::Container container,
                                       const juce::File& input, const std::optional<loudness_tags::Figures>& loudness)
{
    juce::StringArray warnings;
    const auto metadata = readInput (input);
    if (metadata.empty() && ! loudness.has_value())
        return warnings;
    const auto kind = kindOf (container);
    const auto name = standard_stream::outputName (target, false);
    if (! kind.has_value())
    {
        if (loudness.has_value())
            warnings.add ("output " + name + ": a W64 file has no tag chunk TagLib writes, so it carries no loudness tags");
        return warnings;
    }
    std::optional<TagLibFile> file;
    try
    {
        file.emplace (temporary, *kind);
    }
    catch (const RenderError&)
    {
        // A WAV past 4 GB is RF64, which TagLib does not write.
        warnings.add ("output " + name + ": TagLib cannot tag this file (an RF64 WAV?), so it carries no "
                      + juce::String (loudness.has_value() ? "loudness tags, " : "") + "pictures or ISRC");
        return warnings;
    }
    // A file that already holds everything (the tags libsndfile or libavformat wrote) is left as
    // they wrote it.
    bool changed = false;
    auto merged = file->properties();
    for (const auto& [key, values] : metadata.properties)
        if ((! merged.contains (key) || merged[key] != values) && ! holdsAlready (*file, key, values))
        {
            merged.replace (key, values);
            changed = true;
        }
    if (changed)
        file->setProperties (merged);
    if (! metadata.pictures.empty())
    {
        file->setPictures (metadata.pictures);
        changed = true;
    }
    // INFO fields (ISRC among them, where other programs put it) that the output has not set itself.
    const auto own = file->infoFields();
    for (const auto& [id, text] : metadata.info)
        if (*kind == TagLibFile::Kind::wav && std::none_of (own.begin(), own.end(), [id = id] (const auto& f) { return f.first == id; }))
        {
            file->setInfoField (id, text);
            changed = true;
        }
    if (loudness.has_value())
    {
        loudness_tags::write (*file, *loudness);
        changed = true;
    }
    if (changed)
        file->save();
    return warnings;
}

void output_tags::writeLoudness (const juce::File& temporary, OutputFormat::Container container, const loudness_tags::Figures& figures)
{
    const auto kind = kindOf (container);
    if (! kind.has_value())
        return;
    std::optional<TagLibFile> file;
    try
    {
        file.emplace (temporary, *kind);
    }
    catch (const RenderError&)
    {
        return; // an RF64 WAV: said when its file was finished
    }
    loudness_tags::write (*file, figures);
    file->save();
}
