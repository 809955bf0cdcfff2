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
    // A group of logical streams begins with one first page of each; the audio is the first Vorbis one,
    // which need not come first (a Skeleton index does).
    juce::int64 position = 0;
    for (int streams = 0; streams < maxStreams; ++streams)
    {
        std::uint8_t page[27 + 255];
        if (!context.in.get (position, page, 27) || !context.in.get (position + 27, page + 27, page[26]))
            return context.wholeFile ? context.refuse ("damaged Ogg: its first page is cut short")
                                     : context.needMore();
        if (std::memcmp (page, "OggS", 4) != 0 || (page[5] & 0x02) == 0)
            break; // past the first pages: no Vorbis stream begins here
        const juce::int64 packet = position + 27 + page[26];
        std::uint8_t identification[16];
        if (!context.in.get (packet, identification, 16))
            return context.wholeFile ? context.refuse ("damaged Ogg: its first page is cut short")
                                     : context.needMore();
        if (identification[0] == 1 && std::memcmp (identification + 1, "vorbis", 6) == 0)
        {
            h.numChannels = identification[11];
            h.sampleRate = static_cast<double> (juce::ByteOrder::littleEndianInt (identification + 12));
            h.isFloat = true;
            h.bits = 32;
            return context.complete();
        }
        juce::int64 body = 0;
        for (int i = 0; i < page[26]; ++i)
            body += page[27 + i];
        position = packet + body;
    }
    context.setUnsupported ("Ogg without Vorbis audio (such as Opus or FLAC in Ogg) is not supported");
    context.complete();
}
