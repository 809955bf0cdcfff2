// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InputDecoder.h"
#include "OggStreamMap.h"

#include <memory>
#include <vector>

class InputBytes;
struct OggVorbis_File;

/** An Ogg Vorbis stream decoded with libvorbisfile, every link of a chained file from the first, each from
    its own bytes; samples come as float bits.

    The pages are walked first (OggStreamMap): links at another rate or channel count than the first are
    refused, naming the sample where the change comes, and so is a page whose position cannot be right.
    Pages missing from the stream are damage: the audio after them is placed where its page says it belongs
    and the gap is silence of exactly that length (LostAudio), at the start of a link as anywhere else. A
    repeated page is damage too, and its audio is not delivered twice. */
class VorbisDecoder : public InputDecoder
{
public:
    explicit VorbisDecoder (InputBytes& bytes);
    ~VorbisDecoder() override;

    /** "" when the stream opens. */
    juce::String start();

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }
    /** The length its pages give, with pages missing at the start of a link counted, or -1. */
    juce::int64 getTotalFrames() const noexcept { return totalFrames; }
    /** The stream ends without its end-of-stream page, or its last page's position is behind the one
        before it: the file was cut. */
    bool isCut() const noexcept { return map.isCut(); }
    /** A link before the last that stops without its end-of-stream page (cut, and another file joined on
        after it): its number from 0, or -1; and the sample where it ends. */
    int getCutLink() const noexcept { return map.getCutLink(); }
    juce::int64 getCutLinkEnd() const noexcept { return cutLinkEnd; }
    int getNumLinks() const noexcept { return static_cast<int> (map.getLinks().size()); }
    /** Where the first pages missing or repeated are met, as the pages' positions say (-1 when none
        are), and what it is: known from the pages alone, before any audio is decoded. */
    juce::int64 getFirstFault() const noexcept { return firstFault; }
    const juce::String& getFirstFaultCause() const noexcept { return firstFaultCause; }

    int read (std::int32_t* const* destination, int numFrames) override;

private:
    struct Callbacks;

    /** Delivers the audio held back since a hole from start, after silence for the gap. */
    void placeResynced (juce::int64 start);
    /** The stream stopped before a page said where the audio held back since a hole begins: the last
        page's position is where the link ends less what its encoder trimmed, which nothing tells. That
        audio is lost too, rather than placed by a guess: silence from the hole to end. */
    void loseResynced (juce::int64 end);
    /** Sets the error when a gap is more than the missing pages could have held. */
    bool refuseGap (juce::int64 gap);
    /** Opens one link of the file on its own bytes. */
    juce::String openLink (size_t link);
    /** Sets the first fault when the open link, which begins at linkStart, has one. */
    void findFault (size_t link, juce::int64 linkStart);
    /** Silence for pages missing at the start of the open link; -1 when none are. */
    juce::int64 missingAtStart() const;

    /** Audio held back after a hole while waiting for a page that says where it is (about 10 s); beyond
        that its oldest half is dropped as lost. */
    static constexpr size_t maxHeldBack = 1 << 19;

    InputBytes& bytes;
    OggStreamMap map;
    std::unique_ptr<OggVorbis_File> file;
    bool opened = false;
    juce::int64 viewStart = 0, viewEnd = 0, readPosition = 0;
    bool readFailed = false;

    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 totalFrames = -1;
    juce::int64 cutLinkEnd = -1;
    juce::int64 firstFault = -1;
    juce::String firstFaultCause;
    /** Where each link's audio ends, silence for pages missing at its start included. */
    std::vector<juce::int64> linkEnds;

    /** Where the audio decoded so far ends (delivered, held or owed as silence), and how far that is
        ahead of libvorbisfile's own count, which knows nothing of silence. */
    juce::int64 decodedEnd = 0;
    juce::int64 tellShift = 0;
    int currentLink = -1;
    bool linkStarting = false;
    size_t nextFault = 0;

    std::vector<std::vector<float>> pending;
    int pendingStart = 0, pendingCount = 0;
    bool resyncing = false;
    juce::int64 resyncFrom = 0;
    juce::String holeCause;
    juce::int64 holeAllowance = 0;
    bool ended = false;
};
