// SPDX-License-Identifier: GPL-3.0-or-later
#include "PcmDecoder.h"

#include "InputBytes.h"

// Reads interleaved frames from a byte range and spreads them over one array per channel as
// left-justified 32-bit integers. Each read() continues at the frame position the last one left,
// and reuses one buffer. The mask keeps the top bits of a sample: 12 bits give 0xFFF00000.
PcmDecoder::PcmDecoder (InputBytes& source, juce::int64 start, juce::int64 frames, int channels, int bits,
                        int containerBytes, bool isBigEndian, bool isUnsigned)
    : bytes (source)
    , dataStart (start)
    , totalFrames (frames)
    , numChannels (channels)
    , bytesPerSample (containerBytes)
    , sampleMask (~std::uint32_t (0) << (32 - bits))
    , bigEndian (isBigEndian)
    , unsignedBytes (isUnsigned)
{
}

int PcmDecoder::read (std::int32_t* const* destination, int numFrames)
{
    const int frames = static_cast<int> (juce::jlimit<juce::int64> (0, numFrames, totalFrames - position));
    if (frames == 0)
        return 0;
    const int frameBytes = numChannels * bytesPerSample;
    buffer.resize (static_cast<size_t> (frames) * static_cast<size_t> (frameBytes));
    const auto got = bytes.read (dataStart + position * frameBytes, buffer.data(),
                                 static_cast<juce::int64> (buffer.size()));
    if (got < 0)
    {
        error = bytes.getError();
        return -1;
    }
    // A short read may end inside a frame. Only whole frames count, and position moves by those
    // alone.
    const int whole = static_cast<int> (got / frameBytes);

    const auto* p = buffer.data();
    for (int i = 0; i < whole; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            std::uint32_t value = 0;
            for (int b = 0; b < bytesPerSample; ++b)
            {
                // The little-endian bytes 56 34 12 give 0x123456, then 0x12345600 once justified.
                const int shift = bigEndian ? 8 * (bytesPerSample - 1 - b) : 8 * b;
                value |= static_cast<std::uint32_t> (p[b]) << shift;
            }
            // Left-justified: the sample's top bit becomes bit 31.
            value = (value << (32 - 8 * bytesPerSample)) & sampleMask;
            // Flipping the top bit turns offset binary into signed: 0x80 becomes 0.
            if (unsignedBytes)
                value ^= 0x80000000u;
            destination[c][i] = static_cast<std::int32_t> (value);
            p += bytesPerSample;
        }
    position += whole;
    return whole;
}
