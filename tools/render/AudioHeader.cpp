// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHeader.h"

#include "BytePath.h"
#include "InputBytes.h"

#include <cmath>
#include <cstring>

namespace
{
std::uint32_t le16 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8;
}
std::uint32_t le32 (const std::uint8_t* p)
{
    return le16 (p) | le16 (p + 2) << 16;
}
std::uint64_t le64 (const std::uint8_t* p)
{
    return static_cast<std::uint64_t> (le32 (p)) | static_cast<std::uint64_t> (le32 (p + 4)) << 32;
}
std::uint32_t be16 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) << 8 | static_cast<std::uint32_t> (p[1]);
}
std::uint32_t be32 (const std::uint8_t* p)
{
    return be16 (p) << 16 | be16 (p + 2);
}

constexpr const char* notAudio = "not a readable audio file (WAV, AIFF, FLAC or Ogg Vorbis expected)";

juce::String quotedId (const std::string& id)
{
    return "\"" + BytePath::display (id) + "\"";
}

/** The sample rate of an AIFF COMM chunk: an 80-bit IEEE extended number. 0 when it is not a positive,
    finite number. */
double extendedToDouble (const std::uint8_t* p)
{
    if ((p[0] & 0x80) != 0)
        return 0.0;
    const int exponent = static_cast<int> ((p[0] & 0x7fu) << 8 | p[1]);
    const auto mantissa = static_cast<std::uint64_t> (be32 (p + 2)) << 32 | be32 (p + 6);
    const double value = std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
    return std::isfinite (value) ? value : 0.0;
}

/** Reads the file through a 64 KiB window, so that walking many small chunks costs few system calls. */
class Window
{
public:
    explicit Window (InputBytes& source)
        : bytes (source)
        , cache (static_cast<size_t> (cacheSize))
    {
    }

    juce::int64 size() const noexcept { return bytes.size(); }

    /** Copies n bytes at position; false when they are not all in the file or the read fails. */
    bool get (juce::int64 position, void* destination, juce::int64 n)
    {
        if (position < 0 || n < 0 || position + n > bytes.size())
            return false;
        if (n == 0)
            return true; // destination may be the null data of an empty chunk
        if (n > cacheSize)
        {
            const auto got = bytes.read (position, destination, n);
            failed = failed || got < 0;
            return got == n;
        }
        if (position < cacheStart || position + n > cacheStart + cacheLength)
        {
            const auto got =
                bytes.read (position, cache.data(), juce::jmin (cacheSize, bytes.size() - position));
            failed = failed || got < 0;
            cacheStart = position;
            cacheLength = juce::jmax<juce::int64> (0, got);
            if (n > cacheLength)
                return false;
        }
        std::memcpy (destination, cache.data() + (position - cacheStart), static_cast<size_t> (n));
        return true;
    }

    bool failed = false;
    InputBytes& bytes;

private:
    static constexpr juce::int64 cacheSize = 1 << 16;
    std::vector<std::uint8_t> cache;
    juce::int64 cacheStart = 0, cacheLength = 0;
};

/** Why a WAV metadata chunk's contents cannot be what they claim, or "". Counts are checked against the
    chunk's own size before anything is believed. */
juce::String checkWavChunk (const std::string& id, const std::uint8_t* p, juce::int64 n)
{
    if (id == "LIST")
    {
        for (juce::int64 position = 4; position < n;)
        {
            if (position + 8 > n)
                return "its last entry is cut short";
            const auto size = static_cast<juce::int64> (le32 (p + position + 4));
            if (size > n - position - 8)
                return "an entry claims " + juce::String (size) + " bytes in a list of " + juce::String (n);
            position += 8 + size + (size & 1);
        }
        return {};
    }
    if (id == "cue ")
    {
        const auto count = static_cast<juce::int64> (le32 (p));
        if (count > (n - 4) / 24)
            return "it claims " + juce::String (count) + " cue points in " + juce::String (n) + " bytes";
        return {};
    }
    if (id == "smpl")
    {
        if (n < 36)
            return "it has " + juce::String (n) + " bytes, fewer than the 36 of its fixed part";
        const auto loops = static_cast<juce::int64> (le32 (p + 28));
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

juce::String checkAiffChunk (const std::string& id, const std::uint8_t* p, juce::int64 n)
{
    if (id == "MARK" || id == "COMT")
    {
        if (n < 2)
            return "it has no count";
        const bool markers = id == "MARK";
        const auto count = static_cast<juce::int64> (be16 (p));
        juce::int64 position = 2;
        for (juce::int64 i = 0; i < count; ++i)
        {
            // MARK: id, position, Pascal string padded to an even length. COMT: time, marker, length, text.
            const juce::int64 fixed = markers ? 7 : 8;
            if (position + fixed > n)
                return "it claims " + juce::String (count) + (markers ? " markers" : " comments") + " in " +
                       juce::String (n) + " bytes";
            const auto text = markers ? static_cast<juce::int64> (p[position + 6])
                                      : static_cast<juce::int64> (be16 (p + position + 6));
            const auto padded = markers ? ((1 + text) & 1) : (text & 1);
            if (position + fixed + text > n)
                return "it claims " + juce::String (count) + (markers ? " markers" : " comments") + " in " +
                       juce::String (n) + " bytes";
            position += fixed + text + padded;
        }
        return {};
    }
    if (id == "INST" && n < 20)
        return "it has " + juce::String (n) + " bytes, fewer than 20";
    return {};
}

bool keptInWav (const std::string& id, const std::uint8_t* listType)
{
    if (id == "LIST")
        return std::memcmp (listType, "INFO", 4) == 0 || std::memcmp (listType, "adtl", 4) == 0;
    for (const char* kept :
         {"bext", "iXML", "axml", "_PMX", "cue ", "smpl", "inst", "acid", "cart", "id3 ", "ID3 ", "umid"})
        if (id == kept)
            return true;
    return false;
}

bool keptInAiff (const std::string& id)
{
    for (const char* kept : {"NAME", "AUTH", "(c) ", "ANNO", "COMT", "MARK", "INST", "ID3 "})
        if (id == kept)
            return true;
    return false;
}
} // namespace

struct HeaderParser
{
    HeaderParser (AudioHeader& result, InputBytes& bytes, bool whole)
        : h (result)
        , in (bytes)
        , wholeFile (whole)
    {
    }

    AudioHeader& h;
    Window in;
    bool wholeFile;
    int metadataWarnings = 0;
    juce::int64 keptBytes = 0;

    void refuse (const juce::String& why)
    {
        h.status = AudioHeader::Status::refused;
        h.error = why;
    }
    void needMore() { h.status = AudioHeader::Status::needMoreBytes; }
    void complete()
    {
        if (metadataWarnings > AudioHeader::maxMetadataWarnings)
            h.warnings.add (juce::String (metadataWarnings - AudioHeader::maxMetadataWarnings) +
                            " more metadata chunks dropped");
        h.status = AudioHeader::Status::complete;
    }
    void readFailed()
    {
        refuse (in.bytes.getError().isNotEmpty() ? in.bytes.getError() : juce::String (notAudio));
    }

    void warnMetadata (const juce::String& text)
    {
        if (++metadataWarnings <= AudioHeader::maxMetadataWarnings)
            h.warnings.add (text);
    }

    /** Reads, checks and keeps one metadata chunk whose body lies within the file. */
    template <typename Check>
    void keep (const std::string& id, juce::int64 body, juce::int64 size, Check check)
    {
        if (h.metadata.chunks.size() >= AudioHeader::maxMetadataChunks)
        {
            warnMetadata ("more than " + juce::String (AudioHeader::maxMetadataChunks) +
                          " metadata chunks; the " + quotedId (id) + " chunk is not copied");
            return;
        }
        if (size > AudioHeader::maxMetadataChunkBytes || keptBytes + size > AudioHeader::maxMetadataBytes)
        {
            warnMetadata ("the " + quotedId (id) + " metadata chunk (" + juce::String (size) +
                          " bytes) is too large to keep; it is not copied");
            return;
        }
        MetadataChunk chunk;
        chunk.id = id;
        chunk.body.setSize (static_cast<size_t> (size));
        if (!in.get (body, chunk.body.getData(), size))
            return;
        if (const auto damage = check (id, static_cast<const std::uint8_t*> (chunk.body.getData()), size);
            damage.isNotEmpty())
        {
            warnMetadata ("dropped the damaged " + quotedId (id) + " metadata chunk: " + damage);
            return;
        }
        keptBytes += size;
        h.metadata.chunks.push_back (std::move (chunk));
    }

    void overrun (const std::string& id, juce::int64 size, juce::int64 body)
    {
        warnMetadata ("dropped the damaged " + quotedId (id) + " chunk: it claims " + juce::String (size) +
                      " bytes and the file holds " +
                      juce::String (juce::jmax<juce::int64> (0, in.size() - body)) + " after its header");
    }

    //==============================================================================
    void parseWav (bool rf64)
    {
        std::uint8_t head[12];
        if (!in.get (0, head, 12))
            return readFailed();
        const auto riffSize = le32 (head + 4);
        const auto fileSize = in.size();
        juce::int64 ds64DataBytes = -1;
        bool haveFormat = false;
        juce::String lostChunk;

        for (juce::int64 position = 12;;)
        {
            if (position + 8 > fileSize)
            {
                if (!wholeFile)
                    return needMore();
                break;
            }
            std::uint8_t chunk[8];
            if (!in.get (position, chunk, 8))
                return readFailed();
            const std::string id (reinterpret_cast<const char*> (chunk), 4);
            const auto size = static_cast<juce::int64> (le32 (chunk + 4));
            const auto body = position + 8;

            // The first audio chunk is the audio; any later one is ignored like an unknown chunk.
            if (id == "data" && h.dataStart < 0)
            {
                if (!haveFormat)
                    return refuse ("damaged WAV: its audio comes before its format chunk");
                h.dataStart = body;
                juce::int64 declared = size;
                bool streamed = false;
                if (rf64)
                {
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
                    streamed =
                        placeholder && (!wholeFile || (zeroes ? fileSize > body : body + size > fileSize));
                }
                h.dataBytes = streamed ? -1 : declared;
                if (!wholeFile)
                {
                    h.promisedBytes = streamed ? -1 : body + declared + (declared & 1);
                    return complete();
                }
                if (streamed)
                    break;
                const auto next = body + declared + (declared & 1);
                // Bytes past the RIFF's own size are not part of it.
                if (next >= fileSize ||
                    (!rf64 && riffSize >= 4 && riffSize != 0xffffffffu && next >= 8 + juce::int64 (riffSize)))
                    break;
                position = next;
                continue;
            }

            if (body + size > fileSize)
            {
                if (!wholeFile)
                    return needMore();
                lostChunk = quotedId (id) + " chunk claims " + juce::String (size) + " bytes";
                overrun (id, size, body);
                break;
            }

            if (id == "fmt ")
            {
                if (!haveFormat)
                {
                    haveFormat = true;
                    if (!parseWavFormat (body, size))
                        return;
                }
            }
            else if (id == "ds64" && rf64 && size >= 24)
            {
                std::uint8_t sizes[24];
                if (!in.get (body, sizes, 24))
                    return readFailed();
                const auto value = le64 (sizes + 8);
                ds64DataBytes = value < (std::uint64_t (1) << 62) ? static_cast<juce::int64> (value) : -1;
            }
            else if (wholeFile && size >= 4)
            {
                std::uint8_t type[4];
                if (!in.get (body, type, 4))
                    return readFailed();
                if (keptInWav (id, type))
                    keep (id, body, size, checkWavChunk);
            }
            position = body + size + (size & 1);
        }

        if (h.dataStart < 0)
        {
            if (lostChunk.isNotEmpty())
                return refuse ("damaged WAV header: the " + lostChunk +
                               ", more than the file holds, and no audio follows it");
            return refuse (haveFormat ? "no audio in this WAV (it has no data chunk)" : notAudio);
        }
        if (h.dataBytes >= 0 && h.bits > 0 && h.numChannels > 0)
            h.declaredFrames = h.dataBytes / (juce::int64 (h.numChannels) * ((h.bits + 7) / 8));
        complete();
    }

    /** False (and refused) when the format chunk is too short to be one. */
    bool parseWavFormat (juce::int64 body, juce::int64 size)
    {
        if (size < 16)
        {
            refuse ("damaged WAV: its format chunk has only " + juce::String (size) + " bytes");
            return false;
        }
        std::uint8_t f[40] = {};
        if (!in.get (body, f, juce::jmin<juce::int64> (size, 40)))
        {
            readFailed();
            return false;
        }
        const auto tag = le16 (f);
        h.numChannels = static_cast<int> (le16 (f + 2));
        h.sampleRate = static_cast<double> (le32 (f + 4));
        h.bits = static_cast<int> (le16 (f + 14));

        static const std::uint8_t pcm[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                             0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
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
            if (std::memcmp (f + 24, ieeeFloat, 16) == 0)
                h.isFloat = true;
            else if (std::memcmp (f + 24, pcm, 16) != 0 && std::memcmp (f + 24, ambisonic, 16) != 0)
                h.unsupported = "WAV with an unknown sample format is not supported";
        }
        else if (tag == 0xfffe)
            h.unsupported =
                "damaged WAV: its extensible format chunk has only " + juce::String (size) + " bytes";
        else
            h.unsupported = "WAV audio in format 0x" +
                            juce::String::toHexString (static_cast<int> (tag)).paddedLeft ('0', 4) +
                            " (compressed) is not supported";
        h.unsignedBytes = !h.isFloat && h.bits == 8;
        return true;
    }

    //==============================================================================
    void parseAiff (bool aifc)
    {
        const auto fileSize = in.size();
        bool haveComm = false;
        juce::String lostChunk;

        for (juce::int64 position = 12;;)
        {
            if (position + 8 > fileSize)
            {
                if (!wholeFile)
                    return needMore();
                break;
            }
            std::uint8_t chunk[8];
            if (!in.get (position, chunk, 8))
                return readFailed();
            const std::string id (reinterpret_cast<const char*> (chunk), 4);
            const auto size = static_cast<juce::int64> (be32 (chunk + 4));
            const auto body = position + 8;

            if (id == "SSND" && h.dataStart < 0)
            {
                std::uint8_t offsets[8];
                if (size < 8 || !in.get (body, offsets, 8))
                {
                    if (!wholeFile && size >= 8)
                        return needMore();
                    return refuse ("damaged AIFF: its sound data chunk is cut short");
                }
                const auto offset = static_cast<juce::int64> (be32 (offsets));
                h.dataStart = body + 8 + offset;
                h.dataBytes = juce::jmax<juce::int64> (0, size - 8 - offset);
                // The common chunk may follow the sound data (the order is free): a stream is read on
                // until it comes, as a file is.
                if (!wholeFile && haveComm)
                {
                    h.promisedBytes = body + size + (size & 1);
                    return complete();
                }
                if (wholeFile && body + size + (size & 1) >= fileSize)
                    break;
                position = body + size + (size & 1);
                continue;
            }

            if (body + size > fileSize)
            {
                if (!wholeFile)
                    return needMore();
                lostChunk = quotedId (id) + " chunk claims " + juce::String (size) + " bytes";
                overrun (id, size, body);
                break;
            }

            if (id == "COMM" && !haveComm)
            {
                haveComm = true;
                if (!parseComm (body, size, aifc))
                    return;
                if (!wholeFile && h.dataStart >= 0)
                {
                    h.promisedBytes = body + size + (size & 1);
                    return complete();
                }
            }
            else if (wholeFile && keptInAiff (id))
                keep (id, body, size, checkAiffChunk);
            position = body + size + (size & 1);
        }

        if (!haveComm || h.dataStart < 0)
        {
            if (lostChunk.isNotEmpty())
                return refuse ("damaged AIFF header: the " + lostChunk +
                               ", more than the file holds, and no audio follows it");
            return refuse (haveComm ? "no audio in this AIFF (it has no sound data chunk)"
                                    : "damaged AIFF: it has no common chunk");
        }
        complete();
    }

    bool parseComm (juce::int64 body, juce::int64 size, bool aifc)
    {
        if (size < 18)
        {
            refuse ("damaged AIFF: its common chunk has only " + juce::String (size) + " bytes");
            return false;
        }
        std::uint8_t c[22] = {};
        if (!in.get (body, c, juce::jmin<juce::int64> (size, 22)))
        {
            readFailed();
            return false;
        }
        h.numChannels = static_cast<int> (be16 (c));
        h.declaredFrames = static_cast<juce::int64> (be32 (c + 2));
        h.bits = static_cast<int> (static_cast<std::int16_t> (be16 (c + 6)));
        h.sampleRate = extendedToDouble (c + 8);
        h.bigEndian = true;
        if (aifc && size >= 22)
        {
            const std::string compression (reinterpret_cast<const char*> (c + 18), 4);
            if (compression == "sowt")
                h.bigEndian = false;
            else if (compression == "fl32" || compression == "FL32")
                h.isFloat = true;
            else if (compression != "NONE" && compression != "twos")
                h.unsupported = "AIFF-C with compression " + quotedId (compression) + " is not supported";
        }
        return true;
    }

    //==============================================================================
    void parseFlac()
    {
        const auto fileSize = in.size();
        juce::int64 position = 0;
        std::uint8_t id3[10];
        if (in.get (0, id3, 10) && std::memcmp (id3, "ID3", 3) == 0)
        {
            // An ID3v2 tag before the stream (libFLAC skips it too): its size is "synchsafe", 7 bits a byte.
            const auto tagSize = static_cast<juce::int64> ((id3[6] & 0x7f) << 21 | (id3[7] & 0x7f) << 14 |
                                                           (id3[8] & 0x7f) << 7 | (id3[9] & 0x7f));
            position = 10 + tagSize + ((id3[5] & 0x10) != 0 ? 10 : 0);
        }
        std::uint8_t magic[4];
        if (!in.get (position, magic, 4))
            return wholeFile ? refuse (notAudio) : needMore();
        if (std::memcmp (magic, "fLaC", 4) != 0)
            return refuse (notAudio);
        position += 4;

        h.bigEndian = true;
        juce::int64 minBlockSize = 16;
        for (bool first = true;; first = false)
        {
            std::uint8_t block[4];
            if (!in.get (position, block, 4))
                return wholeFile ? refuse ("damaged FLAC: its metadata is cut short") : needMore();
            const bool last = (block[0] & 0x80) != 0;
            const int type = block[0] & 0x7f;
            const auto length = static_cast<juce::int64> (block[1] << 16 | block[2] << 8 | block[3]);
            const auto body = position + 4;
            if (body + length > fileSize)
            {
                if (!wholeFile)
                    return needMore();
                return refuse ("damaged FLAC header: a metadata block claims " + juce::String (length) +
                               " bytes, more than the file holds");
            }
            if (first)
            {
                std::uint8_t info[34];
                if (type != 0 || length < 34 || !in.get (body, info, 34))
                    return refuse ("damaged FLAC: it does not start with its stream information");
                minBlockSize = juce::jmax<juce::int64> (16, be16 (info));
                h.sampleRate = static_cast<double> (info[10] << 12 | info[11] << 4 | info[12] >> 4);
                h.numChannels = ((info[12] >> 1) & 7) + 1;
                h.bits = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
                const auto total = static_cast<juce::int64> (info[13] & 0x0f) << 32 | be32 (info + 14);
                h.declaredFrames = total > 0 ? total : -1;
            }
            else if (type == 4 && wholeFile)
                readVorbisComments (body, length);
            else if (type == 127)
                return refuse ("damaged FLAC: an invalid metadata block");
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
            h.promisedBytes = position + (h.declaredFrames * h.numChannels * (h.bits + 1) + 7) / 8 +
                              frames * (32 + 2 * juce::int64 (h.numChannels));
        }
        complete();
    }

    void readVorbisComments (juce::int64 body, juce::int64 length)
    {
        if (length > AudioHeader::maxMetadataChunkBytes || keptBytes + length > AudioHeader::maxMetadataBytes)
            return warnMetadata ("the FLAC comments (" + juce::String (length) +
                                 " bytes) are too large to keep; they are not copied");
        juce::MemoryBlock block (static_cast<size_t> (length));
        if (!in.get (body, block.getData(), length))
            return;
        const auto* p = static_cast<const std::uint8_t*> (block.getData());
        auto damaged = [this] (const juce::String& why)
        { warnMetadata ("dropped the damaged FLAC comments: " + why); };

        // Lengths and the count are little-endian, each checked against what is left of the block.
        juce::int64 position = 0;
        if (length < 8)
            return damaged ("the block is too short");
        const auto vendor = static_cast<juce::int64> (le32 (p));
        if (vendor > length - 8)
            return damaged ("the vendor string claims " + juce::String (vendor) + " bytes");
        position = 4 + vendor;
        const auto count = static_cast<juce::int64> (le32 (p + position));
        position += 4;
        if (count > (length - position) / 4)
            return damaged ("they claim " + juce::String (count) + " comments in " + juce::String (length) +
                            " bytes");
        juce::StringArray comments;
        for (juce::int64 i = 0; i < count; ++i)
        {
            if (position + 4 > length)
                return damaged ("they are cut short");
            const auto size = static_cast<juce::int64> (le32 (p + position));
            position += 4;
            if (size > length - position)
                return damaged ("a comment claims " + juce::String (size) + " bytes");
            comments.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (p + position),
                                                  static_cast<int> (size)));
            position += size;
        }
        keptBytes += length;
        h.metadata.comments = comments;
    }

    //==============================================================================
    void parseOgg()
    {
        std::uint8_t page[27];
        if (!in.get (0, page, 27))
            return wholeFile ? refuse ("damaged Ogg: its first page is cut short") : needMore();
        const juce::int64 packet = 27 + page[26];
        std::uint8_t identification[16];
        if (!in.get (packet, identification, 16))
            return wholeFile ? refuse ("damaged Ogg: its first page is cut short") : needMore();
        if (identification[0] != 1 || std::memcmp (identification + 1, "vorbis", 6) != 0)
        {
            h.unsupported = "Ogg without Vorbis audio (such as Opus or FLAC in Ogg) is not supported";
            return complete();
        }
        h.numChannels = identification[11];
        h.sampleRate = static_cast<double> (le32 (identification + 12));
        h.isFloat = true;
        h.bits = 32;
        complete();
    }

    void parse()
    {
        std::uint8_t head[12] = {};
        const auto available = juce::jmin<juce::int64> (12, in.size());
        if (!in.get (0, head, available))
            return readFailed();
        auto is = [&] (const char* magic, int at = 0)
        { return available >= at + 4 && std::memcmp (head + at, magic, 4) == 0; };

        if ((is ("RIFF") || is ("RF64") || is ("BW64")) && is ("WAVE", 8))
        {
            h.kind = AudioHeader::Kind::wav;
            return parseWav (!is ("RIFF"));
        }
        if (is ("FORM") && (is ("AIFF", 8) || is ("AIFC", 8)))
        {
            h.kind = AudioHeader::Kind::aiff;
            return parseAiff (is ("AIFC", 8));
        }
        if (is ("fLaC") || (available >= 3 && std::memcmp (head, "ID3", 3) == 0))
        {
            h.kind = AudioHeader::Kind::flac;
            return parseFlac();
        }
        if (is ("OggS"))
        {
            h.kind = AudioHeader::Kind::ogg;
            return parseOgg();
        }
        // A stream that has not yet delivered the 12 bytes that tell may still become one.
        const bool couldBecome =
            available < 12 && !wholeFile &&
            (std::memcmp ("RIFF", head, (size_t)juce::jmin<juce::int64> (4, available)) == 0 ||
             std::memcmp ("RF64", head, (size_t)juce::jmin<juce::int64> (4, available)) == 0 ||
             std::memcmp ("BW64", head, (size_t)juce::jmin<juce::int64> (4, available)) == 0 ||
             std::memcmp ("FORM", head, (size_t)juce::jmin<juce::int64> (4, available)) == 0 ||
             std::memcmp ("fLaC", head, (size_t)juce::jmin<juce::int64> (4, available)) == 0 ||
             std::memcmp ("OggS", head, (size_t)juce::jmin<juce::int64> (4, available)) == 0);
        if (couldBecome)
            return needMore();
        refuse (notAudio);
    }
};

AudioHeader AudioHeader::parse (InputBytes& bytes, bool wholeFile)
{
    AudioHeader header;
    HeaderParser parser (header, bytes, wholeFile);
    parser.parse();
    if (parser.in.failed && header.status != Status::refused && bytes.getError().isNotEmpty())
    {
        header.status = Status::refused;
        header.error = bytes.getError();
    }
    return header;
}

juce::String AudioHeader::checkSupported() const
{
    if (unsupported.isNotEmpty())
        return unsupported;
    if (numChannels < 1 || numChannels > 2)
        return juce::String (numChannels) + " channels; only mono and stereo files are supported";
    if (kind == Kind::wav || kind == Kind::aiff)
    {
        const bool known = isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
        if (!known)
            return juce::String (bits) + "-bit " + (isFloat ? "float" : "integer") +
                   " samples are not supported";
    }
    if (kind == Kind::flac && (bits < 4 || bits > 32))
        return juce::String (bits) + "-bit FLAC is not supported";
    return {};
}

std::optional<AudioContainer> AudioHeader::container() const
{
    switch (kind)
    {
    case Kind::wav:
        return AudioContainer::wav;
    case Kind::aiff:
        return AudioContainer::aiff;
    case Kind::flac:
        return AudioContainer::flac;
    case Kind::ogg:
    case Kind::unknown:
        break;
    }
    return std::nullopt;
}
