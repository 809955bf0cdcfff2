// SPDX-License-Identifier: GPL-3.0-or-later
#include "OggStreamMap.h"

#include "InputBytes.h"
#include "LostAudio.h"

#include <ogg/ogg.h>

#include <cstring>
#include <limits>

namespace
{
/** A Vorbis identification header: packet type 1, "vorbis", then version, channels, rate, bit rates and
    the two block sizes as powers of two. */
bool readIdentification (const ogg_page& page, OggStreamMap::Link& link, juce::int64& longBlock)
{
    const auto* body = page.body;
    if (page.body_len < 30 || body[0] != 1 || std::memcmp (body + 1, "vorbis", 6) != 0)
        return false;
    link.numChannels = body[11];
    link.sampleRate = static_cast<int> (static_cast<std::uint32_t> (body[12]) | body[13] << 8 |
                                        body[14] << 16 | static_cast<std::uint32_t> (body[15]) << 24);
    longBlock = juce::int64 (1) << juce::jlimit (6, 13, body[28] >> 4);
    return true;
}

/** Packets that end on the page: each lacing value below 255 closes one. */
juce::int64 packetsEnding (const ogg_page& page)
{
    juce::int64 count = 0;
    const int segments = page.header[26];
    for (int i = 0; i < segments; ++i)
        if (page.header[27 + i] < 255)
            ++count;
    return count;
}

/** What a link's pages show while they are walked. */
struct Walk
{
    bool active = false;
    long serial = 0;
    juce::int64 longBlock = 0;
    juce::int64 lastSequence = -1;
    juce::int64 packets = 0;
    bool ended = false;
    bool awaitingFirstAudio = true;
    juce::int64 granule = -1, previousGranule = -1;
    /** Since the last page that carried a position. */
    juce::int64 packetsSince = 0, missingSince = 0, bytesSince = 0;
};

/** A position claimed after missing pages, to be checked once every page has been measured. */
struct Claim
{
    juce::int64 frames = 0, missingPages = 0, packets = 0, longBlock = 0;
    bool atStart = false;
    size_t index = 0;
};

/** Vorbis packets: the identification, comment and setup headers come before any audio. */
constexpr juce::int64 headerPackets = 3;

/** The most an Ogg page can take: its header with 255 lacing values, each for 255 bytes; and the most
    packets it can end, one a lacing value. */
constexpr juce::int64 maxPageBytes = 27 + 255 + 255 * 255, maxPagePackets = 255;
} // namespace

juce::String OggStreamMap::read (InputBytes& bytes)
{
    links.clear();
    faults.clear();
    startAllowance.clear();
    cut = false;
    cutLink = -1;
    unrepairable = {};

    ogg_sync_state sync;
    ogg_sync_init (&sync);
    LostAudio pages; // measures only
    std::vector<Claim> claims;
    Walk walk;
    juce::int64 position = 0, pageStart = 0;
    /** Where the group of streams that begins the next link starts: its first page. */
    juce::int64 groupStart = -1;
    const auto size = bytes.size();
    juce::String failure;

    auto takePage = [&] (const ogg_page& page, juce::int64 offset)
    {
        const auto serial = static_cast<long> (ogg_page_serialno (&page));
        if (ogg_page_bos (&page) != 0)
        {
            if (groupStart < 0)
                groupStart = offset;
            Link link;
            juce::int64 longBlock = 0;
            if (!readIdentification (page, link, longBlock))
                return;
            // The first Vorbis stream of a group of streams is the one decoded; a Vorbis stream after its
            // audio began is the next link of a chained file.
            if (walk.active && !walk.ended && walk.awaitingFirstAudio)
                return;
            if (walk.active && !walk.ended && cutLink < 0)
                cutLink = static_cast<int> (links.size()) - 1;
            link.start = links.empty() ? 0 : groupStart;
            if (!links.empty())
                links.back().end = link.start;
            link.end = bytes.size();
            groupStart = -1;
            links.push_back (link);
            startAllowance.push_back (0);
            walk = {};
            walk.active = true;
            walk.serial = serial;
            walk.longBlock = longBlock;
            walk.lastSequence = ogg_page_pageno (&page);
            walk.packets = packetsEnding (page);
            return;
        }
        if (walk.active && !walk.ended && serial == walk.serial)
            groupStart = -1; // the link's own audio: the next group has not begun
        // Pages of a stream after its end-of-stream page (a copy of its end, or pages moved), with no new
        // link begun: readers disagree on what they hold (libvorbisfile plays them as more audio).
        if (walk.active && walk.ended && serial == walk.serial && unrepairable.isEmpty())
            unrepairable = "pages of its stream follow its end-of-stream page";
        if (!walk.active || walk.ended || serial != walk.serial)
            return;

        const auto sequence = static_cast<juce::int64> (ogg_page_pageno (&page));
        const bool headersDone = walk.packets >= headerPackets;
        if (sequence <= walk.lastSequence)
        {
            // A page met again: libvorbisfile takes it for missing pages and decodes it twice.
            if (headersDone)
                faults.push_back ({0, true, 0, links.size() - 1, walk.granule});
            return;
        }
        const auto missing = sequence - walk.lastSequence - 1;
        walk.lastSequence = sequence;
        const auto packets = packetsEnding (page);
        walk.packets += packets;
        if (!headersDone)
            return;

        if (missing > 0)
        {
            if (walk.awaitingFirstAudio)
                links.back().startMissing = true;
            else
                faults.push_back ({missing, false, 0, links.size() - 1, walk.granule});
        }
        walk.missingSince += missing;
        walk.packetsSince += packets;
        walk.bytesSince += page.header_len + page.body_len;

        const auto granule = static_cast<juce::int64> (ogg_page_granulepos (&page));
        if (granule >= 0)
        {
            if (walk.awaitingFirstAudio)
            {
                // Where the first audio page says it ends; without missing pages, an offset that
                // libvorbisfile accounts for (a stream cut from a longer one).
                if (walk.missingSince > 0)
                    claims.push_back ({granule, walk.missingSince, walk.packetsSince, walk.longBlock, true,
                                       links.size() - 1});
                walk.awaitingFirstAudio = false;
            }
            else
            {
                const auto span = granule - walk.granule;
                if (walk.missingSince > 0)
                    claims.push_back ({span, walk.missingSince, walk.packetsSince, walk.longBlock, false,
                                       faults.size() - 1});
                else if (span > walk.packetsSince * (walk.longBlock / 2) && unrepairable.isEmpty())
                    unrepairable = "a page claims " + juce::String (span) + " samples, more than its " +
                                   juce::String (walk.packetsSince) + " packets can hold";
                else
                    pages.measure (walk.bytesSince, span);
            }
            walk.previousGranule = walk.granule;
            walk.granule = granule;
            walk.packetsSince = walk.missingSince = walk.bytesSince = 0;
        }
        if (ogg_page_eos (&page) != 0)
            walk.ended = true;
    };

    for (;;)
    {
        ogg_page page;
        const auto found = ogg_sync_pageseek (&sync, &page);
        if (found > 0)
        {
            takePage (page, pageStart);
            pageStart += found;
            continue;
        }
        if (found < 0)
        {
            pageStart -= found; // bytes skipped to the next page: the sequence numbers show what was lost
            continue;
        }
        if (position >= size)
            break;
        constexpr juce::int64 chunk = 1 << 16;
        const auto wanted = juce::jmin (chunk, size - position);
        auto* buffer = ogg_sync_buffer (&sync, static_cast<long> (wanted));
        const auto got = buffer == nullptr ? -1 : bytes.read (position, buffer, wanted);
        if (got <= 0)
        {
            if (got < 0)
                failure = buffer == nullptr ? juce::String ("out of memory") : bytes.getError();
            break;
        }
        ogg_sync_wrote (&sync, static_cast<long> (got));
        position += got;
    }
    ogg_sync_clear (&sync);
    if (failure.isNotEmpty())
        return failure;
    if (links.empty())
        return "damaged Ogg: it holds no Vorbis stream that can be read";

    cut = !walk.ended || (walk.previousGranule >= 0 && walk.granule < walk.previousGranule);

    // A missing page carried at most what its bytes, however many a page can take, carry at the stream's
    // own rate, and no more than the packets a page can end; all of them together no more than the whole
    // file could have held.
    const auto mostInFile = pages.mostFramesIn (size);
    juce::int64 claimed = 0;
    for (const auto& claim : claims)
    {
        const auto packetFrames = claim.longBlock / 2;
        const auto most = juce::jmin (pages.mostFramesIn (claim.missingPages * maxPageBytes),
                                      claim.missingPages * maxPagePackets * packetFrames) +
                          claim.packets * packetFrames;
        if (claim.atStart)
            startAllowance[claim.index] = most;
        else if (claim.index < faults.size())
            faults[claim.index].mostFrames = most;
        // Saturating: the positions of a damaged stream can be anything.
        claimed += juce::jmin (juce::jmax<juce::int64> (0, claim.frames),
                               std::numeric_limits<juce::int64>::max() - claimed);
        if ((claim.frames > most || claimed > mostInFile) && unrepairable.isEmpty())
            unrepairable = "a page after " + juce::String (claim.missingPages) + " missing " +
                           (claim.missingPages == 1 ? "page" : "pages") + " claims " +
                           juce::String (claim.frames) +
                           " samples, more than the missing pages could have held";
    }
    return {};
}

juce::int64 OggStreamMap::mostFramesMissingAtStart (size_t link) const
{
    return link < startAllowance.size() ? startAllowance[link] : 0;
}
