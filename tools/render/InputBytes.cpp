// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputBytes.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Gives positioned reads over either a descriptor or a caller's memory, with the length fixed when
// the object is made. read() trims requests to that length, so a descriptor that yields less has
// shrunk, while checkUnchanged() compares size and time to catch changes that the reads did not
// run into. A descriptor is closed once, by the destructor or by a failed fromDescriptor().
std::unique_ptr<InputBytes> InputBytes::fromDescriptor (int descriptor, juce::String& errorText)
{
    struct stat info
    {
    };
    if (::fstat (descriptor, &info) != 0)
    {
        // The message is built before close(), which may overwrite errno.
        errorText = "cannot read: " + juce::String (std::strerror (errno));
        ::close (descriptor);
        return nullptr;
    }
    std::unique_ptr<InputBytes> bytes (new InputBytes());
    bytes->fd = descriptor;
    bytes->length = static_cast<juce::int64> (info.st_size);
    bytes->modified = info.st_mtim;
    return bytes;
}

std::unique_ptr<InputBytes> InputBytes::fromMemory (const void* data, size_t size)
{
    std::unique_ptr<InputBytes> bytes (new InputBytes());
    bytes->memory = static_cast<const std::uint8_t*> (data);
    bytes->length = static_cast<juce::int64> (size);
    return bytes;
}

InputBytes::~InputBytes()
{
    if (fd >= 0)
        ::close (fd);
}

juce::int64 InputBytes::read (juce::int64 position, void* destination, juce::int64 numBytes)
{
    if (position < 0 || numBytes < 0)
        return 0;
    // With length 100, 20 bytes asked for at 90 become 10, and a position of 100 or more gives 0.
    const auto wanted = juce::jmin (numBytes, juce::jmax<juce::int64> (0, length - position));
    if (memory != nullptr)
    {
        std::memcpy (destination, memory + position, static_cast<size_t> (wanted));
        return wanted;
    }

    auto* dest = static_cast<char*> (destination);
    juce::int64 done = 0;
    while (done < wanted)
    {
        const auto got = ::pread (fd, dest + done, static_cast<size_t> (wanted - done),
                                  static_cast<off_t> (position + done));
        // A signal interrupted the call before it read anything, so the same range is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = "cannot read: " + juce::String (std::strerror (errno));
            return -1;
        }
        if (got == 0)
        {
            // The size was taken at open: ending earlier means someone cut the file.
            struct stat info
            {
            };
            // If the size cannot be had, the offset where the data stopped is reported in its
            // place.
            const auto now =
                ::fstat (fd, &info) == 0 ? static_cast<juce::int64> (info.st_size) : position + done;
            error = "changed during the render: it now has " + juce::String (now) + " bytes, it had " +
                    juce::String (length);
            return -1;
        }
        done += got;
    }
    return done;
}

juce::String InputBytes::checkUnchanged()
{
    if (fd < 0)
        return {};
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0)
        return "cannot read: " + juce::String (std::strerror (errno));
    if (static_cast<juce::int64> (info.st_size) != length)
        return "changed during the render: it now has " +
               juce::String (static_cast<juce::int64> (info.st_size)) + " bytes, it had " +
               juce::String (length);
    // Overwriting in place can keep the size, so the time is compared too, down to the nanosecond.
    if (info.st_mtim.tv_sec != modified.tv_sec || info.st_mtim.tv_nsec != modified.tv_nsec)
        return "changed during the render: it was modified while it was being read";
    return {};
}
