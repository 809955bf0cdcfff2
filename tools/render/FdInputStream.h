// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** An input stream on a POSIX file descriptor that it owns, reading with pread so that several streams
    can share one open file (through dup) without disturbing each other's position. Used for inputs that
    have no name to reopen, such as standard input kept in an unlinked temporary file. */
class FdInputStream : public juce::InputStream
{
public:
    /** Takes ownership of fd. */
    explicit FdInputStream (int fd);
    ~FdInputStream() override;

    /** Opens path read-only; returns nullptr and sets error (the system's text) on failure. */
    static std::unique_ptr<FdInputStream> open (const juce::String& path, juce::String& error);

    /** A second stream on the same file, starting at position 0. */
    std::unique_ptr<FdInputStream> duplicate() const;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

    /** The errno of the last failed read, or 0. */
    int getError() const noexcept { return errorNumber; }

private:
    int fd;
    juce::int64 position = 0;
    int errorNumber = 0;
};
