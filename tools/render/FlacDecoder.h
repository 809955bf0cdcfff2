// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InputDecoder.h"

#include <vector>

class InputBytes;

/** A FLAC stream decoded with libFLAC, frame by frame, with every loss accounted for.

    libFLAC reports a frame that fails its checksum and hands it over as silence; a frame whose header is
    damaged it skips, and finds the next one. Each frame says where it starts (its sample number), so a
    skipped frame shows as a gap before the next good one: the gap is delivered as silence of exactly its
    length, and counted as damage, so nothing after it moves. A frame that claims a place that cannot be
    right (beyond the stream's end, or behind the audio already delivered) is dropped as damaged.

    Every frame is protected by its own checksums (CRC-8 over the header, CRC-16 over the whole frame), so a
    single flipped bit anywhere is caught. Metadata is left to AudioHeader: libFLAC keeps only the stream
    information. */
class FlacDecoder : public InputDecoder
{
public:
    /** declaredFrames: the stream information's total, or -1 when it does not say. */
    FlacDecoder (InputBytes& bytes, int numChannels, int bits, juce::int64 declaredFrames);
    ~FlacDecoder() override;

    /** "" when libFLAC accepts the stream. */
    juce::String start();

    int read (std::int32_t* const* destination, int numFrames) override;

    /** Where the audio delivered or ready ends. */
    juce::int64 getEnd() const noexcept { return queuedEnd; }
    /** True when libFLAC reported an error after the last good frame, so the end of the stream was lost
        rather than cut off. */
    bool endedWithError() const noexcept { return errorSinceFrame; }
    /** The longest good frame so far, in samples: how much one lost frame can take away. */
    juce::int64 getLargestFrame() const noexcept { return largestFrame; }

private:
    struct Callbacks;

    InputBytes& bytes;
    int numChannels, bits;
    juce::int64 declared;
    void* decoder = nullptr;
    juce::int64 readPosition = 0;
    juce::int64 flushedAt = 0;
    bool readFailed = false;
    bool ended = false;
    bool wroteFrame = false;

    juce::int64 queuedEnd = 0;
    juce::int64 largestFrame = 0;
    juce::int64 silence = 0;
    std::vector<std::vector<std::int32_t>> pending;
    juce::int64 pendingStart = 0, pendingCount = 0;

    bool errorSinceFrame = false;
    bool checksumFailed = false;
    juce::String lastErrorCause;
};
