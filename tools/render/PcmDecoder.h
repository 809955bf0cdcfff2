// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InputDecoder.h"

#include <vector>

class InputBytes;

/** The samples of a WAV or AIFF file: 8-, 16-, 24- and 32-bit integers (8-bit WAV as offset binary) and
    32-bit floats, in either byte order. Reads numFrames frames from dataStart and no more. */
class PcmDecoder : public InputDecoder
{
public:
    /** Float samples come as their raw bits: give 32 bits. */
    PcmDecoder (InputBytes& bytes, juce::int64 dataStart, juce::int64 numFrames, int numChannels, int bits,
                bool bigEndian, bool unsignedBytes);

    int read (std::int32_t* const* destination, int numFrames) override;

private:
    InputBytes& bytes;
    juce::int64 dataStart, totalFrames;
    int numChannels, bytesPerSample;
    bool bigEndian, unsignedBytes;
    juce::int64 position = 0;
    std::vector<std::uint8_t> buffer;
};
