// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/GainMatchLaw.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

// Turns a level error into a bounded gain step for one block. The constructor and prepare() derive
// the per-sample smoothing, which next() scales by the block length; the caller carries the gain
// between calls.
GainMatchLaw::GainMatchLaw (float newTimeConstantSeconds, float newMaximumGainDb) noexcept
    : timeConstantSeconds (newTimeConstantSeconds)
    , maximumGainDb (newMaximumGainDb)
{
    prepare (sampleRate);
}

void GainMatchLaw::prepare (double newSampleRate) noexcept
{
    sampleRate = (float)newSampleRate;
    smoothing = 1.0f - std::exp (-1.0f / (timeConstantSeconds * sampleRate));
}

float GainMatchLaw::next (float inputDb, float outputDb, float previousGainDb, int numSamples,
                          bool softLimit) const noexcept
{
    const auto blocksPerSecond = sampleRate / (float)numSamples;
    const auto blockCoefficient = (float)numSamples * smoothing;
    // At 48000 Hz a block of 480 samples is 1/100 second, so the limit is 0.002 dB.
    const auto maxStep = slewLimitDbPerSecond / blocksPerSecond;

    auto step = (inputDb - outputDb) * blockCoefficient;

    // Equal signs mean moving away from 0 dB: gain -3 drops a step of -0.1 but accepts +0.1.
    if (inputDb < silenceDb && previousGainDb * step > 0.0f)
        step = 0.0f;

    if (softLimit)
        step = maxStep * juce::dsp::FastMathApproximations::tanh (step / maxStep);

    auto gain = previousGainDb + step;

    // Written so that NaN fails the first test and lands on the minimum.
    if (!(gain >= minimumGainDb))
        gain = minimumGainDb;
    else if (gain > maximumGainDb)
        gain = maximumGainDb;

    return gain;
}
