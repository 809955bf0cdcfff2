// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"

/** The audio of a chunk file (WAV, AIFF): interleaved PCM or float frames packed in the container's
    byte order, and the pad byte that ends an odd-sized audio chunk. The container writes its header in
    begin(). */
class PcmChunkEncoder : public AudioEncoder
{
public:
    juce::String writeInts (const std::int32_t* const* channels, int numFrames) override;
    juce::String writeFloats (const float* const* channels, int numFrames) override;
    juce::String end() override;

protected:
    /** unsignedBytes: 8-bit samples stored offset by 128 (WAV) rather than signed (AIFF). */
    PcmChunkEncoder (const AudioEncoding& encoding, juce::OutputStream& stream, bool bigEndian,
                     bool unsignedBytes);

private:
    bool bigEndian;
    bool unsignedBytes;
};
