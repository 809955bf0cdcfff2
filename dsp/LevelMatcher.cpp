// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/LevelMatcher.h"

#include <algorithm>

// Closes a gain loop per channel around the owner's processing. measureInput() stores the level
// before it; matchOutput() gains the processed block, meters the gained result and sets each
// ramp's next target from the two stored levels. Because the output is metered after its gain, a
// step works on the error that is still left. measureInput() has to come first in a block, or the
// step compares with an older input level.
void LevelMatcher::prepare (const ProcessSpec& newSpec)
{
    law.prepare (newSpec.sampleRate);

    // Hosts prepare again often; unchanged settings keep the gains and meters running.
    if (prepared && newSpec == spec)
        return;

    spec = newSpec;
    const auto size = (size_t)std::max (0, spec.numChannels);
    inputLevelDb.assign (size, -200.0f);
    outputLevelDb.assign (size, -200.0f);
    ramp.prepare (spec.numChannels);
    inputMeter.prepare (spec);
    outputMeter.prepare (spec);
    prepared = true;
}

void LevelMatcher::reset() noexcept
{
    std::fill (inputLevelDb.begin(), inputLevelDb.end(), -200.0f);
    std::fill (outputLevelDb.begin(), outputLevelDb.end(), -200.0f);
    ramp.reset();
    inputMeter.reset();
    outputMeter.reset();
}

void LevelMatcher::measureInput (const juce::AudioBuffer<float>& block)
{
    if (!prepared)
        return;

    inputMeter.process (block);
    for (int c = 0; c < std::min (spec.numChannels, block.getNumChannels()); ++c)
        inputLevelDb[(size_t)c] = inputMeter.getLevel (c);
}

void LevelMatcher::matchOutput (juce::AudioBuffer<float>& block, float preGain)
{
    ramp.apply (block, preGain);

    const auto numSamples = block.getNumSamples();
    if (!prepared || numSamples <= 0)
        return;

    outputMeter.process (block);
    for (int c = 0; c < std::min (spec.numChannels, block.getNumChannels()); ++c)
        outputLevelDb[(size_t)c] = outputMeter.getLevel (c);

    for (int c = 0; c < spec.numChannels; ++c)
    {
        // Held, the target is set to itself: a channel heading for 3 dB gets 3 dB again, so its
        // next ramp is flat.
        const auto gain = ramp.getGainDb (c);
        ramp.moveTo (
            c, held ? gain
                    : law.next (inputLevelDb[(size_t)c], outputLevelDb[(size_t)c], gain, numSamples, true));
    }
}
