// SPDX-License-Identifier: GPL-3.0-or-later
#include "WavEncoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
std::uint32_t readLittleEndian32 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 |
           static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

/** The metadata chunks the framework's WAV writer makes from its reader's values, taken from a header it
    writes into memory; the format, size and padding chunks are ours to write. */
juce::MemoryBlock makeMetadataChunks (const juce::StringPairArray& values, const AudioEncoding& encoding)
{
    juce::MemoryBlock header, chunks;
    if (values.size() == 0)
        return chunks;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (header, false), encoding.sampleRate,
                                 static_cast<unsigned int> (encoding.numChannels), 16, values, 0));
    }

    const auto* bytes = static_cast<const std::uint8_t*> (header.getData());
    const size_t size = header.getSize();
    for (size_t position = 12; position + 8 <= size;)
    {
        const juce::String id (reinterpret_cast<const char*> (bytes + position), 4);
        const size_t length = readLittleEndian32 (bytes + position + 4);
        const size_t next = juce::jmin (size, position + 8 + length + (length & 1));
        if (id != "fmt " && id != "data" && id != "JUNK" && id != "ds64" && id != "fact")
            chunks.append (bytes + position, next - position);
        position = next;
    }
    return chunks;
}
} // namespace

WavEncoder::WavEncoder (const AudioEncoding& e, const AudioMetadata& metadata, juce::OutputStream& stream,
                        juce::int64 limit)
    : PcmChunkEncoder (e, stream, false, true)
    , metadataChunks (makeMetadataChunks (metadata.values, e))
    , riffLimit (limit)
{
}

juce::String WavEncoder::begin()
{
    const juce::int64 dataBytes = audioBytes();
    const int blockAlign = encoding.numChannels * encoding.bits / 8;
    // Float is not plain PCM: its format chunk carries an (empty) extension size and a fact chunk follows.
    const int formatBytes = encoding.isFloat ? 18 : 16;
    const int factBytes = encoding.isFloat ? 8 + 4 : 0;
    juce::int64 riffSize = 4 + (8 + formatBytes) + factBytes +
                           static_cast<juce::int64> (metadataChunks.getSize()) + 8 + dataBytes +
                           (dataBytes & 1);
    rf64 = riffSize > riffLimit;
    if (rf64)
        riffSize += 8 + 28;

    bool ok = out.write (rf64 ? "RF64" : "RIFF", 4) &&
              out.writeInt (rf64 ? -1 : static_cast<int> (static_cast<std::uint32_t> (riffSize))) &&
              out.write ("WAVE", 4);
    if (rf64)
        ok = ok && out.write ("ds64", 4) && out.writeInt (28) && out.writeInt64 (riffSize) &&
             out.writeInt64 (dataBytes) && out.writeInt64 (encoding.numFrames) && out.writeInt (0);

    const auto rate = static_cast<std::uint32_t> (juce::roundToInt (encoding.sampleRate));
    ok = ok && out.write ("fmt ", 4) && out.writeInt (formatBytes) &&
         out.writeShort (encoding.isFloat ? 3 : 1) &&
         out.writeShort (static_cast<short> (encoding.numChannels)) &&
         out.writeInt (static_cast<int> (rate)) &&
         out.writeInt (static_cast<int> (rate * static_cast<std::uint32_t> (blockAlign))) &&
         out.writeShort (static_cast<short> (blockAlign)) &&
         out.writeShort (static_cast<short> (encoding.bits));
    if (encoding.isFloat)
        ok = ok && out.writeShort (0) && out.write ("fact", 4) && out.writeInt (4) &&
             out.writeInt (rf64 || encoding.numFrames > 0xffffffffLL
                               ? -1
                               : static_cast<int> (static_cast<std::uint32_t> (encoding.numFrames)));

    if (!metadataChunks.isEmpty())
        ok = ok && out.write (metadataChunks.getData(), metadataChunks.getSize());

    ok = ok && out.write ("data", 4) &&
         out.writeInt (rf64 ? -1 : static_cast<int> (static_cast<std::uint32_t> (dataBytes)));
    return ok ? juce::String() : juce::String (writeFailed);
}
