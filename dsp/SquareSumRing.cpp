// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/SquareSumRing.h"

void SquareSumRing::prepare (int numChannels, int newNumBins, double sampleRate)
{
    numBins = juce::jmax (2, newNumBins);
    // Guarded against nonsense rates below 200 Hz, where a bin would hold no samples.
    samplesPerBin = juce::jmax (1, (int)sampleRate / 200);

    bins.setSize (numChannels, numBins);
    bins.clear();
    sampleCount.assign ((size_t)numChannels, 0);
    binIndex.assign ((size_t)numChannels, 0);
    means.assign ((size_t)numChannels, 0.0f);
}

void SquareSumRing::accumulate (int channel, const float* x, int numSamples)
{
    auto* ring = bins.getWritePointer (channel);
    auto& count = sampleCount[(size_t)channel];
    auto& index = binIndex[(size_t)channel];

    // A bin at a time; the running sum is the bin itself, so the rounding is that of adding the squares
    // one by one.
    bool completed = false;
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
            completed = true;
        }
    }

    if (completed)
        sumCompleteBins (channel);
}

float SquareSumRing::meanSquare (int channel) const
{
    return means[(size_t)channel];
}

void SquareSumRing::sumCompleteBins (int channel)
{
    const auto* ring = bins.getReadPointer (channel);
    const auto current = binIndex[(size_t)channel];
    float sum = 0.0f;

    for (int i = 0; i < numBins; ++i)
        if (i != current)
            sum += ring[i];

    means[(size_t)channel] = sum / (float)((numBins - 1) * samplesPerBin);
}
