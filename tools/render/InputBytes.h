// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>

/** The bytes of one input, readable at any position: an open file (a regular file, or the spooled copy of
    a stream) or a block of memory.

    A file is watched: its size and modification time are taken when it is opened. A read that comes back
    short of that size, or a check that finds either changed, reports that the file changed during the
    render, so that a file being cut or rewritten by someone else is never rendered as if it were whole.
    Reads use pread, so nothing else shares or moves a file position. */
class InputBytes
{
public:
    /** Takes ownership of fd (closed on failure too). Returns nullptr with error set when fstat fails. */
    static std::unique_ptr<InputBytes> fromDescriptor (int fd, juce::String& error);

    /** A view of size bytes at data, which must outlive the object. Never changes. */
    static std::unique_ptr<InputBytes> fromMemory (const void* data, size_t size);

    ~InputBytes();
    InputBytes (const InputBytes&) = delete;
    InputBytes& operator= (const InputBytes&) = delete;

    /** The size when opened. */
    juce::int64 size() const noexcept { return length; }

    /** Reads up to numBytes at position. Returns how many were read, fewer than asked only where size()
        ends; or -1 with getError() set when the system fails or the file has become shorter. */
    juce::int64 read (juce::int64 position, void* destination, juce::int64 numBytes);

    /** "" while the file is as it was when opened; otherwise why not (one line). */
    juce::String checkUnchanged();

    /** The cause of the last failed read. */
    const juce::String& getError() const noexcept { return error; }

private:
    InputBytes() = default;

    int fd = -1;
    const std::uint8_t* memory = nullptr;
    juce::int64 length = 0;
    struct timespec modified
    {
    };
    juce::String error;
};
