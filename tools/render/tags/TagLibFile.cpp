/*
 * Wraps one TagLib file object of a known container and routes each kind of tag to where that
 * container keeps it. The constructor opens the file as the class its Kind names, without reading
 * audio properties, and refuses a file TagLib cannot parse. text, properties, INFO fields and
 * pictures then read or change the tags in memory. Nothing reaches the disk until save, which
 * writes, closes and fsyncs the file and releases the TagLib object, so save must be the last
 * call. kindFor and detect map an extension or a file to a Kind without keeping anything open.
 */
#include "tags/TagLibFile.h"

#include "common/RenderError.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // A text tag named N goes into the atom of this prefix followed by N. Example:
    // REPLAYGAIN_TRACK_GAIN is stored as ----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN.
    const TagLib::String itunesPrefix = "----:com.apple.iTunes:";

    // Returns the Vorbis comment of a Xiph-tagged container, or null for the others, and callers
    // test it first to pick the Vorbis branch. The static_casts hold because open built the class
    // each kind names. For FLAC the comment is created when absent, so a FLAC file always takes
    // that branch.
    TagLib::Ogg::XiphComment* xiph (TagLib::File& file, TagLibFile::Kind kind)
    {
        if (kind == TagLibFile::Kind::flac)
            return static_cast<TagLib::FLAC::File&> (file).xiphComment (true);
        if (kind == TagLibFile::Kind::oggVorbis)
            return static_cast<TagLib::Ogg::Vorbis::File&> (file).tag();
        if (kind == TagLibFile::Kind::opus)
            return static_cast<TagLib::Ogg::Opus::File&> (file).tag();
        return nullptr;
    }

    // Returns null for FLAC, Ogg and MP4. For MP3 the tag is created when absent, which is why
    // text checks hasID3v2Tag before calling this.
    TagLib::ID3v2::Tag* id3 (TagLib::File& file, TagLibFile::Kind kind)
    {
        if (kind == TagLibFile::Kind::mp3)
            return static_cast<TagLib::MPEG::File&> (file).ID3v2Tag (true);
        if (kind == TagLibFile::Kind::wav)
            return static_cast<TagLib::RIFF::WAV::File&> (file).ID3v2Tag();
        if (kind == TagLibFile::Kind::aiff)
            return static_cast<TagLib::RIFF::AIFF::File&> (file).tag();
        return nullptr;
    }

    // Returns the first TXXX frame whose description matches `name` in any case; removeText calls
    // it again after each removal until none is left.
    TagLib::ID3v2::UserTextIdentificationFrame* userText (TagLib::ID3v2::Tag& tag, const TagLib::String& name)
    {
        for (auto* frame : tag.frameList ("TXXX"))
            if (auto* t = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*> (frame); t != nullptr && t->description().upper() == name.upper())
                return t;
        return nullptr;
    }

    // The MP4 atom of a free-form name, as stored (its case may differ).
    std::optional<TagLib::String> itunesKey (const TagLib::MP4::Tag& tag, const TagLib::String& name)
    {
        // Whole atom names are compared upper-cased, so the name matches whatever case it was
        // stored in; the first match in the map's order wins.
        const auto wanted = (itunesPrefix + name).upper();
        for (const auto& item : tag.itemMap())
            if (item.first.upper() == wanted)
                return item.first;
        return std::nullopt;
    }

    // The file is not opened read-only and audio properties are not read. The Kind-based
    // static_casts in this file depend on each kind getting exactly this class. The trailing
    // return is reached only for a value outside the enumerators.
    std::unique_ptr<TagLib::File> open (const char* path, TagLibFile::Kind kind)
    {
        switch (kind)
        {
            case TagLibFile::Kind::flac:      return std::make_unique<TagLib::FLAC::File> (path, false);
            case TagLibFile::Kind::oggVorbis: return std::make_unique<TagLib::Ogg::Vorbis::File> (path, false);
            case TagLibFile::Kind::opus:      return std::make_unique<TagLib::Ogg::Opus::File> (path, false);
            case TagLibFile::Kind::mp3:       return std::make_unique<TagLib::MPEG::File> (path, false);
            case TagLibFile::Kind::mp4:       return std::make_unique<TagLib::MP4::File> (path, false);
            case TagLibFile::Kind::wav:       return std::make_unique<TagLib::RIFF::WAV::File> (path, false);
            case TagLibFile::Kind::aiff:      return std::make_unique<TagLib::RIFF::AIFF::File> (path, false);
        }
        return nullptr;
    }
}

// Case and any leading dots are ignored. Example: getFileExtension gives ".M4A", which becomes
// "m4a", then Kind::mp4.
std::optional<TagLibFile::Kind> TagLibFile::kindFor (const juce::String& extension)
{
    const auto e = extension.toLowerCase().trimCharactersAtStart (".");
    if (e == "flac")
        return Kind::flac;
    if (e == "ogg" || e == "oga")
        return Kind::oggVorbis;
    if (e == "opus")
        return Kind::opus;
    if (e == "mp3")
        return Kind::mp3;
    if (e == "m4a" || e == "mp4")
        return Kind::mp4;
    if (e == "wav")
        return Kind::wav;
    if (e == "aiff" || e == "aif")
        return Kind::aiff;
    return std::nullopt;
}

// Opening and validating here lets every other method assume `file` holds a valid object of the
// class that kind names.
TagLibFile::TagLibFile (const juce::File& f, Kind kind) : path (f), kindOf (kind)
{
    file = open (f.getFullPathName().toRawUTF8(), kind);
    if (file == nullptr || ! file->isValid())
        throw RenderError ("cannot read the tags of " + f.getFullPathName() + " (TagLib does not read it as its extension says)");
}

TagLibFile::~TagLibFile() = default;

// The key is upper-cased once and matched against upper-cased stored names. Only the first value
// of a repeated field or multi-value atom is returned. A Vorbis field with an empty value list is
// passed over for the next match, while an empty MP4 atom reads as absent.
std::optional<juce::String> TagLibFile::text (const juce::String& name) const
{
    const auto key = taglib_compat::fromJuce (name).upper();
    if (auto* comment = xiph (*file, kindOf))
    {
        const auto& fields = comment->fieldListMap();
        for (const auto& field : fields)
            if (field.first.upper() == key && ! field.second.isEmpty())
                return taglib_compat::toJuce (field.second.front());
        return std::nullopt;
    }
    if (kindOf == Kind::mp4)
    {
        const auto& tag = *static_cast<TagLib::MP4::File&> (*file).tag();
        if (const auto atom = itunesKey (tag, key))
            if (const auto values = tag.item (*atom).toStringList(); ! values.isEmpty())
                return taglib_compat::toJuce (values.front());
        return std::nullopt;
    }
    // ID3v2 is read without creating a tag: only one on the disk counts.
    const bool hasId3 = kindOf == Kind::mp3    ? static_cast<TagLib::MPEG::File&> (*file).hasID3v2Tag()
                        : kindOf == Kind::wav  ? static_cast<TagLib::RIFF::WAV::File&> (*file).hasID3v2Tag()
                                               : static_cast<TagLib::RIFF::AIFF::File&> (*file).hasID3v2Tag();
    if (! hasId3)
        return std::nullopt;
    if (auto* frame = userText (*id3 (*file, kindOf), key))
    {
        // A TXXX frame's first field is its description; the values follow it.
        const auto fields = frame->fieldList();
        // A frame holding only its description has no value and reads as absent.
        if (fields.size() > 1)
            return taglib_compat::toJuce (fields[1]);
    }
    return std::nullopt;
}

// Removing first leaves one value under exactly the given name, even when the old tag was stored
// in another case. The name is not upper-cased, so the stored Vorbis field, MP4 atom or TXXX
// description keeps the caller's case.
void TagLibFile::setText (const juce::String& name, const juce::String& value)
{
    removeText (name);
    const auto key = taglib_compat::fromJuce (name), v = taglib_compat::fromJuce (value);
    if (auto* comment = xiph (*file, kindOf))
        comment->addField (key, v, true);
    else if (kindOf == Kind::mp4)
        static_cast<TagLib::MP4::File&> (*file).tag()->setItem (itunesPrefix + key, TagLib::MP4::Item (TagLib::StringList (v)));
    else
        id3 (*file, kindOf)->addFrame (new TagLib::ID3v2::UserTextIdentificationFrame (key, TagLib::StringList (v), TagLib::String::UTF8));
}

// Removes every match, in any case. The Vorbis names are collected first and removed after the
// loop, so fieldListMap is not changed while it is walked; the MP4 and ID3v2 branches search again
// after each removal for the same reason.
void TagLibFile::removeText (const juce::String& name)
{
    const auto key = taglib_compat::fromJuce (name).upper();
    if (auto* comment = xiph (*file, kindOf))
    {
        TagLib::StringList names;
        for (const auto& field : comment->fieldListMap())
            if (field.first.upper() == key)
                names.append (field.first);
        for (const auto& n : names)
            comment->removeFields (n);
    }
    else if (kindOf == Kind::mp4)
    {
        auto& tag = *static_cast<TagLib::MP4::File&> (*file).tag();
        while (const auto atom = itunesKey (tag, key))
            tag.removeItem (*atom);
    }
    else
    {
        auto* tag = id3 (*file, kindOf);
        while (auto* frame = userText (*tag, key))
            tag->removeFrame (frame);
    }
}

// TagLib's own mapping of the container's tags to common names, passed through unchanged.
TagLib::PropertyMap TagLibFile::properties() const
{
    return file->properties();
}

// Changes only the in-memory tags; save writes them.
void TagLibFile::setProperties (const TagLib::PropertyMap& properties)
{
    file->setProperties (properties);
}

// Only a WAV's INFO chunk is read. Ids that are not four bytes and fields with no text are
// skipped, so each pair can be given back to setInfoField.
std::vector<std::pair<juce::String, juce::String>> TagLibFile::infoFields() const
{
    std::vector<std::pair<juce::String, juce::String>> fields;
    if (kindOf == Kind::wav)
        if (const auto& wav = static_cast<TagLib::RIFF::WAV::File&> (*file); wav.hasInfoTag())
            for (const auto& [id, text] : wav.InfoTag()->fieldListMap())
                if (id.size() == 4 && ! text.isEmpty())
                    fields.emplace_back (juce::String (id.data(), 4), taglib_compat::toJuce (text));
    return fields;
}

// Ignored for other containers and for ids that are not four characters; the first four bytes of
// the id's UTF-8 form are used, so an ASCII id comes through whole.
void TagLibFile::setInfoField (const juce::String& id, const juce::String& text)
{
    if (kindOf == Kind::wav && id.length() == 4)
        static_cast<TagLib::RIFF::WAV::File&> (*file).InfoTag()->setFieldText (TagLib::ByteVector (id.toRawUTF8(), 4),
                                                                               taglib_compat::fromJuce (text));
}

taglib_compat::Pictures TagLibFile::pictures() const
{
    return taglib_compat::readPictures (*file);
}

// The bool from writePictures is dropped, so a container with no place for pictures is left as it
// was, without error.
void TagLibFile::setPictures (const taglib_compat::Pictures& pictures)
{
    taglib_compat::writePictures (*file, pictures);
}

// A read-only file is refused before anything is written. The TagLib object is destroyed before
// the sync so its writes are closed out; the file is then reopened by path and fsynced, and an
// open or fsync failure is reported with its errno text. Afterwards the object holds no file.
void TagLibFile::save()
{
    if (file->readOnly())
        throw RenderError ("cannot write the tags of " + path.getFullPathName() + " (it is read-only)");
    bool saved = false;
    if (kindOf == Kind::mp3)
        // ID3v2 alone, as it was: no ID3v1 tag copied from it, none of another kind taken away.
        saved = static_cast<TagLib::MPEG::File&> (*file).save (TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                                                              TagLib::File::DoNotDuplicate);
    else
        saved = file->save();
    file.reset(); // closes it
    const auto name = path.getFullPathName();
    if (! saved)
        throw RenderError ("cannot write the tags of " + name);
    const int fd = ::open (name.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    // errno is captured right after the failing call, before close can change it.
    const int error = fd < 0 ? errno : ::fsync (fd) == 0 ? 0 : errno;
    if (fd >= 0)
        ::close (fd);
    if (error != 0)
        throw RenderError ("cannot write the tags of " + name + " to the disk (" + juce::String (std::strerror (error)) + ")");
}

// The extension is trusted only when TagLib opens the file as that kind; otherwise FileRef picks a
// class from the content, which is matched against the supported classes in turn. The probing
// object is closed on return.
std::optional<TagLibFile::Kind> TagLibFile::detect (const juce::File& f)
{
    const auto name = f.getFullPathName();
    if (const auto kind = kindFor (f.getFileExtension()))
        if (const auto opened = open (name.toRawUTF8(), *kind); opened != nullptr && opened->isValid())
            return kind;
    // By content: an input's extension may be another format's, or missing.
    const TagLib::FileRef ref (name.toRawUTF8(), false);
    // A null FileRef means TagLib found no format it reads.
    if (ref.isNull())
        return std::nullopt;
    const TagLib::File* found = ref.file();
    if (dynamic_cast<const TagLib::FLAC::File*> (found) != nullptr)
        return Kind::flac;
    if (dynamic_cast<const TagLib::Ogg::Vorbis::File*> (found) != nullptr)
        return Kind::oggVorbis;
    if (dynamic_cast<const TagLib::Ogg::Opus::File*> (found) != nullptr)
        return Kind::opus;
    if (dynamic_cast<const TagLib::MPEG::File*> (found) != nullptr)
        return Kind::mp3;
    if (dynamic_cast<const TagLib::MP4::File*> (found) != nullptr)
        return Kind::mp4;
    if (dynamic_cast<const TagLib::RIFF::WAV::File*> (found) != nullptr)
        return Kind::wav;
    if (dynamic_cast<const TagLib::RIFF::AIFF::File*> (found) != nullptr)
        return Kind::aiff;
    return std::nullopt;
}
