// SPDX-License-Identifier: GPL-3.0-or-later
#include "AiffEncoder.h"

#include <cmath>

namespace
{
constexpr const char floatCompressionName[] = "32-bit floating point";

// The compression name is a Pascal string padded to an even length.
constexpr int floatCommExtraBytes = 4 + ((1 + (int)sizeof (floatCompressionName) - 1 + 1) & ~1);

int commSize (const AudioEncoding& encoding)
{
    // A float COMM adds the four-byte compression type and the name. The name has 21 characters,
    // so with its length byte it takes 22, already even, and the chunk body comes to 18 + 4 + 22 =
    // 44 bytes.
    return 18 + (encoding.isFloat ? floatCommExtraBytes : 0);
}

// The value for FORM's size field, which leaves out the 8 bytes of FORM's own id and size. It has
// to agree with begin() term by term: form type, FVER for float, COMM, metadata, SSND with its two
// leading fields, then the audio and a pad byte if its length is odd. One mono 24-bit frame
// without metadata gives 4 + 8 + 18 + 8 + 8 + 3 + 1 = 50.
juce::int64 formSize (const AudioEncoding& encoding, juce::int64 metadataBytes)
{
    const juce::int64 dataBytes = encoding.numFrames * encoding.numChannels * (encoding.bits / 8);
    return 4 + (encoding.isFloat ? 12 : 0) + 8 + commSize (encoding) + metadataBytes + 8 + 8 + dataBytes +
           (dataBytes & 1);
}

/** The sample rate as an 80-bit IEEE extended number, as COMM stores it. */
void writeExtended (double value, std::uint8_t* out)
{
    std::fill (out, out + 10, std::uint8_t{0});
    // Zero, negative values and NaN all fail this comparison and leave ten zero bytes.
    if (!(value > 0.0))
        return;
    int exponent = 0;
    const double fraction =
        std::frexp (value, &exponent); // value = fraction · 2^exponent, fraction in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t> (std::ldexp (fraction, 64));
    // The extended format counts from a leading 1 where frexp's fraction is below 1, hence the
    // exponent less one. 48000 is 0.732421875 · 2^16, so the biased exponent is 15 + 16383 = 16398
    // (0x400e) and the mantissa starts with 0xbb80.
    const int biased = exponent - 1 + 16383;
    out[0] = static_cast<std::uint8_t> (biased >> 8);
    out[1] = static_cast<std::uint8_t> (biased);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<std::uint8_t> (mantissa >> (56 - 8 * i));
}
} // namespace

AiffEncoder::AiffEncoder (const AudioEncoding& e, const AudioMetadata& m, juce::OutputStream& stream)
    : PcmChunkEncoder (e, stream, true, false)
    , metadata (m)
{
}

juce::String AiffEncoder::checkSize (const AudioEncoding& encoding, juce::int64 metadataBytes)
{
    const auto size = formSize (encoding, metadataBytes);
    if (size <= maxFormSize)
        return {};
    return "AIFF holds at most 2 GiB and this render needs " +
           juce::String (static_cast<double> (size) / (1024.0 * 1024.0 * 1024.0), 2) +
           " GiB; write .wav (RF64) or .flac instead";
}

juce::String AiffEncoder::begin()
{
    const auto metadataBytes = metadata.chunkBytes();
    // checkCapacity() asks the same question without metadata, so a render just under the limit
    // can pass there and still be refused here, before the first byte.
    if (auto error = checkSize (encoding, metadataBytes); error.isNotEmpty())
        return error;

    const juce::int64 dataBytes = audioBytes();
    std::uint8_t rate[10];
    writeExtended (encoding.sampleRate, rate);

    bool ok = out.write ("FORM", 4) &&
              out.writeIntBigEndian (static_cast<int> (formSize (encoding, metadataBytes))) &&
              out.write (encoding.isFloat ? "AIFC" : "AIFF", 4);
    if (encoding.isFloat)
        ok = ok && out.write ("FVER", 4) && out.writeIntBigEndian (4) &&
             out.writeIntBigEndian (static_cast<int> (0xa2805140u));

    ok = ok && out.write ("COMM", 4) && out.writeIntBigEndian (commSize (encoding)) &&
         out.writeShortBigEndian (static_cast<short> (encoding.numChannels)) &&
         out.writeIntBigEndian (static_cast<int> (static_cast<std::uint32_t> (encoding.numFrames))) &&
         out.writeShortBigEndian (static_cast<short> (encoding.bits)) && out.write (rate, 10);
    if (encoding.isFloat)
    {
        const auto nameLength = static_cast<int> (sizeof (floatCompressionName) - 1);
        ok = ok && out.write ("fl32", 4) && out.writeByte (static_cast<char> (nameLength)) &&
             out.write (floatCompressionName, static_cast<size_t> (nameLength));
        if (((1 + nameLength) & 1) != 0)
            ok = ok && out.writeByte (0);
    }

    ok = ok && metadata.writeChunks (out, true);

    // The size covers the offset and block size fields, both zero here, and the audio, but not a
    // pad byte.
    ok = ok && out.write ("SSND", 4) && out.writeIntBigEndian (static_cast<int> (8 + dataBytes)) &&
         out.writeIntBigEndian (0) && out.writeIntBigEndian (0);
    return ok ? juce::String() : juce::String (writeFailed);
}
