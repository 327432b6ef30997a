/*
 * Owns one descriptor: a negative value means none, and release hands it back unclosed, leaving -1
 * so the destructor does nothing; it cannot be copied.
 */
#pragma once

#include <utility>
#include <unistd.h>

// A file descriptor, closed with the object unless released.
class UniqueDescriptor
{
public:
    explicit UniqueDescriptor (int descriptor) : fd (descriptor) {}
    ~UniqueDescriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    UniqueDescriptor (const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator= (const UniqueDescriptor&) = delete;

    int get() const { return fd; }
    int release() { return std::exchange (fd, -1); }

private:
    int fd;
};
