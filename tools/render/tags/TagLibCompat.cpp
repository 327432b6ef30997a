/*
 * Copies a file's pictures into another TagLib file and converts text between TagLib and JUCE
 * strings, choosing at compile time how a picture is held. With TagLib 2 a picture is one map from
 * complexProperties("PICTURE"), written back unchanged through setComplexProperties. With older
 * TagLib each container is found by dynamic_cast, and its own list is read into one shared Picture
 * record: FLAC picture blocks, ID3v2 APIC frames, the MP4 covr atom, or a Xiph comment's pictures.
 * writePictures replaces whatever pictures the destination held, and both readers drop a picture
 * whose data is empty.
 */
#include "tags/TagLibCompat.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#if TAGLIB_MAJOR_VERSION >= 2
#include <taglib/tvariant.h>

// TagLib 2: a picture is a map of "data", "mimeType", "description" and "pictureType", the same
// for every format, passed on as it came.
struct taglib_compat::Pictures::Picture
{
    // Every key complexProperties gave is kept, not only the four named above, and writePictures
    // hands the whole map back.
    TagLib::VariantMap fields;
};

// Each entry of the PICTURE list becomes one Picture, skipping an entry whose "data" converts to
// an empty byte vector, so a file holding only such entries reads as empty().
taglib_compat::Pictures taglib_compat::readPictures (TagLib::File& file)
{
    Pictures pictures;
    for (const auto& fields : file.complexProperties ("PICTURE"))
        if (! fields.value ("data").toByteVector().isEmpty())
            pictures.all.push_back (std::make_shared<const Pictures::Picture> (Pictures::Picture { fields }));
    return pictures;
}

// Appends every picture's map in the order it was read; the result is whatever
// setComplexProperties reports for this file.
bool taglib_compat::writePictures (TagLib::File& file, const Pictures& pictures)
{
    TagLib::List<TagLib::VariantMap> list;
    for (const auto& p : pictures.all)
        list.append (p->fields);
    return file.setComplexProperties ("PICTURE", list);
}

#else

// TagLib 1.13: a picture as the formats share it (ID3v2's picture types, which FLAC and Vorbis
// comments use too), read from and written to each format's own list.
struct taglib_compat::Pictures::Picture
{
    TagLib::ByteVector data;
    TagLib::String mimeType, description;
    // Defaults to a front cover; each reader below passes a type, taken from the source or set to
    // front cover for MP4.
    int type = TagLib::FLAC::Picture::FrontCover;
};

namespace
{
    using Picture = taglib_compat::Pictures::Picture;

    // Every picture enters the list in this branch through here; one with no bytes is dropped, so
    // a copy gains no empty cover from its source.
    void add (taglib_compat::Pictures& to, Picture p)
    {
        if (! p.data.isEmpty())
            to.all.push_back (std::make_shared<const Picture> (std::move (p)));
    }

    // Serves both FLAC's own picture blocks and the pictures inside a Xiph comment (Ogg Vorbis,
    // Opus); the type is cast to int to fit the shared record.
    void readFlacPictures (const TagLib::List<TagLib::FLAC::Picture*>& list, taglib_compat::Pictures& to)
    {
        for (const auto* p : list)
            add (to, { p->data(), p->mimeType(), p->description(), (int) p->type() });
    }

    // A null tag, which readPictures passes when the file has no ID3v2 tag, reads as nothing. An
    // APIC frame that is not an AttachedPictureFrame is passed over by the dynamic_cast.
    void readId3 (TagLib::ID3v2::Tag* tag, taglib_compat::Pictures& to)
    {
        if (tag == nullptr)
            return;
        for (const auto* frame : tag->frameList ("APIC"))
            if (const auto* p = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame))
                add (to, { p->picture(), p->mimeType(), p->description(), (int) p->type() });
    }

    // Builds a fresh FLAC picture from a shared record; each caller hands the raw pointer straight
    // to addPicture.
    TagLib::FLAC::Picture* flacPicture (const Picture& p)
    {
        auto* picture = new TagLib::FLAC::Picture();
        picture->setData (p.data);
        picture->setMimeType (p.mimeType);
        picture->setDescription (p.description);
        picture->setType ((TagLib::FLAC::Picture::Type) p.type);
        return picture;
    }

    // Clears the comment's pictures first, so the result is exactly `pictures` in their order
    // rather than an addition to what was there.
    void writeXiph (TagLib::Ogg::XiphComment* tag, const taglib_compat::Pictures& pictures)
    {
        tag->removeAllPictures();
        for (const auto& p : pictures.all)
            tag->addPicture (flacPicture (*p));
    }

    // Every APIC frame is removed before one is added per picture, so copying twice does not stack
    // duplicates; the text encoding is UTF-8 so descriptions keep any Unicode characters.
    void writeId3 (TagLib::ID3v2::Tag* tag, const taglib_compat::Pictures& pictures)
    {
        tag->removeFrames ("APIC");
        for (const auto& p : pictures.all)
        {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
            frame->setTextEncoding (TagLib::String::UTF8);
            frame->setPicture (p->data);
            frame->setMimeType (p->mimeType);
            frame->setDescription (p->description);
            frame->setType ((TagLib::ID3v2::AttachedPictureFrame::Type) p->type);
            tag->addFrame (frame);
        }
    }

    // MP4 cover art has a format, not a MIME type. The comparison ignores case, and anything but
    // PNG, BMP or GIF, an empty type included, is stored as JPEG. Example: "Image/PNG" gives PNG,
    // "image/webp" gives JPEG.
    TagLib::MP4::CoverArt::Format coverFormat (const TagLib::String& mimeType)
    {
        const auto mime = mimeType.upper();
        if (mime == "IMAGE/PNG")
            return TagLib::MP4::CoverArt::PNG;
        if (mime == "IMAGE/BMP")
            return TagLib::MP4::CoverArt::BMP;
        if (mime == "IMAGE/GIF")
            return TagLib::MP4::CoverArt::GIF;
        return TagLib::MP4::CoverArt::JPEG;
    }

    // The reverse of coverFormat, so an MP4 cover read and written again keeps its format; any
    // other format value reads as image/jpeg.
    TagLib::String coverMimeType (TagLib::MP4::CoverArt::Format format)
    {
        if (format == TagLib::MP4::CoverArt::PNG)
            return "image/png";
        if (format == TagLib::MP4::CoverArt::BMP)
            return "image/bmp";
        if (format == TagLib::MP4::CoverArt::GIF)
            return "image/gif";
        return "image/jpeg";
    }
}

// The file's class is tested in a fixed order and the first match wins; a file matching none
// yields no pictures. Ogg Vorbis and Opus are reached only through the last test, on the file's
// tag being a Xiph comment.
taglib_compat::Pictures taglib_compat::readPictures (TagLib::File& file)
{
    Pictures pictures;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*> (&file))
        readFlacPictures (flac->pictureList(), pictures);
    else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*> (&file))
        readId3 (mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr, pictures);
    else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*> (&file))
        readId3 (wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr, pictures);
    else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*> (&file))
        readId3 (aiff->hasID3v2Tag() ? aiff->tag() : nullptr, pictures);
    else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*> (&file))
    {
        // MP4 stores no description or picture type, so each cover reads as an undescribed front
        // cover whose MIME type comes from its format.
        if (mp4->tag() != nullptr && mp4->tag()->contains ("covr"))
            for (const auto& art : mp4->tag()->item ("covr").toCoverArtList())
                add (pictures, { art.data(), coverMimeType (art.format()), {}, TagLib::FLAC::Picture::FrontCover });
    }
    else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*> (file.tag()))
        readFlacPictures (xiph->pictureList(), pictures);
    return pictures;
}

// Tests classes in the same order as readPictures. For MP3 the ID3v2 tag is requested with
// creation set, so pictures can go into a file that had none. Returns false, changing nothing,
// when no branch matches.
bool taglib_compat::writePictures (TagLib::File& file, const Pictures& pictures)
{
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*> (&file))
    {
        flac->removePictures();
        for (const auto& p : pictures.all)
            flac->addPicture (flacPicture (*p));
    }
    else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*> (&file))
        writeId3 (mpeg->ID3v2Tag (true), pictures);
    else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*> (&file))
        writeId3 (wav->ID3v2Tag(), pictures);
    else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*> (&file))
        writeId3 (aiff->tag(), pictures);
    else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*> (&file))
    {
        // Each picture becomes a cover in the format its MIME type maps to; its description and
        // type have no place in MP4 and are lost.
        TagLib::MP4::CoverArtList covers;
        for (const auto& p : pictures.all)
            covers.append (TagLib::MP4::CoverArt (coverFormat (p->mimeType), p->data));
        // With no pictures the covr atom is removed rather than set to an empty list, so copying a
        // picture-less source also clears the destination's covers.
        if (covers.isEmpty())
            mp4->tag()->removeItem ("covr");
        else
            mp4->tag()->setItem ("covr", covers);
    }
    else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*> (file.tag()))
        writeXiph (xiph, pictures);
    else
        return false;
    return true;
}

#endif

// Goes through TagLib's UTF-8 C string so non-ASCII text keeps its characters.
juce::String taglib_compat::toJuce (const TagLib::String& text)
{
    return juce::String::fromUTF8 (text.toCString (true));
}

// The encoding argument makes TagLib read the bytes as UTF-8 instead of its Latin-1 default.
TagLib::String taglib_compat::fromJuce (const juce::String& text)
{
    return TagLib::String (text.toRawUTF8(), TagLib::String::UTF8);
}
