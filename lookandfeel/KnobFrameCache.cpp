// SPDX-License-Identifier: GPL-3.0-or-later
#include "lookandfeel/KnobFrameCache.h"

#include "lookandfeel/KnobArtwork.h"

#include <algorithm>

namespace
{
// Keeps rendered knob frames and draws missing ones outside the paint that asked. A miss in
// getFrame records a wish and restarts a timer; when it fires, the wishes are drawn, stored and
// their components repainted, so the next paint finds its frame. Storing evicts by last use to
// respect the byte limit, counted at 4 bytes per pixel.
size_t bytesOf (const juce::Image& image)
{
    return (size_t)image.getWidth() * (size_t)image.getHeight() * 4u;
}
} // namespace

KnobFrameCache::KnobFrameCache (size_t capacity)
    : capacityBytes (capacity)
{
}

KnobFrameCache::~KnobFrameCache()
{
    stopTimer();
}

bool KnobFrameCache::isCached (int frame, int size) const noexcept
{
    return std::any_of (frames.begin(), frames.end(),
                        [frame, size] (const Entry& e) { return e.frame == frame && e.size == size; });
}

size_t KnobFrameCache::getCachedBytes() const noexcept
{
    size_t bytes = 0;
    for (const auto& e : frames)
        bytes += bytesOf (e.image);
    return bytes;
}

juce::Image KnobFrameCache::getFrame (int frame, int size, juce::Component& requester)
{
    if (frame < 0 || frame >= KnobArtwork::numFrames || size < 1 || size > largestSize)
        return {};

    for (auto& e : frames)
        if (e.frame == frame && e.size == size)
        {
            // The rising counter serves as a clock: the entry with the smallest stamp is evicted
            // first.
            e.lastUse = ++useCount;
            return e.image;
        }

    // One wish per component, its latest: frames passed over while a knob turns are never drawn.
    auto wish =
        std::find_if (wanted.begin(), wanted.end(),
                      [&requester] (const Want& w) { return w.requester.getComponent() == &requester; });
    if (wish == wanted.end())
        wanted.push_back ({&requester, frame, size});
    else if (wish->frame != frame || wish->size != size)
        *wish = {&requester, frame, size};
    else
        return {}; // asked again for the same frame (a repaint): the settling time keeps running

    // Starting a running timer restarts its countdown, so a new wish every 30 ms holds drawing off
    // until 80 ms pass without one.
    startTimer (settleMs);
    return {};
}

void KnobFrameCache::timerCallback()
{
    drawWantedFrames();
}

void KnobFrameCache::drawWantedFrames()
{
    // JUCE timers repeat until stopped; this makes each start fire once.
    stopTimer();
    const auto wishes = std::exchange (wanted, {});
    for (const auto& w : wishes)
    {
        // A component deleted meanwhile (a closed editor) no longer wants anything.
        if (w.requester == nullptr)
            continue;

        // Checked per wish, because an earlier wish in this same pass may have drawn the same
        // frame.
        if (!isCached (w.frame, w.size))
        {
            // A software image keeps its pixels in memory, where renderFrame writes them directly.
            juce::Image image (juce::Image::ARGB, w.size, w.size, true, juce::SoftwareImageType());
            KnobArtwork::renderFrame (image, 0, KnobArtwork::frameAngleDegrees (w.frame), w.size,
                                      samplesPerAxis);
            store (w.frame, w.size, std::move (image));
        }
        // Needed even when the frame was already cached, since this component's last request
        // missed.
        w.requester->repaint();
    }
}

void KnobFrameCache::store (int frame, int size, juce::Image image)
{
    const size_t incoming = bytesOf (image);
    size_t held = getCachedBytes();
    // At the default capacity, 118 frames of 188 x 188 (141376 bytes each) fit; the 119th evicts
    // one. The empty check ends the loop for a frame larger than the capacity.
    while (!frames.empty() && held + incoming > capacityBytes)
    {
        const auto oldest =
            std::min_element (frames.begin(), frames.end(),
                              [] (const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        held -= bytesOf (oldest->image);
        frames.erase (oldest);
    }
    frames.push_back ({frame, size, std::move (image), ++useCount});
}
