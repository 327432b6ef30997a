#pragma once

#include <sndfile.h>

// The bytes libsndfile reads, through its virtual I/O: a file (read with pread, so that no name
// reaches libsndfile, which would otherwise guess some headerless formats from the extension) or
// memory. The header check and the render read a file through the same one, so that both parse
// it alike.
struct ByteSource
{
    int fd = -1; // owned: closed with the object
    const unsigned char* bytes = nullptr;
    sf_count_t size = 0, position = 0;

    ByteSource() = default;
    ByteSource (const ByteSource&) = delete;
    ByteSource& operator= (const ByteSource&) = delete;
    ~ByteSource();

    // libsndfile's callbacks, each taking the ByteSource as its user data.
    static SF_VIRTUAL_IO callbacks();
};
