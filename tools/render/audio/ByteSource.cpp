/*
 * Serves an input's bytes to libsndfile through plain functions over a ByteSource, with readAt
 * doing the reading from either memory or a descriptor. The callbacks keep libsndfile's position
 * in the object: a seek only moves that number, and each read asks readAt for bytes at it and
 * advances it by what arrived. Writing is refused, with zero bytes taken.
 */
#include "audio/ByteSource.h"

#include "common/RenderError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    ByteSource& of (void* user) { return *static_cast<ByteSource*> (user); }

    sf_count_t length (void* user) { return of (user).size; }
    sf_count_t tell (void* user) { return of (user).position; }

    sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& s = of (user);
        const sf_count_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.size : 0;
        // The base is the current position, the end or 0. A target below 0 or beyond the largest
        // sf_count_t fails with -1 and leaves the position unchanged. With size 100, SEEK_END and
        // offset -10, the position becomes 90.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
            return -1;
        s.position = base + offset; // past the end is allowed, as lseek allows it; reads there return nothing
        return s.position;
    }

    sf_count_t read (void* buffer, sf_count_t count, void* user)
    {
        auto& s = of (user);
        const auto done = s.readAt (buffer, count, s.position);
        // A read error shows libsndfile no bytes, just as the end does.
        if (done <= 0)
            return 0;
        s.position += done;
        return done;
    }

    sf_count_t write (const void*, sf_count_t, void*) { return 0; }
}

ByteSource::~ByteSource()
{
    if (fd >= 0 && closesFd)
        ::close (fd);
}

std::unique_ptr<ByteSource> ByteSource::ofDescriptor (int descriptor, const juce::String& name)
{
    auto source = std::make_unique<ByteSource>();
    source->fd = descriptor;
    struct stat st {};
    // The descriptor is stored before the check, so the source's destructor closes it when this
    // throws.
    if (::fstat (descriptor, &st) != 0 || ! S_ISREG (st.st_mode))
        throw RenderError (name + " is not a regular file");
    source->size = (sf_count_t) st.st_size;
    return source;
}

std::unique_ptr<ByteSource> ByteSource::ofBytes (const void* data, size_t size)
{
    auto source = std::make_unique<ByteSource>();
    source->bytes = static_cast<const unsigned char*> (data);
    source->size = (sf_count_t) size;
    return source;
}

sf_count_t ByteSource::readAt (void* buffer, sf_count_t count, sf_count_t offset) const
{
    if (count <= 0 || offset < 0 || offset >= size)
        return 0;
    const auto n = std::min (count, size - offset);
    // Memory takes precedence over the descriptor whenever bytes are set.
    if (bytes != nullptr)
    {
        std::memcpy (buffer, bytes + offset, (size_t) n);
        return n;
    }
    sf_count_t done = 0;
    // pread is repeated until n bytes have arrived. An interrupted call is retried. An error
    // before any byte gives -1. An error or a zero read after some bytes returns what arrived.
    while (done < n)
    {
        const auto got = ::pread (fd, static_cast<char*> (buffer) + done, (size_t) (n - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && done == 0)
            return -1;
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

SF_VIRTUAL_IO ByteSource::callbacks()
{
    return { length, seek, read, write, tell };
}
