// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InputDecoder.h"
#include "Md5.h"

#include <memory>
#include <vector>

class InputBytes;

/** A FLAC stream decoded with libFLAC, frame by frame, with every loss accounted for.

    libFLAC reports a frame that fails its checksum and hands it over as silence; a frame whose header is
    damaged it skips, and finds the next one. Each frame says where it starts (its sample number), so a
    skipped frame shows as a gap before the next good one: the gap is delivered as silence of exactly its
    length, and counted as damage, so nothing after it moves (LostAudio). A gap larger than the skipped
    bytes could have held, measured on the frames read, is a frame header that lies: the stream cannot be
    repaired and is refused. A frame behind the audio already delivered (a frame copied twice) is damage too:
    only what it adds beyond that audio is delivered.

    The frames must agree with the stream information (rate, channels, bits): when the first frame does
    not, the stream information is wrong and the stream is refused; a later frame that does not is damage,
    dropped.
    The stream information's total is not trusted here: InputFile compares it with what the frames hold.
    With checksum set, the samples are summed as the stream information's MD5 is (libFLAC's own check is
    off when decoding frame by frame).

    Every frame is protected by its own checksums (CRC-8 over the header, CRC-16 over the whole frame), so a
    single flipped bit anywhere is caught. Metadata is left to AudioHeader: libFLAC keeps only the stream
    information. */
class FlacDecoder : public InputDecoder
{
public:
    /** streamStart: where "fLaC" is (after an ID3v2 tag). */
    FlacDecoder (InputBytes& bytes, juce::int64 streamStart, double sampleRate, int numChannels, int bits);
    ~FlacDecoder() override;

    /** "" when libFLAC accepts the stream. */
    juce::String start();

    int read (std::int32_t* const* destination, int numFrames) override;

    /** Where the audio delivered or ready ends. */
    juce::int64 getEnd() const noexcept { return queuedEnd; }
    /** True when libFLAC reported an error after the last good frame, so the end of the stream was lost
        rather than cut off. */
    bool endedWithError() const noexcept { return errorSinceFrame; }
    /** The most audio the bytes after the last good frame could have held, at the rate measured on the
        frames read, and never less than the longest good frame (a last frame cut inside it). */
    juce::int64 getMostAfterLastFrame() const;

    /** Sums the samples delivered for checksumMatches(); call before the first read. */
    void computeChecksum() noexcept { checksum = std::make_unique<Md5>(); }
    /** After the whole stream was read without damage: false when the stream information carries an MD5
        and the samples do not match it. */
    bool checksumMatches();

private:
    struct Callbacks;

    void addToChecksum (const std::int32_t* const* buffer, juce::int64 skip, juce::int64 count);

    InputBytes& bytes;
    juce::int64 streamStart;
    int sampleRate, numChannels, bits;
    void* decoder = nullptr;
    juce::int64 readPosition = 0;
    juce::int64 flushedAt = 0;
    bool readFailed = false;
    bool ended = false;
    bool wroteFrame = false;

    juce::int64 queuedEnd = 0;
    juce::int64 largestFrame = 0;
    /** Where the last good frame ends in the bytes. */
    juce::int64 lastFrameEnd = 0;
    std::vector<std::vector<std::int32_t>> pending;
    juce::int64 pendingStart = 0, pendingCount = 0;

    std::unique_ptr<Md5> checksum;
    std::uint8_t expectedChecksum[16] = {};
    std::vector<std::uint8_t> checksumBytes;
    bool acceptedFrame = false;
    juce::String fatal;

    bool errorSinceFrame = false;
    bool checksumFailed = false;
    /** Where the frame that failed its checksum ended in the bytes (-1: not known): libFLAC 1.4 drops such
        a frame and goes on to the next, so the next frame written is not necessarily the failed one. */
    juce::int64 checksumFailedEnd = -1;
    juce::String lastErrorCause;
};
