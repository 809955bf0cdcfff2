// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Forwards everything to another stream and remembers the first failure.

    The framework's audio writers own their stream and write the final header from their destructor,
    ignoring the result; a full disk would then go unnoticed. This wrapper sits between the writer and the
    file so that every write, seek and the final flush (with fsync for files) are checked, and the outcome
    is left in a Status that outlives the writer. */
class CheckedOutputStream : public juce::OutputStream
{
public:
    struct Status
    {
        bool failed = false;
        juce::String message;
    };

    CheckedOutputStream (std::unique_ptr<juce::OutputStream> destination, Status& status);
    /** Flushes the destination and records a failure before closing it. */
    ~CheckedOutputStream() override;

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    bool write (const void* data, size_t numBytes) override;
    bool writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat) override;

private:
    bool check (bool ok, const char* what);
    void checkFileStatus();

    std::unique_ptr<juce::OutputStream> destination;
    Status& status;
};
