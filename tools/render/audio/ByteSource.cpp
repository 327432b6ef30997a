#include "audio/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
            return -1;
        s.position = base + offset; // past the end is allowed, as lseek allows it; reads there return nothing
        return s.position;
    }

    sf_count_t read (void* buffer, sf_count_t count, void* user)
    {
        auto& s = of (user);
        if (count <= 0 || s.position >= s.size)
            return 0;
        const auto n = std::min (count, s.size - s.position);
        sf_count_t done = 0;
        if (s.bytes != nullptr)
        {
            std::memcpy (buffer, s.bytes + s.position, (size_t) n);
            done = n;
        }
        else
        {
            while (done < n)
            {
                const auto got = ::pread (s.fd, static_cast<char*> (buffer) + done, (size_t) (n - done), s.position + done);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                done += got;
            }
        }
        s.position += done;
        return done;
    }

    sf_count_t write (const void*, sf_count_t, void*) { return 0; }
}

ByteSource::~ByteSource()
{
    if (fd >= 0)
        ::close (fd);
}

SF_VIRTUAL_IO ByteSource::callbacks()
{
    return { length, seek, read, write, tell };
}
