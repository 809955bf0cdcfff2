// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChunkWalker.h"
#include "HeaderContext.h"

/** The header of an AIFF or AIFF-C file: the common chunk, where the sound data starts and how long it is,
    and the metadata chunks worth keeping. The order of the chunks is free. */
class AiffHeaderReader
{
public:
    /** aifc: the form type is AIFC, whose common chunk names a compression. */
    AiffHeaderReader (HeaderContext& context, bool aifc);

    void read();

private:
    /** False (and refused) when the common chunk is too short to be one. */
    bool readCommon (juce::int64 body, juce::int64 size);

    /** The sample rate of a common chunk: an 80-bit IEEE extended number. 0 when it is not a positive,
        finite number. */
    static double extendedToDouble (const std::uint8_t* p);
    static juce::String checkChunk (const std::string& id, const std::uint8_t* body, juce::int64 size);
    static bool isKept (const std::string& id);

    HeaderContext& context;
    ChunkWalker walker;
    const bool aifc;
};
