// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChunkWalker.h"
#include "HeaderContext.h"

/** The header of a WAV file (RIFF, or RF64/BW64 with its sizes in a ds64 chunk): the format chunk, where
    the data chunk starts and how long it is, and the metadata chunks worth keeping. */
class WavHeaderReader
{
public:
    /** rf64: the file starts with RF64 or BW64 rather than RIFF. */
    WavHeaderReader (HeaderContext& context, bool rf64);

    void read();

private:
    /** False (and refused) when the format chunk is too short to be one. */
    bool readFormat (juce::int64 body, juce::int64 size);

    static juce::String checkChunk (const std::string& id, const std::uint8_t* body, juce::int64 size);
    static bool isKept (const std::string& id, const std::uint8_t* listType);

    HeaderContext& context;
    ChunkWalker walker;
    const bool rf64;
};
