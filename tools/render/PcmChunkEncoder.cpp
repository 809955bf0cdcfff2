// SPDX-License-Identifier: GPL-3.0-or-later
#include "PcmChunkEncoder.h"

// Packs blocks of audio and writes them to the stream, then closes the audio with a pad byte if
// needed. Each write first asks accept(), and an error text from there returns before anything is
// packed. Otherwise the packed bytes go out through writePacked().
PcmChunkEncoder::PcmChunkEncoder (const AudioEncoding& e, juce::OutputStream& stream, bool isBigEndian,
                                  bool storesUnsignedBytes)
    : AudioEncoder (e, stream)
    , bigEndian (isBigEndian)
    , unsignedBytes (storesUnsignedBytes)
{
}

juce::String PcmChunkEncoder::writeInts (const std::int32_t* const* channels, int numFrames)
{
    if (auto error = accept (numFrames); error.isNotEmpty())
        return error;
    packInts (channels, numFrames, bigEndian, unsignedBytes);
    return writePacked();
}

juce::String PcmChunkEncoder::writeFloats (const float* const* channels, int numFrames)
{
    if (auto error = accept (numFrames); error.isNotEmpty())
        return error;
    packFloats (channels, numFrames, bigEndian);
    return writePacked();
}

juce::String PcmChunkEncoder::end()
{
    // Checked before padding, so incomplete audio returns its error and gets no pad byte.
    if (auto error = checkComplete(); error.isNotEmpty())
        return error;
    // Chunks are padded to an even length.
    if ((audioBytes() & 1) != 0 && !out.writeByte (0))
        return writeFailed;
    return {};
}
