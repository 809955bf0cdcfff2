// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InputBytes.h"

#include <functional>
#include <memory>

/** Keeps an input that cannot seek (standard input, a pipe, a device) in an unnamed file, because the
    readers must seek, and bounds what that costs.

    Nothing is kept before the header has been read from the stream and found to be audio: garbage is
    refused after its first bytes. Then the stream is kept up to what its header promises (the audio it
    declares, or for FLAC the most its samples can take) plus a margin for trailing metadata, and refused
    beyond that. An AIFF whose common chunk follows its sound data is kept whole (when $TMPDIR has room for
    what it announces) and then read as a file. A stream that does not know its size (a streamed WAV, Ogg) is
   kept to its end; a full disk stops it cleanly, with the system's reason. */
class InputSpool
{
public:
    /** Reads up to numBytes into buffer: returns how many were read, 0 at the end of the stream, or -1 with
        errno set. */
    using Read = std::function<juce::int64 (void* buffer, juce::int64 numBytes)>;

    enum class Storage
    {
        /** An unnamed file in $TMPDIR (or /tmp). */
        temporaryFolder,
        /** A memory file (memfd): for tests and fuzzing, which must not touch the disk. */
        memory
    };

    /** Returns the kept bytes, or nullptr with error set to one line (the header's refusal, the stream's
        or the disk's failure). */
    static std::unique_ptr<InputBytes> keep (const Read& read, Storage storage, juce::String& error);

    /** Bytes a stream may have beyond what its header promises (trailing metadata). */
    static constexpr juce::int64 margin = 16 << 20;
    /** How far into a stream its audio must have begun. */
    static constexpr juce::int64 headerSearchLimit = 16 << 20;

    /** The folder for kept streams: $TMPDIR, or /tmp. */
    static std::string temporaryFolder();

    /** A stream whose format follows its audio (an AIFF with its common chunk last) is kept whole before
        anything is known about it: "" when the folder has room for that many bytes, otherwise the
        refusal. */
    static juce::String checkRoomForWholeStream (juce::int64 bytes, Storage storage);
};
