// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/RmsMeter.h"

#include <cmath>

void RmsMeter::prepare (int newNumChannels, double newSampleRate)
{
    numChannels = juce::jmax (0, newNumChannels);
    sampleRate = newSampleRate;
    numBins = numBinsInRing;
    // Guarded against nonsense rates below 200 Hz, where a bin would hold no samples.
    samplesPerBin = juce::jmax (1, (int)sampleRate / 200);

    bins.setSize (numChannels, numBins);
    bins.clear();
    sampleCount.assign ((size_t)numChannels, 0);
    binIndex.assign ((size_t)numChannels, 0);
    prepared = true;
}

void RmsMeter::process (const juce::AudioBuffer<float>& block)
{
    if (!prepared || numChannels <= 0)
        return;

    const auto channels = juce::jmin (numChannels, block.getNumChannels());
    const auto numSamples = block.getNumSamples();

    for (int c = 0; c < channels; ++c)
    {
        const auto* x = block.getReadPointer (c);
        auto* ring = bins.getWritePointer (c);
        auto& count = sampleCount[(size_t)c];
        auto& index = binIndex[(size_t)c];

        // Work a bin at a time; the running sum is the bin itself, so the rounding is that of adding the
        // squares one by one.
        int i = 0;
        while (i < numSamples)
        {
            const auto take = juce::jmin (numSamples - i, samplesPerBin - count);
            auto sum = ring[index];

            for (int k = 0; k < take; ++k)
                sum += x[i + k] * x[i + k];

            ring[index] = sum;
            count += take;
            i += take;

            if (count >= samplesPerBin)
            {
                index = index + 1 < numBins ? index + 1 : 0;
                ring[index] = 0.0f;
                count = 0;
            }
        }
    }
}

float RmsMeter::getLevel (int channel) const
{
    if (!prepared || channel < 0 || channel >= numChannels)
        return -200.0f;

    const auto* ring = bins.getReadPointer (channel);
    const auto current = binIndex[(size_t)channel];
    float sum = 0.0f;

    for (int i = 0; i < numBins; ++i)
        if (i != current)
            sum += ring[i];

    const auto meanSquare = sum / (float)((numBins - 1) * samplesPerBin);
    return juce::jmax (-200.0f, 10.0f * std::log10 (juce::jmax (meanSquare, 1.0e-21f)));
}
