// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/SquareSumRing.h"

#include <algorithm>

namespace
{
float sumOfSquares (const float* x, int n) noexcept
{
    constexpr int lanes = 8;
    float partial[lanes] = {};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        for (int k = 0; k < lanes; ++k)
            partial[k] += x[i + k] * x[i + k];

    float sum = ((partial[0] + partial[4]) + (partial[1] + partial[5])) +
                ((partial[2] + partial[6]) + (partial[3] + partial[7]));
    for (; i < n; ++i)
        sum += x[i] * x[i];
    return sum;
}
} // namespace

void SquareSumRing::prepare (int numChannels, int newNumBins, double sampleRate)
{
    numBins = juce::jmax (2, newNumBins);
    // Guarded against nonsense rates below 200 Hz, where a bin would hold no samples.
    samplesPerBin = juce::jmax (1, (int)sampleRate / 200);

    bins.setSize (numChannels, numBins);
    bins.clear();
    sampleCount.assign ((size_t)numChannels, 0);
    binIndex.assign ((size_t)numChannels, 0);
    groupSums.setSize (numChannels, (numBins + binsPerGroup - 1) / binsPerGroup);
    groupSums.clear();
    means.assign ((size_t)numChannels, 0.0f);
}

void SquareSumRing::reset() noexcept
{
    bins.clear();
    std::fill (sampleCount.begin(), sampleCount.end(), 0);
    std::fill (binIndex.begin(), binIndex.end(), 0);
    groupSums.clear();
    std::fill (means.begin(), means.end(), 0.0f);
}

bool SquareSumRing::accumulate (int channel, const float* x, int numSamples)
{
    auto* ring = bins.getWritePointer (channel);
    auto& count = sampleCount[(size_t)channel];
    const auto& index = binIndex[(size_t)channel];

    // A bin at a time. The squares of a stretch are added in eight interleaved partial sums, which the
    // compiler keeps in vector registers, and then to the bin: a sequential sum would wait on every add.
    bool completed = false;
    int i = 0;
    while (i < numSamples)
    {
        const auto take = juce::jmin (numSamples - i, samplesPerBin - count);
        ring[index] += sumOfSquares (x + i, take);
        count += take;
        i += take;

        if (count >= samplesPerBin)
        {
            completeBin (channel);
            count = 0;
            completed = true;
        }
    }
    return completed;
}

float SquareSumRing::meanSquare (int channel) const
{
    return means[(size_t)channel];
}

void SquareSumRing::completeBin (int channel)
{
    auto* ring = bins.getWritePointer (channel);
    auto& index = binIndex[(size_t)channel];
    auto* groups = groupSums.getWritePointer (channel);

    // The next bin starts empty over the oldest one, so the sum of every bin is now the sum of the
    // complete ones. Only the groups of the two bins that changed are summed again.
    const auto completed = index;
    index = completed + 1 < numBins ? completed + 1 : 0;
    ring[index] = 0.0f;

    const auto sumGroup = [&] (int group)
    {
        const auto end = juce::jmin (numBins, (group + 1) * binsPerGroup);
        double sum = 0.0;
        for (int k = group * binsPerGroup; k < end; ++k)
            sum += (double)ring[k];
        groups[group] = sum;
    };
    sumGroup (completed / binsPerGroup);
    if (index / binsPerGroup != completed / binsPerGroup)
        sumGroup (index / binsPerGroup);

    double total = 0.0;
    for (int g = 0; g < groupSums.getNumSamples(); ++g)
        total += groups[g];
    means[(size_t)channel] = (float)(total / (double)((numBins - 1) * samplesPerBin));
}
