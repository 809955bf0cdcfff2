// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChunkWalker.h"

// Reads chunk headers one at a time and decodes numbers in the byte order fixed at construction.
// peek() leaves the position alone, so the caller chooses between skip() and moveTo() after seeing
// the chunk.
ChunkWalker::ChunkWalker (HeaderWindow& window, juce::int64 firstChunk, bool isBigEndian)
    : bigEndian (isBigEndian)
    , in (window)
    , position (firstChunk)
{
}

ChunkWalker::Step ChunkWalker::peek (Chunk& chunk)
{
    // Exactly 8 bytes left still make a header, that of an empty chunk.
    if (position + 8 > in.size())
        return Step::endOfBytes;
    std::uint8_t head[8];
    if (!in.get (position, head, 8))
        return Step::readFailed;
    chunk.id.assign (reinterpret_cast<const char*> (head), 4);
    // The unsigned 32-bit size is widened to 64 bits, so sizes of 2 GiB and more stay positive.
    chunk.size = static_cast<juce::int64> (read32 (head + 4));
    chunk.body = position + 8;
    return Step::chunk;
}

std::uint32_t ChunkWalker::read16 (const std::uint8_t* p) const noexcept
{
    return bigEndian ? juce::ByteOrder::bigEndianShort (p) : juce::ByteOrder::littleEndianShort (p);
}

std::uint32_t ChunkWalker::read32 (const std::uint8_t* p) const noexcept
{
    return bigEndian ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p);
}

std::uint64_t ChunkWalker::read64 (const std::uint8_t* p) const noexcept
{
    return bigEndian ? juce::ByteOrder::bigEndianInt64 (p) : juce::ByteOrder::littleEndianInt64 (p);
}
