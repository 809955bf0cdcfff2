// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeaderWindow.h"

#include "InputBytes.h"

#include <cstring>

// Serves small reads out of one cached stretch of the file, which moves to the requested position
// whenever a request is not wholly inside it. Larger requests go straight to the source and leave
// the cache alone.
HeaderWindow::HeaderWindow (InputBytes& source)
    : bytes (source)
    , cache (static_cast<size_t> (cacheSize))
{
}

juce::int64 HeaderWindow::size() const noexcept
{
    return bytes.size();
}

bool HeaderWindow::get (juce::int64 position, void* destination, juce::int64 n)
{
    if (position < 0 || n < 0 || position + n > bytes.size())
        return false;
    if (n == 0)
        return true; // destination may be the null data of an empty chunk
    if (n > cacheSize)
    {
        const auto got = bytes.read (position, destination, n);
        failed = failed || got < 0;
        return got == n;
    }
    if (position < cacheStart || position + n > cacheStart + cacheLength)
    {
        const auto got = bytes.read (position, cache.data(), juce::jmin (cacheSize, bytes.size() - position));
        failed = failed || got < 0;
        cacheStart = position;
        cacheLength = juce::jmax<juce::int64> (0, got);
        // A short or failed read can leave less than n here, even though the range lies within the
        // size taken at opening.
        if (n > cacheLength)
            return false;
    }
    std::memcpy (destination, cache.data() + (position - cacheStart), static_cast<size_t> (n));
    return true;
}
