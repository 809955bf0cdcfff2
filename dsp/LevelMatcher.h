// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/GainMatchLaw.h"
#include "dsp/GainRamp.h"
#include "dsp/ProcessSpec.h"
#include "dsp/RmsMeter.h"

#include <vector>

/** Slow gain matching per channel: keeps each channel of a processed signal at the one-second RMS level
    of the same channel before processing.

    Per block, around the owner's own processing:
        measureInput (block)           the block before processing
        matchOutput (block, preGain)   the block after it, in place
    matchOutput() applies the gain ramp (after the fixed preGain), measures the result, and moves each
    channel's gain by GainMatchLaw (soft-limited) from the levels measured up to this block's end; the
    next block ramps to it. A block of zero samples changes no gain.

    Held (setHeld), the meters go on measuring but the gains stay: the ramp in progress ends with the
    next block, and from then on every block gets the same fixed gain.

    prepare() allocates; everything else, reset() included, allocates nothing.
*/
class LevelMatcher
{
public:
    /** The one-pole time constant of the matching and the largest gain (see GainMatchLaw). */
    LevelMatcher (float timeConstantSeconds, float maximumGainDb) noexcept
        : law (timeConstantSeconds, maximumGainDb)
    {
    }

    /** Sizes meters and gains. Repeating it with unchanged channel count, rate and block size keeps the
        gains and the meters' rings. */
    void prepare (const ProcessSpec& spec);

    /** Back to 0 dB with nothing measured, as a first prepare() leaves it. */
    void reset() noexcept;

    /** Measures the block before the owner processes it. */
    void measureInput (const juce::AudioBuffer<float>& block);
    /** Gains the processed block in place and moves the gains for the next one. Unprepared, it applies
        preGain alone. */
    void matchOutput (juce::AudioBuffer<float>& block, float preGain = 1.0f);

    void setHeld (bool shouldHold) noexcept { held = shouldHold; }
    bool isHeld() const noexcept { return held; }

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return spec.numChannels; }
    float getInputLevelDb (int channel) const { return inputLevelDb[(size_t)channel]; }
    float getOutputLevelDb (int channel) const { return outputLevelDb[(size_t)channel]; }
    /** The gain the next block's ramp ends at. */
    float getGainDb (int channel) const { return ramp.getGainDb (channel); }
    /** The gain the next block's ramp starts at. */
    float getStartGainDb (int channel) const { return ramp.getStartGainDb (channel); }

private:
    ProcessSpec spec;
    bool prepared = false;
    bool held = false;
    GainMatchLaw law;
    GainRamp ramp;
    std::vector<float> inputLevelDb, outputLevelDb;
    RmsMeter inputMeter, outputMeter;
};
