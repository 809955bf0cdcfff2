// SPDX-License-Identifier: GPL-3.0-or-later
#include "AiffHeaderReader.h"

#include <algorithm>

#include <charconv>
#include <cmath>

// Walks the chunks of an AIFF or AIFF-C file from byte 12, past the form header, and fills in the
// shared context's header. read() drives the loop: it hands the common chunk to readCommon(),
// which decodes the rate through readSampleRate(), and passes metadata to the context together
// with checkChunk() as the test of its structure. The outcome is reported through the context, so
// a false from a helper means that the refusal or read error has already been recorded. With only
// the start of a stream at hand, running out of bytes asks for more; with the whole file it ends
// the walk.
AiffHeaderReader::AiffHeaderReader (HeaderContext& c, bool isAifc)
    : context (c)
    , walker (c.in, 12, true)
    , aifc (isAifc)
{
}

void AiffHeaderReader::read()
{
    auto& h = context.header;
    auto& in = context.in;
    const bool wholeFile = context.wholeFile;
    const auto fileSize = in.size();
    bool haveComm = false;
    juce::String lostChunk;

    for (;;)
    {
        ChunkWalker::Chunk chunk;
        const auto step = walker.peek (chunk);
        if (step == ChunkWalker::Step::endOfBytes)
        {
            if (!wholeFile)
                return context.needMore();
            // The end of a whole file is no error in itself; the test after the loop decides
            // whether both needed chunks were seen.
            break;
        }
        if (step == ChunkWalker::Step::readFailed)
            return context.readFailed();
        const auto& id = chunk.id;
        const auto size = chunk.size;
        const auto body = chunk.body;

        // Two sound data chunks: either could be the audio (readers differ on which they play).
        if (id == "SSND" && h.dataStart >= 0)
            return context.refuse ("ambiguous AIFF: it has two sound data chunks");
        if (id == "SSND")
        {
            std::uint8_t offsets[8];
            if (size < 8 || !in.get (body, offsets, 8))
            {
                // More bytes can complete a sound chunk that is still arriving, but not one whose
                // declared size is under 8, too small for its offset and block size fields.
                if (!wholeFile && size >= 8)
                    return context.needMore();
                return context.refuse ("damaged AIFF: its sound data chunk is cut short");
            }
            // The audio starts after the two fields plus the offset. With size 1008 and offset 16
            // it starts at body + 24 and has 1008 - 8 - 16 = 984 bytes; an offset beyond the chunk
            // gives zero bytes. The length is the declared one, since this chunk does not go
            // through fits().
            const auto offset = static_cast<juce::int64> (walker.read32 (offsets));
            h.dataStart = body + 8 + offset;
            h.dataBytes = juce::jmax<juce::int64> (0, size - 8 - offset);
            // A stream ends its header here. The common chunk may follow the sound data (the order is
            // free): then the whole stream is kept first and read as a file.
            if (!wholeFile)
            {
                h.promisedBytes = chunk.end();
                h.formatAfterAudio = !haveComm;
                return context.complete();
            }
            // Nothing can follow sound data that reaches or passes the end of the file, so the
            // walk stops here and keeps what it has found.
            if (wholeFile && chunk.end() >= fileSize)
                break;
            walker.skip (chunk);
            continue;
        }

        if (!walker.fits (chunk))
        {
            if (!wholeFile)
                return context.needMore();
            // A chunk that overruns the file ends the walk but not necessarily the reading: if
            // COMM and SSND came earlier, the audio is still usable. The description is kept to
            // name the cause when one of them is missing.
            lostChunk = context.overrun (id, size, body);
            break;
        }

        if (id == "COMM")
        {
            // Two formats: either could be the audio's, and reading it with the wrong one is noise.
            if (haveComm)
                return context.refuse ("ambiguous AIFF: it has two common chunks");
            haveComm = true;
            if (!readCommon (body, size))
                return;
            if (!wholeFile && h.dataStart >= 0)
            {
                h.promisedBytes = chunk.end();
                return context.complete();
            }
        }
        else if (wholeFile && isKept (id))
            context.keep (id, body, size, checkChunk);
        walker.skip (chunk);
    }

    if (!haveComm || h.dataStart < 0)
    {
        if (lostChunk.isNotEmpty())
            return context.refuse ("damaged AIFF header: the " + lostChunk +
                                   ", more than the file holds, and no audio follows it");
        return context.refuse (haveComm ? "no audio in this AIFF (it has no sound data chunk)"
                                        : "damaged AIFF: it has no common chunk");
    }
    context.complete();
}

// Needs at least 18 bytes: channels (2), frames (4), bits (2) and the rate (10). Up to four more
// are read for the compression type.
bool AiffHeaderReader::readCommon (juce::int64 body, juce::int64 size)
{
    auto& h = context.header;
    if (size < 18)
    {
        context.refuse ("damaged AIFF: its common chunk has only " + juce::String (size) + " bytes");
        return false;
    }
    std::uint8_t c[22] = {};
    if (!context.in.get (body, c, juce::jmin<juce::int64> (size, 22)))
    {
        context.readFailed();
        return false;
    }
    h.numChannels = static_cast<int> (walker.read16 (c));
    h.declaredFrames = static_cast<juce::int64> (walker.read32 (c + 2));
    // The width is read as signed, so 0xfff0 becomes -16 and leaves containerBytes alone. Positive
    // widths round up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
    h.bits = static_cast<int> (static_cast<std::int16_t> (walker.read16 (c + 6)));
    if (h.bits > 0)
        h.containerBytes = (h.bits + 7) / 8;
    if (!readSampleRate (c + 8))
        return false;
    h.bigEndian = true;
    if (aifc && size >= 22)
    {
        const std::string compression (reinterpret_cast<const char*> (c + 18), 4);
        // "NONE" and "twos" pass through as the big-endian integers set above. An unknown type is
        // noted as unsupported, yet the header is still read to its end.
        if (compression == "sowt")
            h.bigEndian = false;
        else if (compression == "fl32" || compression == "FL32")
            h.isFloat = true;
        else if (compression != "NONE" && compression != "twos")
            context.setUnsupported ("AIFF-C with compression " + HeaderContext::quotedId (compression) +
                                    " is not supported");
    }
    else if (!aifc && size >= 22)
    {
        // A plain AIFF's common chunk ends with the rate; one that goes on to name a compression is an
        // AIFF-C's, mislabelled: its samples may be float or little-endian, and reading them as big-endian
        // integers would be noise.
        const std::string compression (reinterpret_cast<const char*> (c + 18), 4);
        // Four bytes count as a name only if all are printable ASCII, so zero bytes after the rate
        // do not get a plain AIFF refused.
        const bool named = std::all_of (compression.begin(), compression.end(),
                                        [] (char ch) { return ch >= 0x20 && ch <= 0x7e; });
        if (named && compression != "NONE" && compression != "twos")
        {
            context.refuse ("ambiguous AIFF: its common chunk names the compression " +
                            HeaderContext::quotedId (compression) + ", as only an AIFF-C file's does");
            return false;
        }
    }
    return true;
}

bool AiffHeaderReader::readSampleRate (const std::uint8_t* p)
{
    // An 80-bit IEEE extended number: sign, 15-bit exponent, 64-bit mantissa with an explicit integer bit.
    const bool negative = (p[0] & 0x80) != 0;
    const int exponent = static_cast<int> ((p[0] & 0x7fu) << 8 | p[1]);
    const auto mantissa = static_cast<std::uint64_t> (juce::ByteOrder::bigEndianInt64 (p + 2));
    const auto refuse = [this] (const juce::String& what)
    {
        context.refuse ("damaged AIFF: its sample rate is " + what);
        return false;
    };
    // The shift drops the explicit integer bit; if any fraction bit remains, the value is NaN,
    // otherwise an infinity.
    if (exponent == 0x7fff)
        return refuse ((mantissa << 1) != 0 ? "not a number" : negative ? "minus infinity" : "infinite");
    // Tested before the denormal case, because a true zero has a zero exponent as well.
    if (mantissa == 0)
        return refuse ("zero");
    if (exponent == 0)
        return refuse ("a denormal number (below 1e-4931)");
    // The mantissa is taken as a whole number, hence the extra 63. For 44100 the exponent is 16398
    // and the mantissa 44100 · 2^48, and 2^(16398 - 16383 - 63) = 2^-48 brings it back to 44100.
    const double value = std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
    if (!std::isfinite (value))
        return refuse ("too large to be a rate (2^" + juce::String (exponent - 16383) + " Hz)");
    if (negative)
        return refuse ("negative (" + rateText (-value) + " Hz)");

    auto& h = context.header;
    // Halves round away from zero: 44100.5 becomes 44101, and the warning gives both numbers.
    h.sampleRate = std::round (value);
    if (h.sampleRate != value)
        h.warnings.add ("sample rate " + rateText (value) + " Hz rounded to " + rateText (h.sampleRate) +
                        " Hz");
    return true;
}

juce::String AiffHeaderReader::rateText (double value)
{
    // The shortest text that reads back as the same number: 44100.5, not 44100.500000.
    char text[32] = {};
    // to_chars writes no terminator; the zeroed array and the byte held back supply it.
    std::to_chars (text, text + sizeof (text) - 1, value);
    return text;
}

// Returns "" for a sound chunk, otherwise what is wrong with it. MARK and COMT are walked entry by
// entry, since their count and text lengths could point past the chunk.
juce::String AiffHeaderReader::checkChunk (const std::string& id, const std::uint8_t* p, juce::int64 n)
{
    if (id == "MARK" || id == "COMT")
    {
        if (n < 2)
            return "it has no count";
        const bool markers = id == "MARK";
        const auto count = static_cast<juce::int64> (juce::ByteOrder::bigEndianShort (p));
        juce::int64 position = 2;
        for (juce::int64 i = 0; i < count; ++i)
        {
            // MARK: id, position, Pascal string padded to an even length. COMT: time, marker, length, text.
            const juce::int64 fixed = markers ? 7 : 8;
            // The fixed part includes the text length, so this must hold before the length is
            // read.
            if (position + fixed > n)
                return "it claims " + juce::String (count) + (markers ? " markers" : " comments") + " in " +
                       juce::String (n) + " bytes";
            const auto text =
                markers ? static_cast<juce::int64> (p[position + 6])
                        : static_cast<juce::int64> (juce::ByteOrder::bigEndianShort (p + position + 6));
            const auto padded = markers ? ((1 + text) & 1) : (text & 1);
            // The pad byte is left out of this test, so a last entry without one is accepted. A
            // marker with a 4-character name takes 7 + 4 + 1 = 12 bytes, and so does one with 5
            // characters, which needs no pad.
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

bool AiffHeaderReader::isKept (const std::string& id)
{
    // Ids are compared in full, trailing space included.
    for (const char* kept : {"NAME", "AUTH", "(c) ", "ANNO", "COMT", "MARK", "INST", "ID3 "})
        if (id == kept)
            return true;
    return false;
}
