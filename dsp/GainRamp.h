// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Per-channel gains in dB that change once per block and are ramped across the next one.

    moveTo() makes the gain just reached the start of the next ramp and sets where it ends; apply() ramps
    each channel from the one to the other, linearly in amplitude over the block, as the framework's
    applyGainRamp() does, after an optional fixed gain. A channel whose ramp starts and ends at the same
    gain gets that gain as a fixed gain (0 dB leaves its samples alone).

    prepare() allocates; everything else allocates nothing.
*/
class GainRamp
{
public:
    /** numChannels channels at 0 dB. */
    void prepare (int numChannels);
    /** Every channel back to 0 dB, without allocating. */
    void reset() noexcept;

    /** The ramp of the next block on this channel starts at the gain it ends at now and ends at gainDb. */
    void moveTo (int channel, float gainDb) noexcept;

    /** preGain, then each channel's ramp: the same samples as buffer.applyGain (preGain) followed by the
        framework's applyGainRamp() on each channel, in one pass, with the channels' ramps side by side.
        Channels beyond the prepared ones get preGain alone; a cleared buffer is left as it is. */
    void apply (juce::AudioBuffer<float>& buffer, float preGain = 1.0f) noexcept;

    int getNumChannels() const noexcept { return (int)currentGainDb.size(); }
    /** Where the ramp of the next block ends. */
    float getGainDb (int channel) const { return currentGainDb[(size_t)channel]; }
    /** Where the ramp of the next block starts. */
    float getStartGainDb (int channel) const { return previousGainDb[(size_t)channel]; }

private:
    std::vector<float> currentGainDb, previousGainDb;
    // Per channel, the last gain apply() converted from dB, so that each block converts one.
    struct ConvertedGain
    {
        float dB = 0.0f, linear = 1.0f;
    };
    std::vector<ConvertedGain> lastConverted;
};
