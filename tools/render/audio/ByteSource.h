#pragma once

#include <sndfile.h>

#include <juce_core/juce_core.h>

#include <memory>

// The bytes of an input, whichever library decodes them: a file (read with pread, so that no
// name reaches a library, which would otherwise guess some headerless formats from the extension
// or open other files beside it), stdin once spooled to one, or memory. libsndfile reads it
// through its virtual I/O, libavformat through its custom I/O; the header check and the render
// read a file through the same one, so that both parse it alike.
struct ByteSource
{
    int fd = -1; // closed with the object where closesFd is set
    bool closesFd = true;
    const unsigned char* bytes = nullptr;
    sf_count_t size = 0, position = 0; // the position is libsndfile's

    ByteSource() = default;
    ByteSource (const ByteSource&) = delete;
    ByteSource& operator= (const ByteSource&) = delete;
    ~ByteSource();

    // A regular file open on `fd`, which the source takes (closed now on a throw). `name` stands
    // for it in messages. Throws RenderError when it is not a regular file.
    static std::unique_ptr<ByteSource> ofDescriptor (int fd, const juce::String& name);
    // Bytes in memory, which must outlive the source.
    static std::unique_ptr<ByteSource> ofBytes (const void* data, size_t size);

    // Up to `count` bytes from `offset`: fewer only at the end. -1 for a read error (errno set).
    sf_count_t readAt (void* buffer, sf_count_t count, sf_count_t offset) const;

    // libsndfile's callbacks, each taking the ByteSource as its user data.
    static SF_VIRTUAL_IO callbacks();
};
