// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/GainMatchLaw.h"
#include "dsp/GainRamp.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/ProcessSpec.h"

/** Slow loudness matching of a processed signal to its input: one gain for all channels, moved from the
    difference of the two short-term loudnesses.

    Once per block, process (input, output) applies the gain ramp to the output in place, measures the
    input and the gained output in one pass, and moves the gain by GainMatchLaw from the loudness error
    at the block's end; the next block ramps to it. A large error is closed at the full one-pole rate;
    only the last 2 LU are slew-limited. A block of zero samples changes nothing.

    Held (setHeld), the meters go on measuring but the gain stays: the ramp in progress ends with the
    next block, and from then on every block gets the same fixed gain.

    prepare() allocates; everything else, reset() included, allocates nothing.
*/
class LoudnessMatcher
{
public:
    /** The one-pole time constant of the matching and the largest gain (see GainMatchLaw). */
    LoudnessMatcher (float timeConstantSeconds, float maximumGainDb) noexcept
        : law (timeConstantSeconds, maximumGainDb)
    {
    }

    /** Below this loudness error (LU) the step is slew-limited. */
    static constexpr float slewLimitedBelowLu = 2.0f;

    /** Sizes meters and gain. Repeating it with unchanged channel count, rate and block size keeps the
        gain and the meters. */
    void prepare (const ProcessSpec& spec);

    /** Back to 0 dB with nothing measured, as a first prepare() leaves it. */
    void reset() noexcept;

    /** Gains output in place and measures both; input is the signal output is matched to, unchanged.
        Both have at least the prepared channels and the same length, at most the prepared block size.
        Unprepared, it does nothing. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    void setHeld (bool shouldHold) noexcept { held = shouldHold; }
    bool isHeld() const noexcept { return held; }

    bool isPrepared() const noexcept { return prepared; }
    /** Short-term loudness in LUFS, -200 before anything was measured. */
    float getInputLoudness() const noexcept { return inputLoudness; }
    float getOutputLoudness() const noexcept { return outputLoudness; }
    /** The gain the next block's ramp ends at (every channel's). */
    float getGainDb() const { return ramp.getNumChannels() > 0 ? ramp.getGainDb (0) : 0.0f; }

private:
    ProcessSpec spec;
    bool prepared = false;
    bool held = false;
    GainMatchLaw law;
    GainRamp ramp;
    float inputLoudness = -200.0f, outputLoudness = -200.0f;
    LoudnessMeter inputMeter, outputMeter;
};
