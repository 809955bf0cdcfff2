// SPDX-License-Identifier: GPL-3.0-or-later
#include "WavEncoder.h"

// Writes a WAV header to the stream, up to where the samples start. begin() works out the sizes
// before its first write, because the choice between RIFF and RF64 changes the opening tag and
// later size fields. The writes run in file order, chained through ok, so the first failure skips
// the rest and returns writeFailed.
WavEncoder::WavEncoder (const AudioEncoding& e, const AudioMetadata& m, juce::OutputStream& stream,
                        juce::int64 limit)
    : PcmChunkEncoder (e, stream, false, true)
    , metadata (m)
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
    // Counts everything after the first 8 bytes, so chunkBytes() must match what writeChunks()
    // writes. 100 frames of 16-bit stereo without metadata give 4 + 24 + 0 + 0 + 8 + 400 = 436.
    juce::int64 riffSize =
        4 + (8 + formatBytes) + factBytes + metadata.chunkBytes() + 8 + dataBytes + (dataBytes & 1);
    rf64 = riffSize > riffLimit;
    if (rf64)
        riffSize += 8 + 28;

    bool ok = out.write (rf64 ? "RF64" : "RIFF", 4) &&
              out.writeInt (rf64 ? -1 : static_cast<int> (static_cast<std::uint32_t> (riffSize))) &&
              out.write ("WAVE", 4);
    // The 28 bytes are three 64-bit values and a 32-bit zero.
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

    ok = ok && metadata.writeChunks (out, false);

    // Leaves out the pad byte of odd-length audio, which riffSize includes.
    ok = ok && out.write ("data", 4) &&
         out.writeInt (rf64 ? -1 : static_cast<int> (static_cast<std::uint32_t> (dataBytes)));
    return ok ? juce::String() : juce::String (writeFailed);
}
