// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/RmsMeter.h"

#include <cmath>

void RmsMeter::prepare (int newNumChannels, double newSampleRate)
{
    numChannels = juce::jmax (0, newNumChannels);
    sampleRate = newSampleRate;
    ring.prepare (numChannels, numBinsInRing, sampleRate);
    prepared = true;
}

void RmsMeter::process (const juce::AudioBuffer<float>& block)
{
    if (!prepared || numChannels <= 0)
        return;

    const auto channels = juce::jmin (numChannels, block.getNumChannels());
    const auto numSamples = block.getNumSamples();

    for (int c = 0; c < channels; ++c)
        ring.accumulate (c, block.getReadPointer (c), numSamples);
}

float RmsMeter::getLevel (int channel) const
{
    if (!prepared || channel < 0 || channel >= numChannels)
        return -200.0f;

    const auto meanSquare = ring.meanSquare (channel);
    return juce::jmax (-200.0f, 10.0f * std::log10 (juce::jmax (meanSquare, 1.0e-21f)));
}
