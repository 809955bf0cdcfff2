// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChunkWalker.h"
#include "HeaderContext.h"

/** The header of a WAV file (RIFF; RIFX, its big-endian twin; or RF64/BW64 with its sizes in a ds64
    chunk): the format chunk, where the data chunk starts and how long it is, and the metadata chunks worth
    keeping.

    The samples' layout is the format chunk's: the block align gives each sample's container (24-bit
    samples may sit in 4-byte slots), and an extensible format's valid bits say how many of its top bits
    are the sample. A second format or data chunk makes the file ambiguous: it is refused. */
class WavHeaderReader
{
public:
    enum class Variant
    {
        riff,
        /** Big-endian: sizes, format and samples. */
        rifx,
        /** RF64 or BW64: 64-bit sizes in a ds64 chunk. */
        rf64
    };

    WavHeaderReader (HeaderContext& context, Variant variant);

    void read();

    /** How far back from the end of the file chunks that follow audio of unknown length are looked for. */
    static constexpr juce::int64 trailingChunkSearch = 16 << 20;

    /** A broadcast-wave (bext) chunk of version 2 or later carries the loudness of the audio it describes,
        which a render changes: its five loudness fields become 0x7FFF, "not computed". Returns whether a
        field that held a value was marked. Earlier versions have no such fields and stay as they are. */
    static bool markLoudnessNotComputed (MetadataChunk& bext) noexcept;

private:
    /** False (and refused) when the format chunk is too short or contradicts itself. */
    bool readFormat (juce::int64 body, juce::int64 size);

    /** Audio of unknown length (a streamed data chunk) runs to the end of the file, unless chunks follow
        it: where a chain of chunks begins that ends exactly at the end of the file, or -1. */
    juce::int64 findTrailingChunks (juce::int64 dataStart);

    static juce::String checkChunk (const std::string& id, const std::uint8_t* body, juce::int64 size);
    static bool isKept (const std::string& id, const std::uint8_t* listType);

    HeaderContext& context;
    ChunkWalker walker;
    const Variant variant;
    const bool rf64;
};
