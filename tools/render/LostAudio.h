// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Audio a compressed decoder lost (FLAC frames, Ogg pages), in one place: every loss is counted as
    damage, and the silence that stands in for it is owed and delivered before the audio that follows, so
    nothing after it moves.

    How much silence a loss may take is bounded by the stream itself: the intact units (frames, pages) show
    how few bytes a unit takes and how much audio one carries, so a stretch of missing bytes, or a number
    of missing units, can only have held so much. A claim beyond that is a damaged header, not lost audio:
    it cannot be repaired, whatever the options. */
class LostAudio
{
public:
    /** One intact unit: its size in bytes and the frames of audio it carried. */
    void measure (juce::int64 unitBytes, juce::int64 unitFrames);
    bool hasMeasured() const noexcept { return largestUnitFrames > 0; }

    /** The most audio that many bytes could have carried: every smallest unit the bytes can hold (a
        started one counts) with the audio of the largest. */
    juce::int64 mostFramesIn (juce::int64 bytes) const;
    /** The most audio that many units could have carried. */
    juce::int64 mostFramesInUnits (juce::int64 units) const;

    /** A loss the decoder cannot fill: counted, and owed as frames of silence. */
    void lose (juce::int64 position, juce::int64 frames, const juce::String& cause);
    /** A loss the decoder fills itself (the codec hands over silence in place): counted only. */
    void count (juce::int64 position, juce::int64 frames, const juce::String& cause);

    /** Silence still owed. */
    juce::int64 owed() const noexcept { return owedFrames; }
    /** Writes owed silence into destination from offset, at most numFrames; returns how many. */
    int deliver (std::int32_t* const* destination, int numChannels, int offset, int numFrames);

    int getCount() const noexcept { return damageCount; }
    juce::int64 getFrames() const noexcept { return damagedFrames; }
    juce::int64 getFirst() const noexcept { return firstDamage; }
    const juce::String& getFirstCause() const noexcept { return firstCause; }

private:
    juce::int64 smallestUnitBytes = 0, largestUnitFrames = 0;
    juce::int64 owedFrames = 0;
    int damageCount = 0;
    juce::int64 damagedFrames = 0;
    juce::int64 firstDamage = -1;
    juce::String firstCause;
};
