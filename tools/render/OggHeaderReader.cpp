// SPDX-License-Identifier: GPL-3.0-or-later
#include "OggHeaderReader.h"

#include <cstring>

OggHeaderReader::OggHeaderReader (HeaderContext& c)
    : context (c)
{
}

void OggHeaderReader::read()
{
    auto& h = context.header;
    std::uint8_t page[27];
    if (!context.in.get (0, page, 27))
        return context.wholeFile ? context.refuse ("damaged Ogg: its first page is cut short")
                                 : context.needMore();
    const juce::int64 packet = 27 + page[26];
    std::uint8_t identification[16];
    if (!context.in.get (packet, identification, 16))
        return context.wholeFile ? context.refuse ("damaged Ogg: its first page is cut short")
                                 : context.needMore();
    if (identification[0] != 1 || std::memcmp (identification + 1, "vorbis", 6) != 0)
    {
        context.setUnsupported ("Ogg without Vorbis audio (such as Opus or FLAC in Ogg) is not supported");
        return context.complete();
    }
    h.numChannels = identification[11];
    h.sampleRate = static_cast<double> (juce::ByteOrder::littleEndianInt (identification + 12));
    h.isFloat = true;
    h.bits = 32;
    context.complete();
}
