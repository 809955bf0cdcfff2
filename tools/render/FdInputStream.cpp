// SPDX-License-Identifier: GPL-3.0-or-later
#include "FdInputStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads a file through a descriptor that the stream closes when destroyed. Each read names its own
// offset and leaves the descriptor's shared one alone, so duplicates do not move each other; the
// file must therefore be seekable. Failures in read are kept in errorNumber.
FdInputStream::FdInputStream (int descriptor)
    : fd (descriptor)
{
}

FdInputStream::~FdInputStream()
{
    if (fd >= 0)
        ::close (fd);
}

std::unique_ptr<FdInputStream> FdInputStream::open (const juce::String& path, juce::String& error)
{
    const int descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
    {
        error = std::strerror (errno);
        return nullptr;
    }
    return std::make_unique<FdInputStream> (descriptor);
}

std::unique_ptr<FdInputStream> FdInputStream::duplicate() const
{
    // The copy also closes on exec, so child processes do not inherit it.
    const int copy = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? std::make_unique<FdInputStream> (copy) : nullptr;
}

juce::int64 FdInputStream::getTotalLength()
{
    struct stat info
    {
    };
    return ::fstat (fd, &info) == 0 ? static_cast<juce::int64> (info.st_size) : -1;
}

bool FdInputStream::isExhausted()
{
    // If the length cannot be read it is -1, which counts as exhausted.
    return position >= getTotalLength();
}

// Keeps reading until the request is filled, the file ends or an error occurs. A short count can
// mean either of the last two; getError() tells them apart.
int FdInputStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* dest = static_cast<char*> (destBuffer);
    int total = 0;
    while (total < maxBytesToRead)
    {
        const auto got = ::pread (fd, dest + total, static_cast<size_t> (maxBytesToRead - total),
                                  static_cast<off_t> (position));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            break;
        }
        if (got == 0)
            break;
        total += static_cast<int> (got);
        position += got;
    }
    return total;
}

bool FdInputStream::setPosition (juce::int64 newPosition)
{
    position = juce::jmax<juce::int64> (0, newPosition);
    return true;
}
