// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The loudness tags of an ID3v2 tag (the body of a WAV's or an AIFF's id3 chunk): ReplayGain and R128
    values, kept as user text frames (TXXX) whose description is REPLAYGAIN_* or R128_*. They describe the
    input's loudness, which the render changes. */
class Id3Loudness
{
public:
    /** Takes those frames out of the tag; returns their descriptions. The tag keeps its size, the frames'
        bytes becoming padding, but for one with a footer (which may have no padding): that one shrinks. A
        tag that cannot be walked (another version than 2.2 to 2.4, a frame past its end) is left as it is,
        and so is a frame whose description is compressed or encrypted. */
    static juce::StringArray drop (juce::MemoryBlock& tag);
};
