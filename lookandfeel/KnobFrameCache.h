// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

/** Knob frames for screens of high density, drawn on demand from the knob's own drawing at exactly the
    device pixels a knob covers, and kept for reuse. Every editor of the process shares one cache: hold
    it through juce::SharedResourcePointer.

    Drawing a frame takes several milliseconds, too long for a paint. A paint asks with getFrame, which
    gives the frame if it is drawn, or an invalid image (the caller then shows the filmstrip's frame) and
    notes what the component wants. Once nothing new has been wanted for settleMs (a turning knob keeps
    wanting new frames), the latest frame each component wants is drawn and the component repainted.

    Memory: at most 16 MB of frames (a knob at 200 % takes 141 KB), the least recently used dropped first.
    Message thread only.
*/
class KnobFrameCache : private juce::Timer
{
public:
    static constexpr size_t defaultCapacityBytes = 16u * 1024u * 1024u;
    static constexpr int settleMs = 80;
    // Frames from 1 to 4 times the filmstrip's size are drawn; a frame needs 4 bytes per pixel.
    static constexpr int largestSize = 4 * 155;
    // 3 x 3 samples per pixel: as many per unit of knob area as the filmstrip takes at the common 188.
    static constexpr int samplesPerAxis = 3;

    explicit KnobFrameCache (size_t capacityBytes = defaultCapacityBytes);
    ~KnobFrameCache() override;

    /** Frame `frame` drawn at size x size pixels, if it has been drawn; otherwise an invalid image, and the
        frame is drawn for the requester once the requests settle. Frames outside 0 .. numFrames - 1 and
        sizes outside 1 .. largestSize are never drawn. */
    juce::Image getFrame (int frame, int size, juce::Component& requester);

    /** Draws the frames wanted so far straight away and repaints those who asked for them. */
    void drawWantedFrames();

    int getNumCachedFrames() const noexcept { return (int)frames.size(); }
    int getNumWantedFrames() const noexcept { return (int)wanted.size(); }
    bool isCached (int frame, int size) const noexcept;
    /** Decoded bytes held: never more than the capacity (unless one frame alone is larger). */
    size_t getCachedBytes() const noexcept;

private:
    struct Entry
    {
        int frame = 0, size = 0;
        juce::Image image;
        std::uint64_t lastUse = 0;
    };

    struct Want
    {
        juce::Component::SafePointer<juce::Component> requester;
        int frame = 0, size = 0;
    };

    void timerCallback() override;
    void store (int frame, int size, juce::Image image);

    const size_t capacityBytes;
    std::vector<Entry> frames;
    std::vector<Want> wanted;
    std::uint64_t useCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobFrameCache)
};
