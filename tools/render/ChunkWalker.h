// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HeaderWindow.h"

#include <string>

/** The chunk layer that WAV (RIFF, RF64) and AIFF (IFF) share: a 4-byte id and a 4-byte size in the file's
    byte order, then the body, padded to an even length. Walks the chunks one by one from a position; what a
    chunk means is the container reader's business. */
class ChunkWalker
{
public:
    struct Chunk
    {
        std::string id;
        /** As the header says: not yet checked against the file. */
        juce::int64 size = 0;
        juce::int64 body = 0;

        /** Where the next chunk starts. */
        juce::int64 end() const noexcept { return body + size + (size & 1); }
    };

    enum class Step
    {
        chunk,
        /** Fewer than a chunk header's 8 bytes are left. */
        endOfBytes,
        readFailed
    };

    ChunkWalker (HeaderWindow& window, juce::int64 firstChunk, bool bigEndian);

    /** Reads the chunk header at the current position (the position does not move). */
    Step peek (Chunk& chunk);
    /** Continues after the chunk. */
    void skip (const Chunk& chunk) noexcept { position = chunk.end(); }
    void moveTo (juce::int64 newPosition) noexcept { position = newPosition; }
    juce::int64 getPosition() const noexcept { return position; }

    /** True when the chunk's body lies within the file. */
    bool fits (const Chunk& chunk) const noexcept { return chunk.body + chunk.size <= in.size(); }

    /** Numbers in the file's byte order. */
    std::uint32_t read16 (const std::uint8_t* p) const noexcept;
    std::uint32_t read32 (const std::uint8_t* p) const noexcept;
    std::uint64_t read64 (const std::uint8_t* p) const noexcept;

    const bool bigEndian;

private:
    HeaderWindow& in;
    juce::int64 position;
};
