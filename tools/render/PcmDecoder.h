// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InputDecoder.h"

#include <vector>

class InputBytes;

/** The samples of a WAV or AIFF file: integers of 8 to 32 bits in containers of 1 to 4 bytes (8-bit WAV
    as offset binary) and 32-bit floats, in either byte order. Reads numFrames frames from dataStart and no
    more. A sample sits in the top bits of its container; the bits below it are padding and come out as
    zeros. */
class PcmDecoder : public InputDecoder
{
public:
    /** Float samples come as their raw bits: give 32 bits in 4 bytes. */
    PcmDecoder (InputBytes& bytes, juce::int64 dataStart, juce::int64 numFrames, int numChannels, int bits,
                int containerBytes, bool bigEndian, bool unsignedBytes);

    int read (std::int32_t* const* destination, int numFrames) override;

private:
    InputBytes& bytes;
    juce::int64 dataStart, totalFrames;
    int numChannels, bytesPerSample;
    std::uint32_t sampleMask;
    bool bigEndian, unsignedBytes;
    juce::int64 position = 0;
    std::vector<std::uint8_t> buffer;
};
