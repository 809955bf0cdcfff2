// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** How far a matched gain moves in one block: the rule behind LevelMatcher and LoudnessMatcher, with no
    state of its own beyond its settings.

    From the level error (input minus output, in dB) the gain moves by error x blockLength x smoothing,
    a one-pole approach with the given time constant taken a block at a time. Soft-limited, that step is
    bent by a tanh towards the slew limit (0.2 dB per second), so a small error is closed at the one-pole
    rate and a large one no faster than the limit. While the input is silent (below -120 dB) the gain may
    only move back towards 0 dB. The result is held to [minimumGainDb, maximumGainDb]; NaN anywhere lands
    on the minimum.

    All arithmetic in float, in a fixed order, so every machine gives the same gains.
*/
class GainMatchLaw
{
public:
    static constexpr float minimumGainDb = -6.0f;
    static constexpr float slewLimitDbPerSecond = 0.2f;
    /** Below this input level the input counts as silent. */
    static constexpr float silenceDb = -120.0f;

    /** The one-pole time constant and the largest gain. */
    GainMatchLaw (float timeConstantSeconds, float maximumGainDb) noexcept;

    /** The rate the blocks' samples come at. */
    void prepare (double sampleRate) noexcept;

    /** The gain after a block of numSamples (> 0) samples, from previousGainDb and the levels measured up
        to the block's end. */
    float next (float inputDb, float outputDb, float previousGainDb, int numSamples,
                bool softLimit) const noexcept;

    float getMaximumGainDb() const noexcept { return maximumGainDb; }

private:
    float timeConstantSeconds, maximumGainDb;
    float sampleRate = 44100.0f;
    float smoothing = 0.0f;
};
