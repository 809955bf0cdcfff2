// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/LoudnessMeter.h"

#include <cmath>

void LoudnessMeter::prepare (int newNumChannels, int newMaximumBlockSize, double newSampleRate)
{
    numChannels = juce::jmax (0, newNumChannels);
    maximumBlockSize = juce::jmax (1, newMaximumBlockSize);
    sampleRate = newSampleRate;
    numBins = numBinsInRing;
    // Guarded against nonsense rates below 200 Hz, where a bin would hold no samples.
    samplesPerBin = juce::jmax (1, (int)sampleRate / 200);

    bins.setSize (numChannels, numBins);
    bins.clear();
    sampleCount.assign ((size_t)numChannels, 0);
    binIndex.assign ((size_t)numChannels, 0);
    work.setSize (numChannels, maximumBlockSize);

    // The coefficient objects are shared with the per-channel filters; overwrite them in place.
    *highPass.state = *juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (sampleRate, 60.0f);
    *shelf.state = *juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f);

    const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32)maximumBlockSize,
                                      (juce::uint32)juce::jmax (1, numChannels)};
    highPass.prepare (spec);
    shelf.prepare (spec);
    prepared = true;
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& block)
{
    if (!prepared || numChannels <= 0)
        return;

    // Only the measured channels are weighted, and a block longer than the prepared maximum is taken
    // in pieces, so work never grows on the audio thread.
    const auto channels = juce::jmin (numChannels, block.getNumChannels());
    const auto numSamples = block.getNumSamples();

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const auto length = juce::jmin (maximumBlockSize, numSamples - start);

        for (int c = 0; c < channels; ++c)
            work.copyFrom (c, 0, block, c, start, length);

        auto weighted = juce::dsp::AudioBlock<float> (work)
                            .getSubsetChannelBlock (0, (size_t)channels)
                            .getSubBlock (0, (size_t)length);
        highPass.process (juce::dsp::ProcessContextReplacing<float> (weighted));
        shelf.process (juce::dsp::ProcessContextReplacing<float> (weighted));

        for (int c = 0; c < channels; ++c)
            accumulate (c, work.getReadPointer (c), length);
    }
}

void LoudnessMeter::accumulate (int channel, const float* x, int numSamples)
{
    auto* ring = bins.getWritePointer (channel);
    auto& count = sampleCount[(size_t)channel];
    auto& index = binIndex[(size_t)channel];

    // A bin at a time; the running sum is the bin itself, so the rounding is that of adding the squares
    // one by one.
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

float LoudnessMeter::meanSquare (int channel) const
{
    const auto* ring = bins.getReadPointer (channel);
    const auto current = binIndex[(size_t)channel];
    float sum = 0.0f;

    for (int i = 0; i < numBins; ++i)
        if (i != current)
            sum += ring[i];

    return sum / (float)((numBins - 1) * samplesPerBin);
}

float LoudnessMeter::getLoudness() const
{
    if (!prepared)
        return -200.0f;

    float sum = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto weight = (c == 4 || c == 5) ? 1.4f : 1.0f;
        sum += juce::jmax (meanSquare (c), 1.0e-21f) * weight;
    }

    return juce::jmax (-200.0f, 10.0f * std::log10 (sum) - 0.621f);
}
