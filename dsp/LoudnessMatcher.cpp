// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/LoudnessMatcher.h"

#include <cmath>

void LoudnessMatcher::prepare (int newNumChannels, int newMaximumBlockSize, double newSampleRate,
                               float timeConstantSeconds, float maximumGainDb)
{
    law.prepare (newSampleRate, timeConstantSeconds, maximumGainDb);

    // Hosts prepare again often; unchanged settings keep the gain and meters running.
    if (prepared && newNumChannels == numChannels && (float)newSampleRate == (float)sampleRate &&
        newMaximumBlockSize == maximumBlockSize)
        return;

    numChannels = newNumChannels;
    maximumBlockSize = newMaximumBlockSize;
    sampleRate = newSampleRate;
    inputLoudness = outputLoudness = -200.0f;
    ramp.prepare (numChannels);
    inputMeter.prepare (numChannels, maximumBlockSize, sampleRate);
    outputMeter.prepare (numChannels, maximumBlockSize, sampleRate);
    prepared = true;
}

void LoudnessMatcher::reset() noexcept
{
    ramp.reset();
    inputLoudness = outputLoudness = -200.0f;
    inputMeter.reset();
    outputMeter.reset();
}

void LoudnessMatcher::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    if (!prepared)
        return;

    ramp.apply (output);
    LoudnessMeter::processPair (inputMeter, input, outputMeter, output);
    inputLoudness = inputMeter.getLoudness();
    outputLoudness = outputMeter.getLoudness();

    const auto numSamples = output.getNumSamples();
    if (numSamples <= 0 || numChannels < 1)
        return;

    const auto gain = ramp.getGainDb (0);
    const auto softLimit = std::abs (inputLoudness - outputLoudness) < slewLimitedBelowLu;
    const auto next = held ? gain : law.next (inputLoudness, outputLoudness, gain, numSamples, softLimit);
    for (int c = 0; c < numChannels; ++c)
        ramp.moveTo (c, next);
}
