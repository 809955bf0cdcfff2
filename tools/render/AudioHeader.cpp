// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHeader.h"

#include "AiffHeaderReader.h"
#include "FlacHeaderReader.h"
#include "HeaderContext.h"
#include "InputBytes.h"
#include "OggHeaderReader.h"
#include "WavHeaderReader.h"

#include <cstring>

namespace
{
/** Recognises the container by its first bytes and lets its reader fill in the header. */
void readByContent (HeaderContext& context)
{
    auto& in = context.in;
    std::uint8_t head[12] = {};
    // A shorter input is read only as far as it goes; the rest of head stays zero.
    const auto available = juce::jmin<juce::int64> (12, in.size());
    if (!in.get (0, head, available))
        return context.readFailed();
    // Needs all four bytes at the offset to have arrived, so with 10 bytes the test for "WAVE" at
    // 8 fails (8 + 4 > 10) instead of matching on the zero filling.
    auto is = [&] (const char* magic, int at = 0)
    { return available >= at + 4 && std::memcmp (head + at, magic, 4) == 0; };

    if ((is ("RIFF") || is ("RIFX") || is ("RF64") || is ("BW64")) && is ("WAVE", 8))
    {
        context.header.kind = AudioHeader::Kind::wav;
        // BW64 has no variant of its own and is read as rf64.
        const auto variant = is ("RIFF")   ? WavHeaderReader::Variant::riff
                             : is ("RIFX") ? WavHeaderReader::Variant::rifx
                                           : WavHeaderReader::Variant::rf64;
        return WavHeaderReader (context, variant).read();
    }
    if (is ("FORM") && (is ("AIFF", 8) || is ("AIFC", 8)))
    {
        context.header.kind = AudioHeader::Kind::aiff;
        return AiffHeaderReader (context, is ("AIFC", 8)).read();
    }
    // An ID3 tag is only three letters long, so it is compared apart from the four-byte test. The
    // tag alone sends the input to the FLAC reader, before anything has shown that "fLaC" follows
    // it.
    if (is ("fLaC") || (available >= 3 && std::memcmp (head, "ID3", 3) == 0))
    {
        context.header.kind = AudioHeader::Kind::flac;
        return FlacHeaderReader (context).read();
    }
    if (is ("OggS"))
    {
        context.header.kind = AudioHeader::Kind::ogg;
        return OggHeaderReader (context).read();
    }
    // A stream that has not yet delivered the 12 bytes that tell may still become one.
    const auto prefix = static_cast<size_t> (juce::jmin<juce::int64> (4, available));
    // Compares only the bytes present: "RI" still fits RIFF and RIFX, and an empty stream fits
    // every name, since comparing zero bytes gives equality. Comparing four bytes with "ID3" stays
    // inside the literal, which ends in a NUL.
    bool couldBecome = false;
    for (const char* magic : {"RIFF", "RIFX", "RF64", "BW64", "FORM", "fLaC", "OggS", "ID3"})
        couldBecome = couldBecome || std::memcmp (magic, head, prefix) == 0;
    // With all 12 bytes present, or the whole file given, waiting cannot change the answer, so a
    // RIFF form other than WAVE is refused.
    if (available < 12 && !context.wholeFile && couldBecome)
        return context.needMore();
    context.refuse (HeaderContext::notAudio);
}
} // namespace

AudioHeader AudioHeader::parse (InputBytes& bytes, bool wholeFile)
{
    HeaderContext context (bytes, wholeFile);
    readByContent (context);
    auto& header = context.header;
    // A read error overrides both complete and needMoreBytes, but a refusal already made keeps its
    // own message.
    if (context.in.failed && header.status != Status::refused && bytes.getError().isNotEmpty())
    {
        header.status = Status::refused;
        header.error = bytes.getError();
    }
    // header refers to a member of the local context, so without the move the kept metadata would
    // be copied.
    return std::move (header);
}

juce::String AudioHeader::checkSupported() const
{
    if (unsupported.isNotEmpty())
        return unsupported;
    if (numChannels < 1 || numChannels > 2)
        return juce::String (numChannels) + " channels; only mono and stereo files are supported";
    if (kind == Kind::wav || kind == Kind::aiff)
    {
        // Float passes only at 32 bits, integers from 8 to 32: 12-bit integers are accepted,
        // 64-bit float is not.
        const bool known = isFloat ? bits == 32 : bits >= 8 && bits <= 32;
        if (!known)
            return juce::String (bits) + "-bit " + (isFloat ? "float" : "integer") +
                   " samples are not supported";
        if (containerBytes > 4)
            return juce::String (bits) + "-bit samples in " + juce::String (containerBytes) +
                   "-byte containers are not supported";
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
