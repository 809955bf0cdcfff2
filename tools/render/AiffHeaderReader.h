// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChunkWalker.h"
#include "HeaderContext.h"

/** The header of an AIFF or AIFF-C file: the common chunk, where the sound data starts and how long it is,
    and the metadata chunks worth keeping. The order of the chunks is free; a second common chunk makes the
    file ambiguous and it is refused. Samples sit in the top bits of whole bytes (12 bits in 2 bytes). */
class AiffHeaderReader
{
public:
    /** aifc: the form type is AIFC, whose common chunk names a compression. */
    AiffHeaderReader (HeaderContext& context, bool aifc);

    void read();

private:
    /** False (and refused) when the common chunk is too short to be one. */
    bool readCommon (juce::int64 body, juce::int64 size);

    /** The sample rate of a common chunk, rounded to whole hertz (with a note when it had a fraction).
        False (and refused, naming what it is) when it is not a positive, finite number. */
    bool readSampleRate (const std::uint8_t* p);
    static juce::String rateText (double value);
    static juce::String checkChunk (const std::string& id, const std::uint8_t* body, juce::int64 size);
    static bool isKept (const std::string& id);

    HeaderContext& context;
    ChunkWalker walker;
    const bool aifc;
};
