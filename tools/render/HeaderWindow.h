// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class InputBytes;

/** The bytes a header reader looks at, read through a 64 KiB window, so that walking many small chunks
    costs few system calls. */
class HeaderWindow
{
public:
    explicit HeaderWindow (InputBytes& source);

    juce::int64 size() const noexcept;

    /** Copies n bytes at position; false when they are not all in the file or the read fails. */
    bool get (juce::int64 position, void* destination, juce::int64 n);

    /** Set once a read has failed (not merely run past the end). */
    bool failed = false;
    InputBytes& bytes;

private:
    static constexpr juce::int64 cacheSize = 1 << 16;
    std::vector<std::uint8_t> cache;
    juce::int64 cacheStart = 0, cacheLength = 0;
};
