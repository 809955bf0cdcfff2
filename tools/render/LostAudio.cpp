// SPDX-License-Identifier: GPL-3.0-or-later
#include "LostAudio.h"

#include <cstring>
#include <limits>

// Keeps two separate accounts: a damage tally for reporting, and a debt of silent frames that
// deliver() pays off block by block. lose() adds to both, count() to the tally alone. Until
// measure() has seen an intact unit, the two limits come out as 0.
void LostAudio::measure (juce::int64 unitBytes, juce::int64 unitFrames)
{
    if (unitBytes <= 0 || unitFrames <= 0)
        return;
    // Zero means nothing measured yet; a plain minimum would stay at zero.
    smallestUnitBytes = smallestUnitBytes == 0 ? unitBytes : juce::jmin (smallestUnitBytes, unitBytes);
    largestUnitFrames = juce::jmax (largestUnitFrames, unitFrames);
}

juce::int64 LostAudio::mostFramesIn (juce::int64 bytes) const
{
    if (bytes <= 0 || !hasMeasured())
        return 0;
    // Rounds up: 1000 bytes with a smallest unit of 400 give (1000 + 399) / 400 = 3 units.
    return mostFramesInUnits ((bytes + smallestUnitBytes - 1) / smallestUnitBytes);
}

juce::int64 LostAudio::mostFramesInUnits (juce::int64 units) const
{
    if (units <= 0)
        return 0;
    // Saturates: a count from a damaged header can be anything.
    constexpr auto most = std::numeric_limits<juce::int64>::max();
    return units > most / juce::jmax<juce::int64> (1, largestUnitFrames) ? most : units * largestUnitFrames;
}

void LostAudio::lose (juce::int64 position, juce::int64 frames, const juce::String& cause)
{
    count (position, frames, cause);
    owedFrames += juce::jmax<juce::int64> (0, frames);
}

void LostAudio::count (juce::int64 position, juce::int64 frames, const juce::String& cause)
{
    if (damageCount++ == 0)
    {
        firstDamage = position;
        firstCause = cause;
    }
    damagedFrames += juce::jmax<juce::int64> (0, frames);
}

int LostAudio::deliver (std::int32_t* const* destination, int numChannels, int offset, int numFrames)
{
    const auto n = static_cast<int> (juce::jmin<juce::int64> (owedFrames, numFrames));
    for (int c = 0; c < numChannels; ++c)
        std::memset (destination[c] + offset, 0,
                     sizeof (std::int32_t) * static_cast<size_t> (juce::jmax (0, n)));
    // With 5000 frames owed and room for 4096, 904 remain for the next call.
    owedFrames -= n;
    return juce::jmax (0, n);
}
