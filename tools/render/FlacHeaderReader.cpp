// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlacHeaderReader.h"

#include <cstring>

// Walks the start of a FLAC stream in one pass: an optional ID3v2 tag, the marker, then the chain
// of metadata blocks. What it finds goes into the header of the shared context, and a running
// position carries the walk from block to block. read() ends by refusing, asking for more bytes or
// completing, so a caller looks at the status afterwards. Damage to the block chain refuses the
// input, while damage inside the comments only adds a warning.
FlacHeaderReader::FlacHeaderReader (HeaderContext& c)
    : context (c)
{
}

void FlacHeaderReader::read()
{
    auto& h = context.header;
    auto& in = context.in;
    const bool wholeFile = context.wholeFile;
    const auto fileSize = in.size();
    juce::int64 position = 0;
    std::uint8_t id3[10];
    const bool haveTagHeader = in.get (0, id3, 10);
    // A stream that has not yet delivered a whole tag header may still turn out to hold one.
    if (!haveTagHeader && !wholeFile)
        return context.needMore();
    if (haveTagHeader && std::memcmp (id3, "ID3", 3) == 0)
    {
        // An ID3v2 tag before the stream: its size is "synchsafe", 7 bits a byte; an ID3v2.4 tag may have a
        // footer, which libFLAC's own skip does not know (FlacDecoder starts at streamStart instead).
        const auto tagSize = static_cast<juce::int64> ((id3[6] & 0x7f) << 21 | (id3[7] & 0x7f) << 14 |
                                                       (id3[8] & 0x7f) << 7 | (id3[9] & 0x7f));
        // The size leaves out the tag's own 10-byte header and any footer. Size bytes 00 00 02 01
        // give 257, so the stream starts at 267, or at 277 with a footer.
        position = 10 + tagSize + ((id3[5] & 0x10) != 0 ? 10 : 0);
    }
    std::uint8_t magic[4];
    if (!in.get (position, magic, 4))
        return wholeFile ? context.refuse (HeaderContext::notAudio) : context.needMore();
    if (std::memcmp (magic, "fLaC", 4) != 0)
        return context.refuse (HeaderContext::notAudio);
    // This is the position of the marker itself, not of the first metadata block.
    h.streamStart = position;
    position += 4;

    h.bigEndian = true;
    // The floor of 16 also keeps the division by minBlockSize below from dividing by zero.
    juce::int64 minBlockSize = 16;
    for (bool first = true;; first = false)
    {
        std::uint8_t block[4];
        if (!in.get (position, block, 4))
            return wholeFile ? context.refuse ("damaged FLAC: its metadata is cut short")
                             : context.needMore();
        const bool last = (block[0] & 0x80) != 0;
        const int type = block[0] & 0x7f;
        // Header bytes 84 00 01 00 read as the last block, type 4, with a body of 256 bytes.
        const auto length = static_cast<juce::int64> (block[1] << 16 | block[2] << 8 | block[3]);
        const auto body = position + 4;
        if (body + length > fileSize)
        {
            if (!wholeFile)
                return context.needMore();
            return context.refuse ("damaged FLAC header: a metadata block claims " + juce::String (length) +
                                   " bytes, more than the file holds");
        }
        if (first)
        {
            std::uint8_t info[34];
            if (type != 0 || length < 34 || !in.get (body, info, 34))
                return context.refuse ("damaged FLAC: it does not start with its stream information");
            minBlockSize = juce::jmax<juce::int64> (16, juce::ByteOrder::bigEndianShort (info));
            // The fields straddle bytes. With 0A C4 42 F0 in bytes 10 to 13, the rate is 0xAC44 =
            // 44100, the channels are 1 + 1 = 2 and the bits are 15 + 1 = 16.
            h.sampleRate = static_cast<double> (info[10] << 12 | info[11] << 4 | info[12] >> 4);
            h.numChannels = ((info[12] >> 1) & 7) + 1;
            h.bits = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
            const auto total =
                static_cast<juce::int64> (info[13] & 0x0f) << 32 | juce::ByteOrder::bigEndianInt (info + 14);
            // A total of zero means the length is not known; -1 keeps that apart from a real
            // count.
            h.declaredFrames = total > 0 ? total : -1;
        }
        else if (type == 4 && wholeFile)
            readVorbisComments (body, length);
        else if (type == 127)
            return context.refuse ("damaged FLAC: an invalid metadata block");
        // Blocks of other types are stepped over by length, as are the comments when only the
        // start of a stream is at hand.
        position = body + length;
        if (last)
            break;
    }
    h.dataStart = position;

    if (h.declaredFrames > 0)
    {
        // The most a FLAC stream can take: every sample stored verbatim (one more bit for a side
        // channel), plus each frame's header, subframe headers and checksum.
        const auto frames = h.declaredFrames / minBlockSize + 1;
        // For 44100 stereo 16-bit frames in blocks of 4096 this adds 187425 bytes of samples and
        // 11 * 36 = 396 of overhead to the position. Using the smallest block size gives the most
        // frames, which keeps the sum an upper bound.
        h.promisedBytes = position + (h.declaredFrames * h.numChannels * (h.bits + 1) + 7) / 8 +
                          frames * (32 + 2 * juce::int64 (h.numChannels));
    }
    context.complete();
}

void FlacHeaderReader::readVorbisComments (juce::int64 body, juce::int64 length)
{
    // Checked before the block is allocated, so a huge claimed length costs no memory.
    if (!context.fitsMetadataBudget (length))
        return context.warnMetadata ("the FLAC comments (" + juce::String (length) +
                                     " bytes) are too large to keep; they are not copied");
    juce::MemoryBlock block (static_cast<size_t> (length));
    if (!context.in.get (body, block.getData(), length))
        return;
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    auto damaged = [this] (const juce::String& why)
    { context.warnMetadata ("dropped the damaged FLAC comments: " + why); };
    const auto le32 = [] (const std::uint8_t* q)
    { return static_cast<juce::int64> (juce::ByteOrder::littleEndianInt (q)); };

    // Lengths and the count are little-endian, each checked against what is left of the block.
    juce::int64 position = 0;
    // Eight bytes hold the vendor length and the count, the least a block can have; the
    // subtraction below relies on it.
    if (length < 8)
        return damaged ("the block is too short");
    const auto vendor = le32 (p);
    if (vendor > length - 8)
        return damaged ("the vendor string claims " + juce::String (vendor) + " bytes");
    position = 4 + vendor;
    const auto count = le32 (p + position);
    position += 4;
    // Each comment needs at least its 4-byte length. In a block of 40 bytes with a vendor string
    // of 12, position is 20 and at most 5 comments fit.
    if (count > (length - position) / 4)
        return damaged ("they claim " + juce::String (count) + " comments in " + juce::String (length) +
                        " bytes");
    std::vector<std::string> comments;
    for (juce::int64 i = 0; i < count; ++i)
    {
        if (position + 4 > length)
            return damaged ("they are cut short");
        const auto size = le32 (p + position);
        position += 4;
        if (size > length - position)
            return damaged ("a comment claims " + juce::String (size) + " bytes");
        comments.emplace_back (reinterpret_cast<const char*> (p + position), static_cast<size_t> (size));
        position += size;
    }
    // Reached only when every comment was read, so a damaged block leaves the header's comments as
    // they were.
    context.countKeptBytes (length);
    context.header.metadata.comments = comments;
}
