// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** A buffered output stream on a POSIX file descriptor that remembers the first failure with its errno.

    The framework's file stream hides the descriptor, so it can neither be synced nor used for standard
    output, a device or a FIFO, and its callers tend to drop its errors. Here every write, seek and flush
    is checked, partial writes and EINTR are retried, and the cause stays available as the system's text
    ("No space left on device", "File too large"). */
class FdOutputStream : public juce::OutputStream
{
public:
    /** Does not take ownership: the caller closes fd (after syncing it if it wants). */
    explicit FdOutputStream (int fd);
    ~FdOutputStream() override;

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;
    bool writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat) override;

    bool failed() const noexcept { return errorNumber != 0; }
    /** The errno of the first failure, or 0. */
    int getError() const noexcept { return errorNumber; }
    juce::String getErrorText() const;

private:
    bool writeThrough (const char* data, size_t numBytes);

    int fd;
    std::vector<char> buffer;
    size_t used = 0;
    juce::int64 position = 0;
    int errorNumber = 0;
};
