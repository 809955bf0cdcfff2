// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class InputBytes;

/** The pages of an Ogg file's Vorbis audio, walked once before decoding (page headers and checksums, with
    libogg): the links of a chained file and their formats, pages missing or repeated, and whether the
    stream ends with its end-of-stream page. Each link is decoded on its own, from its bytes: libvorbisfile
    cannot tell links apart that reuse a serial number (files joined end to end from the same encoder).
    libvorbisfile, which decodes, notices none of: a page missing
    at the start of a link (it takes the next page's position as the start), a cut end, a repeated page
    (it reports it as missing).

    It also checks every position a page claims against what the pages could have held: a page without
    pages missing before it carries at most its packets' worth of audio (a long block's half each, as Vorbis
    defines); after missing pages, at most what the bytes of as many pages of the largest size could carry
    at the rate measured on the pages read (and no more than the packets they could end), and all of that
    together no more than the whole file could have held. A claim beyond that cannot be
    repaired: see getUnrepairable(). */
class OggStreamMap
{
public:
    struct Link
    {
        int sampleRate = 0;
        int numChannels = 0;
        /** Pages are missing between its headers and its first audio page. */
        bool startMissing = false;
        /** Its bytes: from the first page of its group of streams to the next link's. */
        juce::int64 start = 0, end = 0;
    };

    /** Pages missing or repeated inside a link, in the order the decoder meets them. */
    struct Fault
    {
        juce::int64 missingPages = 0;
        bool repeated = false;
        /** The most silence it may take. */
        juce::int64 mostFrames = 0;
        /** The link it is in, and the position of the last page before it that carried one (where the
            audio decoded before it ends), or -1. */
        size_t link = 0;
        juce::int64 positionBefore = -1;
    };

    /** Walks the whole file; "" or why it is not Ogg Vorbis that can be read. */
    juce::String read (InputBytes& bytes);

    const std::vector<Link>& getLinks() const noexcept { return links; }
    const std::vector<Fault>& getFaults() const noexcept { return faults; }
    /** Set when the last link's pages stop before its end-of-stream page, or the last page's position is
        behind the one before it: the file was cut. */
    bool isCut() const noexcept { return cut; }
    /** The first link, not the last, whose pages stop before its end-of-stream page where the next link
        begins (a cut file with another joined on after it); -1 when there is none. */
    int getCutLink() const noexcept { return cutLink; }
    /** The most silence missing pages at the start of a link may take. */
    juce::int64 mostFramesMissingAtStart (size_t link) const;
    /** "" or why the pages' positions cannot be repaired. */
    const juce::String& getUnrepairable() const noexcept { return unrepairable; }

private:
    std::vector<Link> links;
    std::vector<Fault> faults;
    std::vector<juce::int64> startAllowance;
    bool cut = false;
    int cutLink = -1;
    juce::String unrepairable;
};
