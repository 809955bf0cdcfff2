// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Delivers an input's frames in order, as left-justified 32-bit integers (the raw bits for float
    samples), one array per channel.

    Audio that cannot be decoded (a compressed frame that fails its checksum or cannot be parsed, pages
    missing from an Ogg stream) is never skipped: it is delivered as silence of exactly its length, so that
    everything after stays where it belongs, and it is counted as damage. Whether damage is acceptable is
    the caller's decision (InputFile). */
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
    int getDamageCount() const noexcept { return damageCount; }
    juce::int64 getDamagedFrames() const noexcept { return damagedFrames; }
    juce::int64 getFirstDamage() const noexcept { return firstDamage; }
    const juce::String& getFirstDamageCause() const noexcept { return firstDamageCause; }

protected:
    void noteDamage (juce::int64 position, juce::int64 frames, const juce::String& cause)
    {
        if (damageCount++ == 0)
        {
            firstDamage = position;
            firstDamageCause = cause;
        }
        damagedFrames += frames;
    }

    juce::String error;

private:
    int damageCount = 0;
    juce::int64 damagedFrames = 0;
    juce::int64 firstDamage = -1;
    juce::String firstDamageCause;
};
