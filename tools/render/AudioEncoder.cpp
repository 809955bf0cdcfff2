// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioEncoder.h"

#include "AiffEncoder.h"
#include "FlacEncoder.h"
#include "WavEncoder.h"

#include <cstring>

// Holds what the container encoders have in common: choosing one, checking format and size,
// counting frames, and turning samples into interleaved bytes for the output stream. A block is
// first counted by accept(), then packed into the shared buffer by packInts() or packFloats(), and
// sent by writePacked(), which writes whatever the last packing left there. checkComplete()
// compares the count with the announced length, which matters because headers are written before
// the audio. The metadata functions measure and write the same chunk layout, so they have to
// change together.
AudioEncoder::AudioEncoder (const AudioEncoding& e, juce::OutputStream& stream)
    : encoding (e)
    , out (stream)
{
}

std::unique_ptr<AudioEncoder> AudioEncoder::create (const AudioEncoding& encoding,
                                                    const AudioMetadata& metadata, juce::OutputStream& stream,
                                                    bool canSeek)
{
    switch (encoding.container)
    {
    case AudioContainer::wav:
        return std::make_unique<WavEncoder> (encoding, metadata, stream);
    case AudioContainer::aiff:
        return std::make_unique<AiffEncoder> (encoding, metadata, stream);
    case AudioContainer::flac:
        return std::make_unique<FlacEncoder> (encoding, metadata, stream, canSeek);
    }
    return nullptr;
}

// Outside FLAC the width must fill whole bytes, because sizes and packing use bits / 8. FLAC takes
// any integer width from 8 to 32, such as 12 or 20, but no float.
bool AudioEncoder::supports (AudioContainer container, int bits, bool isFloat)
{
    if (isFloat)
        return bits == 32 && container != AudioContainer::flac;
    if (container == AudioContainer::flac)
        return bits >= 8 && bits <= 32;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

juce::String AudioEncoder::containerName (AudioContainer container)
{
    switch (container)
    {
    case AudioContainer::wav:
        return "WAV";
    case AudioContainer::aiff:
        return "AIFF";
    case AudioContainer::flac:
        return "FLAC";
    }
    return {};
}

juce::String AudioEncoder::checkCapacity (const AudioEncoding& encoding)
{
    if (!supports (encoding.container, encoding.bits, encoding.isFloat))
        return containerName (encoding.container) + " cannot store " + juce::String (encoding.bits) +
               "-bit " + (encoding.isFloat ? "float" : "integer") + " samples";
    // Only AIFF has a size limit checked here. Metadata is not known at this point;
    // AiffEncoder::begin() checks again with it.
    if (encoding.container == AudioContainer::aiff)
        return AiffEncoder::checkSize (encoding);
    return {};
}

juce::int64 AudioMetadata::chunkBytes() const noexcept
{
    juce::int64 total = 0;
    for (const auto& chunk : chunks)
    {
        const auto size = static_cast<juce::int64> (chunk.body.getSize());
        // Id and size field take 8 bytes, and an odd body gets a pad byte: 5 bytes of body take 8
        // + 5 + 1 = 14.
        total += 8 + size + (size & 1);
    }
    return total;
}

bool AudioMetadata::writeChunks (juce::OutputStream& out, bool bigEndian) const
{
    for (const auto& chunk : chunks)
    {
        const auto size = static_cast<int> (chunk.body.getSize());
        // An id that is not four bytes long would shift all that follows, so it fails before any
        // of its chunk is written. The size field gives the body without its pad byte.
        if (chunk.id.size() != 4 || !out.write (chunk.id.data(), 4) ||
            !(bigEndian ? out.writeIntBigEndian (size) : out.writeInt (size)) ||
            !out.write (chunk.body.getData(), chunk.body.getSize()) ||
            ((size & 1) != 0 && !out.writeByte (0)))
            return false;
    }
    return true;
}

juce::int64 AudioEncoder::audioBytes() const noexcept
{
    // numFrames is 64-bit and comes first, so the whole product is computed in 64 bits.
    return encoding.numFrames * encoding.numChannels * (encoding.bits / 8);
}

juce::String AudioEncoder::accept (int numFrames)
{
    // A block that would pass the announced length is refused whole and the count stays as it was.
    if (numFrames < 0 || framesWritten + numFrames > encoding.numFrames)
        return "more audio than the header announced (" + juce::String (encoding.numFrames) + " frames)";
    framesWritten += numFrames;
    return {};
}

juce::String AudioEncoder::checkComplete() const
{
    if (framesWritten != encoding.numFrames)
        return "only " + juce::String (framesWritten) + " of the " + juce::String (encoding.numFrames) +
               " frames announced were written";
    return {};
}

void AudioEncoder::packInts (const std::int32_t* const* channels, int numFrames, bool bigEndian,
                             bool unsignedBytes)
{
    const int bytesPerSample = encoding.bits / 8;
    const int numChannels = encoding.numChannels;
    // Sized to exactly this block, since writePacked() sends the whole buffer; a shorter last
    // block must not carry old samples behind it.
    packed.resize (static_cast<size_t> (numFrames * numChannels * bytesPerSample));
    auto* p = reinterpret_cast<std::uint8_t*> (packed.data());

    for (int i = 0; i < numFrames; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            // Unsigned, so the shifts below simply take bytes of the two's complement value. Bits
            // above the encoding's width are dropped, not clipped.
            auto v = static_cast<std::uint32_t> (channels[c][i]);
            // Adding 128 maps -128, 0 and 127 to 0, 128 and 255 for unsigned storage.
            if (bytesPerSample == 1)
            {
                *p++ = static_cast<std::uint8_t> (unsignedBytes ? v + 128u : v);
                continue;
            }
            for (int b = 0; b < bytesPerSample; ++b)
            {
                // For 24-bit 0x123456 in big-endian order, the low byte 0x56 (b = 0) goes to index
                // 2 and 0x12 to index 0.
                const int byteIndex = bigEndian ? bytesPerSample - 1 - b : b;
                p[byteIndex] = static_cast<std::uint8_t> (v >> (8 * b));
            }
            p += bytesPerSample;
        }
}

void AudioEncoder::packFloats (const float* const* channels, int numFrames, bool bigEndian)
{
    const int numChannels = encoding.numChannels;
    packed.resize (static_cast<size_t> (numFrames * numChannels * 4));
    auto* p = reinterpret_cast<std::uint8_t*> (packed.data());

    for (int i = 0; i < numFrames; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            std::uint32_t v = 0;
            // Copies the bit pattern without converting the number: 1.0f is 0x3f800000, in
            // big-endian order 3f 80 00 00. Values beyond full scale are kept.
            std::memcpy (&v, channels[c] + i, 4);
            for (int b = 0; b < 4; ++b)
                p[bigEndian ? 3 - b : b] = static_cast<std::uint8_t> (v >> (8 * b));
            p += 4;
        }
}

juce::String AudioEncoder::writePacked()
{
    return out.write (packed.data(), packed.size()) ? juce::String() : juce::String (writeFailed);
}
