/*
 * Each entry point makes a ByteSource (from a descriptor, spooled stdin or memory) and passes it
 * to openSource, which reads its first eight bytes and hands it to MediaInputFile for MP4 or ADTS
 * data and to InputFile for everything else. Failures throw RenderError with the input's name.
 */
#include "convert/OpenInput.h"

#include "audio/ByteSource.h"
#include "audio/InputFile.h"
#include "audio/StdinSpool.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "convert/MediaInputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace
{
    bool readByLibavformat (const ByteSource& source)
    {
        unsigned char head[8] {};
        // A source shorter than eight bytes is never taken as MP4 or ADTS and goes to libsndfile.
        if (source.readAt (head, (sf_count_t) sizeof head, 0) != (sf_count_t) sizeof head)
            return false;
        // An MP4 file starts with a box size followed by the box type, so a leading "ftyp" box
        // puts that type at bytes 4 to 7.
        const bool mp4 = std::memcmp (head + 4, "ftyp", 4) == 0;
        // ADTS: a 12-bit sync word and layer 0 (an MP3 frame has the same sync and layer 1 to 3).
        const bool adts = head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
        return mp4 || adts;
    }

    std::unique_ptr<AudioInput> openSource (std::unique_ptr<ByteSource> source, const juce::File& file, const juce::String& name)
    {
        if (readByLibavformat (*source))
            return MediaInputFile::open (std::move (source), file, name);
        return InputFile::open (std::move (source), file, name);
    }
}

std::unique_ptr<AudioInput> openInput (const juce::File& file)
{
    if (standard_stream::is (file))
        return openStandardInput();

    const auto path = file.getFullPathName();
    const auto name = "input " + path;
    // Checked before open() so that a folder or a missing file gets a plain message rather than an
    // errno text.
    if (file.isDirectory())
        throw RenderError (name + " is a folder, not an audio file");
    if (! file.existsAsFile())
        throw RenderError (name + " not found");
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw RenderError ("cannot read " + name + " (" + juce::String (std::strerror (errno)) + ")");
    return openSource (ByteSource::ofDescriptor (fd, name), file, name);
}

std::unique_ptr<AudioInput> openStandardInput()
{
    const juce::String name ("input from stdin");
    // stdin is first spooled to a descriptor, so both readers can seek in it as in a file.
    return openSource (ByteSource::ofDescriptor (stdin_spool::spool(), name), standard_stream::file(), name);
}

std::unique_ptr<AudioInput> openInputBytes (const void* data, size_t size, const juce::String& name)
{
    return openSource (ByteSource::ofBytes (data, size), {}, name);
}
