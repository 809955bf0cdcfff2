// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LostAudio.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** Delivers an input's frames in order, as left-justified 32-bit integers (the raw bits for float
    samples), one array per channel.

    Audio that cannot be decoded (a compressed frame that fails its checksum or cannot be parsed, pages
    missing from an Ogg stream) is never skipped: it is delivered as silence of exactly its length, so that
    everything after stays where it belongs, and it is counted as damage. Whether damage is acceptable is
    the caller's decision (InputFile); the accounting is LostAudio's. */
class InputDecoder
{
public:
    virtual ~InputDecoder() = default;

    /** Delivers up to numFrames frames; fewer only at the end of the stream (0 once it has ended), or -1
        when the stream cannot be read any more (getError() says why). */
    virtual int read (std::int32_t* const* destination, int numFrames) = 0;

    const juce::String& getError() const noexcept { return error; }

    /** How often audio was lost, how many frames were replaced by silence, where the first loss was and
        what it was. */
    int getDamageCount() const noexcept { return lost.getCount(); }
    juce::int64 getDamagedFrames() const noexcept { return lost.getFrames(); }
    juce::int64 getFirstDamage() const noexcept { return lost.getFirst(); }
    const juce::String& getFirstDamageCause() const noexcept { return lost.getFirstCause(); }

protected:
    juce::String error;
    LostAudio lost;
};
