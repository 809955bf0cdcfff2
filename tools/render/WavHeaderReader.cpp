// SPDX-License-Identifier: GPL-3.0-or-later
#include "WavHeaderReader.h"

#include <cstring>
#include <utility>
#include <vector>

WavHeaderReader::WavHeaderReader (HeaderContext& c, Variant kind)
    : context (c)
    , walker (c.in, 12, kind == Variant::rifx)
    , variant (kind)
    , rf64 (kind == Variant::rf64)
{
}

void WavHeaderReader::read()
{
    auto& h = context.header;
    auto& in = context.in;
    const bool wholeFile = context.wholeFile;

    std::uint8_t head[12];
    if (!in.get (0, head, 12))
        return context.readFailed();
    const auto riffSize = walker.read32 (head + 4);
    // An RF64's size is in its ds64 chunk, and a placeholder says nothing: the file ends the RIFF.
    const bool riffSized = !rf64 && riffSize >= 4 && riffSize != 0xffffffffu;
    const auto riffEnd = 8 + juce::int64 (riffSize);
    const auto fileSize = in.size();
    juce::int64 ds64DataBytes = -1;
    bool ds64Unusable = false;
    bool haveFormat = false;
    bool droppedBigEndianMetadata = false;
    juce::String lostChunk;
    h.bigEndian = variant == Variant::rifx;

    for (;;)
    {
        ChunkWalker::Chunk chunk;
        const auto step = walker.peek (chunk);
        if (step == ChunkWalker::Step::endOfBytes)
        {
            if (!wholeFile)
                return context.needMore();
            break;
        }
        if (step == ChunkWalker::Step::readFailed)
            return context.readFailed();
        const auto& id = chunk.id;
        const auto size = chunk.size;
        const auto body = chunk.body;

        // Two data chunks: either could be the audio (readers differ on which they play). One past the
        // RIFF's end is in bytes appended to the file, not a second audio chunk.
        if (id == "data" && h.dataStart >= 0 && (!riffSized || chunk.body - 8 < riffEnd))
            return context.refuse ("ambiguous WAV: it has two data chunks");
        if (id == "data" && h.dataStart < 0)
        {
            if (!haveFormat)
                return context.refuse ("damaged WAV: its audio comes before its format chunk");
            h.dataStart = body;
            juce::int64 declared = size;
            bool streamed = false;
            if (rf64)
            {
                // A ds64 size that no file can hold beside the data chunk's placeholder: both unknown, as a
                // writer that streamed leaves them. Beside a size in the data chunk, neither is to be trusted
                // (readers differ on which they take).
                if (ds64Unusable && size != 0xffffffff)
                    return context.refuse ("damaged RF64: its ds64 chunk gives its audio a size that no file "
                                           "can hold, and its data chunk another");
                declared = ds64DataBytes >= 0 ? ds64DataBytes : (size != 0xffffffff ? size : -1);
                streamed = declared < 0;
            }
            else
            {
                // Writers that stream to a pipe cannot go back to fill in the size: they leave
                // 0xFFFFFFFF (most), 0x7FFFF000 (sox) or 0 in both sizes. With fewer bytes in the file
                // than that, the end of the file ends the data.
                const bool zeroes = size == 0 && (riffSize == 0 || riffSize == 0xffffffffu);
                const bool placeholder = size == 0xffffffff || size == 0x7ffff000 || zeroes;
                streamed = placeholder && (!wholeFile || (zeroes ? fileSize > body : body + size > fileSize));
            }
            h.dataBytes = streamed ? -1 : declared;
            if (!wholeFile)
            {
                h.promisedBytes = streamed ? -1 : body + declared + (declared & 1);
                return context.complete();
            }
            if (streamed)
            {
                // What follows the audio is not audio: a chunk written after it (an RF64's late ds64, say)
                // ends the data where it begins.
                const auto trailing = findTrailingChunks (body);
                if (trailing < 0)
                    break;
                h.dataBytes = trailing - body;
                walker.moveTo (trailing);
                continue;
            }
            const auto next = body + declared + (declared & 1);
            // Bytes past the RIFF's own size are not part of it.
            if (next >= fileSize || (riffSized && next >= riffEnd))
                break;
            walker.moveTo (next);
            continue;
        }

        if (!walker.fits (chunk))
        {
            if (!wholeFile)
                return context.needMore();
            lostChunk = context.overrun (id, size, body);
            break;
        }

        if (id == "fmt ")
        {
            // Two formats: either could be the audio's, and reading it with the wrong one is noise.
            if (haveFormat)
                return context.refuse ("ambiguous WAV: it has two format chunks");
            haveFormat = true;
            if (!readFormat (body, size))
                return;
        }
        else if (id == "ds64" && rf64)
        {
            // Too short to hold the sizes that the data chunk's placeholder stands for: readers differ on
            // what they take from it.
            if (size < 24)
                return context.refuse ("damaged RF64: its ds64 chunk holds " + juce::String (size) +
                                       " bytes, too few for the sizes of the file and its audio");
            std::uint8_t sizes[24];
            if (!in.get (body, sizes, 24))
                return context.readFailed();
            const auto value = walker.read64 (sizes + 8);
            ds64DataBytes = value < (std::uint64_t (1) << 62) ? static_cast<juce::int64> (value) : -1;
            ds64Unusable = ds64DataBytes < 0;
        }
        else if (wholeFile && size >= 4)
        {
            std::uint8_t type[4];
            if (!in.get (body, type, 4))
                return context.readFailed();
            if (isKept (id, type))
            {
                // Its numbers are big-endian; copied into a little-endian output they would be wrong.
                if (variant != Variant::rifx)
                {
                    context.keep (id, body, size, checkChunk);
                    auto& chunks = h.metadata.chunks;
                    if (id == "bext" && !chunks.empty() && chunks.back().id == "bext" &&
                        markLoudnessNotComputed (chunks.back()))
                        context.warnMetadata ("the loudness in the \"bext\" chunk described the input; the "
                                              "output's is marked as not computed");
                }
                else if (!std::exchange (droppedBigEndianMetadata, true))
                    context.warnMetadata ("the metadata of a big-endian (RIFX) file is not copied");
            }
        }
        walker.skip (chunk);
    }

    if (h.dataStart < 0)
    {
        if (lostChunk.isNotEmpty())
            return context.refuse ("damaged WAV header: the " + lostChunk +
                                   ", more than the file holds, and no audio follows it");
        return context.refuse (haveFormat ? "no audio in this WAV (it has no data chunk)"
                                          : HeaderContext::notAudio);
    }
    if (h.dataBytes >= 0 && h.containerBytes > 0 && h.numChannels > 0)
        h.declaredFrames = h.dataBytes / (juce::int64 (h.numChannels) * h.containerBytes);
    context.complete();
}

juce::int64 WavHeaderReader::findTrailingChunks (juce::int64 dataStart)
{
    auto& in = context.in;
    const auto from = juce::jmax (dataStart, in.size() - trailingChunkSearch);
    const auto n = in.size() - from;
    if (n < 8)
        return -1;
    std::vector<std::uint8_t> tail (static_cast<size_t> (n));
    if (!in.get (from, tail.data(), n))
        return -1;

    const auto isId = [] (const std::uint8_t* p)
    {
        for (int i = 0; i < 4; ++i)
            if (p[i] < (i == 0 ? 0x21 : 0x20) || p[i] > 0x7e)
                return false;
        return true;
    };
    // From the end backwards, so each position is decided in one step: a chunk there either ends the
    // file (its pad byte may be missing) or ends where another such chunk begins.
    std::vector<bool> chains (static_cast<size_t> (n) + 1, false);
    juce::int64 earliest = -1;
    for (auto i = n - 8; i >= 0; --i)
    {
        const auto* p = tail.data() + i;
        if (!isId (p))
            continue;
        const auto size = static_cast<juce::int64> (walker.read32 (p + 4));
        const auto end = i + 8 + size + (size & 1);
        if (end == n || end - (size & 1) == n || (end < n && chains[static_cast<size_t> (end)]))
        {
            chains[static_cast<size_t> (i)] = true;
            earliest = i;
        }
    }
    return earliest < 0 ? -1 : from + earliest;
}

bool WavHeaderReader::readFormat (juce::int64 body, juce::int64 size)
{
    auto& h = context.header;
    if (size < 16)
    {
        context.refuse ("damaged WAV: its format chunk has only " + juce::String (size) + " bytes");
        return false;
    }
    std::uint8_t f[40] = {};
    if (!context.in.get (body, f, juce::jmin<juce::int64> (size, 40)))
    {
        context.readFailed();
        return false;
    }
    const auto tag = walker.read16 (f);
    h.numChannels = static_cast<int> (walker.read16 (f + 2));
    h.sampleRate = static_cast<double> (walker.read32 (f + 4));
    const auto blockAlign = static_cast<int> (walker.read16 (f + 12));
    h.bits = static_cast<int> (walker.read16 (f + 14));
    int validBits = h.bits;

    static const std::uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    static const std::uint8_t ieeeFloat[16] = {3,    0, 0, 0,    0, 0,    0x10, 0,
                                               0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    static const std::uint8_t ambisonic[16] = {1,    0,    0,    0,    0x21, 0x07, 0xd3, 0x11,
                                               0x86, 0x44, 0xc8, 0xc1, 0xca, 0,    0,    0};
    if (tag == 1)
        h.isFloat = false;
    else if (tag == 3)
        h.isFloat = true;
    else if (tag == 0xfffe && size >= 40)
    {
        // The extensible format's bits are the container's; its valid bits (0: all of them) the sample's.
        if (const auto valid = static_cast<int> (walker.read16 (f + 18)); valid != 0)
            validBits = valid;
        if (std::memcmp (f + 24, ieeeFloat, 16) == 0)
            h.isFloat = true;
        else if (std::memcmp (f + 24, pcm, 16) != 0 && std::memcmp (f + 24, ambisonic, 16) != 0)
            context.setUnsupported ("WAV with an unknown sample format is not supported");
    }
    else if (tag == 0xfffe)
        context.setUnsupported ("damaged WAV: its extensible format chunk has only " + juce::String (size) +
                                " bytes");
    else
        context.setUnsupported ("WAV audio in format 0x" +
                                juce::String::toHexString (static_cast<int> (tag)).paddedLeft ('0', 4) +
                                " (compressed) is not supported");
    if (context.isUnsupported() || h.numChannels < 1 || h.numChannels > 2)
        return true; // refused later for its format or its channels, which says more than its block align

    // Each sample takes block align / channels bytes, its top bits the sample. 0 says nothing: packed.
    const int sampleBytes = (h.bits + 7) / 8;
    const auto damaged = [&] (const juce::String& why)
    {
        context.refuse ("damaged WAV: " + why);
        return false;
    };
    if (blockAlign == 0)
        h.containerBytes = sampleBytes;
    else if (blockAlign % h.numChannels != 0 || blockAlign / h.numChannels < sampleBytes)
        return damaged ("its block align of " + juce::String (blockAlign) +
                        (blockAlign == 1 ? " byte" : " bytes") + " does not hold " +
                        (h.numChannels == 1 ? juce::String ("a sample") : "2 samples") + " of " +
                        juce::String (h.bits) + " bits");
    else
        h.containerBytes = blockAlign / h.numChannels;
    if (validBits > h.bits)
        return damaged ("it claims " + juce::String (validBits) + " valid bits in " + juce::String (h.bits) +
                        "-bit samples");
    h.bits = validBits;
    h.unsignedBytes = !h.isFloat && h.containerBytes == 1;
    return true;
}

juce::String WavHeaderReader::checkChunk (const std::string& id, const std::uint8_t* p, juce::int64 n)
{
    // Counts are checked against the chunk's own size before anything is believed.
    const auto le32 = [] (const std::uint8_t* q)
    { return static_cast<juce::int64> (juce::ByteOrder::littleEndianInt (q)); };
    if (id == "LIST")
    {
        for (juce::int64 position = 4; position < n;)
        {
            if (position + 8 > n)
                return "its last entry is cut short";
            const auto size = le32 (p + position + 4);
            if (size > n - position - 8)
                return "an entry claims " + juce::String (size) + " bytes in a list of " + juce::String (n);
            position += 8 + size + (size & 1);
        }
        return {};
    }
    if (id == "cue ")
    {
        const auto count = le32 (p);
        if (count > (n - 4) / 24)
            return "it claims " + juce::String (count) + " cue points in " + juce::String (n) + " bytes";
        return {};
    }
    if (id == "smpl")
    {
        if (n < 36)
            return "it has " + juce::String (n) + " bytes, fewer than the 36 of its fixed part";
        const auto loops = le32 (p + 28);
        if (loops > (n - 36) / 24)
            return "it claims " + juce::String (loops) + " loops in " + juce::String (n) + " bytes";
        return {};
    }
    if (id == "bext" && n < 602)
        return "it has " + juce::String (n) + " bytes, fewer than the 602 of its fixed part";
    if (id == "inst" && n < 7)
        return "it has " + juce::String (n) + " bytes, fewer than 7";
    if (id == "acid" && n < 24)
        return "it has " + juce::String (n) + " bytes, fewer than 24";
    return {};
}

bool WavHeaderReader::isKept (const std::string& id, const std::uint8_t* listType)
{
    if (id == "LIST")
        return std::memcmp (listType, "INFO", 4) == 0 || std::memcmp (listType, "adtl", 4) == 0;
    for (const char* kept :
         {"bext", "iXML", "axml", "_PMX", "cue ", "smpl", "inst", "acid", "cart", "id3 ", "ID3 ", "umid"})
        if (id == kept)
            return true;
    return false;
}

bool WavHeaderReader::markLoudnessNotComputed (MetadataChunk& bext) noexcept
{
    // EBU Tech 3285: the version at byte 346, then the UMID, then from byte 412 five 16-bit loudness
    // values (integrated loudness, loudness range, true peak, momentary and short-term maximum).
    constexpr size_t versionAt = 346, loudnessAt = 412, loudnessFields = 5;
    if (bext.body.getSize() < loudnessAt + 2 * loudnessFields)
        return false;
    auto* bytes = static_cast<std::uint8_t*> (bext.body.getData());
    if (bytes[versionAt] + 256 * bytes[versionAt + 1] < 2)
        return false;
    bool marked = false;
    for (size_t i = 0; i < loudnessFields; ++i)
    {
        auto* field = bytes + loudnessAt + 2 * i;
        marked = marked || field[0] != 0xff || field[1] != 0x7f;
        field[0] = 0xff;
        field[1] = 0x7f;
    }
    return marked;
}
