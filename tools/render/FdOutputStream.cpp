// SPDX-License-Identifier: GPL-3.0-or-later
#include "FdOutputStream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{
// Gathers small writes in a 64 KiB buffer and hands them to the descriptor in order. The first
// error sticks: later writes and seeks fail at once. Call flush() and check failed() before
// destroying the stream, because an error in the destructor's flush can no longer be read, and
// close the descriptor only afterwards.
constexpr size_t bufferSize = 1 << 16;
}

FdOutputStream::FdOutputStream (int descriptor)
    : fd (descriptor)
    , buffer (bufferSize)
{
}

FdOutputStream::~FdOutputStream()
{
    flush();
}

juce::String FdOutputStream::getErrorText() const
{
    return errorNumber != 0 ? juce::String (std::strerror (errorNumber)) : juce::String();
}

bool FdOutputStream::writeThrough (const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, data, numBytes);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            if (errorNumber == 0)
                errorNumber = errno;
            return false;
        }
        // A write that accepts nothing would loop forever, so it counts as an I/O error.
        if (written == 0)
        {
            if (errorNumber == 0)
                errorNumber = EIO;
            return false;
        }
        data += written;
        numBytes -= static_cast<size_t> (written);
    }
    return true;
}

void FdOutputStream::flush()
{
    if (used > 0 && errorNumber == 0)
        writeThrough (buffer.data(), used);
    // Cleared even after a failure, so the destructor does not try the same bytes again.
    used = 0;
}

bool FdOutputStream::setPosition (juce::int64 newPosition)
{
    // Buffered bytes belong at the old offset and must go out before the seek.
    flush();
    if (errorNumber != 0)
        return false;
    if (::lseek (fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
    {
        errorNumber = errno;
        return false;
    }
    position = newPosition;
    return true;
}

bool FdOutputStream::write (const void* data, size_t numBytes)
{
    if (errorNumber != 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    if (used + numBytes > buffer.size())
    {
        flush();
        if (errorNumber != 0)
            return false;
        // Blocks of 65536 bytes or more skip the buffer, which the flush has just emptied, so
        // order is kept.
        if (numBytes >= buffer.size())
        {
            if (!writeThrough (bytes, numBytes))
                return false;
            position += static_cast<juce::int64> (numBytes);
            return true;
        }
    }
    std::memcpy (buffer.data() + used, bytes, numBytes);
    used += numBytes;
    position += static_cast<juce::int64> (numBytes);
    return true;
}

// 150000 repeats go out as 65536, 65536 and 18928 bytes; zero repeats write nothing and succeed.
bool FdOutputStream::writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat)
{
    const std::vector<char> block (juce::jmin (numTimesToRepeat, bufferSize), static_cast<char> (byte));
    while (numTimesToRepeat > 0)
    {
        const auto n = juce::jmin (numTimesToRepeat, block.size());
        if (!write (block.data(), n))
            return false;
        numTimesToRepeat -= n;
    }
    return true;
}
