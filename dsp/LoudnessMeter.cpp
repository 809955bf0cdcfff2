// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/LoudnessMeter.h"

#include <cmath>

// Turns audio into one cached loudness reading. A copy of each block passes through the two filter
// sections in work, the weighted samples go into the ring, and the reading is worked out again
// from the ring's means once a bin has completed. process() does this for one meter and
// processPair() for two at once; both go through accumulateWork() and computeLoudness(), so the
// readings follow the same steps. prepare() comes first, as it sizes work and the ring and sets
// the filters.
void LoudnessMeter::prepare (const ProcessSpec& spec)
{
    numChannels = juce::jmax (0, spec.numChannels);
    // At least 1, because the block loops advance by this value and a step of 0 would never end.
    maximumBlockSize = juce::jmax (1, spec.maximumBlockSize);
    sampleRate = spec.sampleRate;
    ring.prepare (numChannels, numBinsInRing, sampleRate);
    work.setSize (numChannels, maximumBlockSize);

    const auto highPass = juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (sampleRate, 60.0f);
    const auto shelf =
        juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f);
    weighting.prepare (numChannels, 2);
    // JUCE leaves a0 out of its normalised coefficients, so the first-order section has 3 values
    // and the shelf 5; the count goes along with each pointer.
    weighting.setSection (0, highPass->getRawCoefficients(), (int)highPass->coefficients.size());
    weighting.setSection (1, shelf->getRawCoefficients(), (int)shelf->coefficients.size());
    prepared = true;
    loudness = computeLoudness();
}

void LoudnessMeter::reset() noexcept
{
    ring.reset();
    weighting.reset();
    loudness = computeLoudness();
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& block)
{
    if (!prepared || numChannels <= 0)
        return;

    // Only the measured channels are weighted, and a block longer than the prepared maximum is taken
    // in pieces, so work never grows on the audio thread.
    const auto channels = juce::jmin (numChannels, block.getNumChannels());
    const auto numSamples = block.getNumSamples();
    bool changed = false;

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        // With a maximum of 512, a block of 1200 samples is taken as 512, 512 and 176.
        const auto length = juce::jmin (maximumBlockSize, numSamples - start);

        for (int c = 0; c < channels; ++c)
            work.copyFrom (c, 0, block, c, start, length);

        weighting.process (work.getArrayOfWritePointers(), channels, length);
        // The call stands left of the ||: the other way round, a bin completed in an earlier piece
        // would skip it and this piece would never be measured.
        changed = accumulateWork (channels, length) || changed;
    }

    if (changed)
        loudness = computeLoudness();
}

// The order within the || matters here too. If changed came first, a bin completing in channel 0
// would keep the later channels' samples out of the ring.
bool LoudnessMeter::accumulateWork (int channels, int length)
{
    bool changed = false;
    for (int c = 0; c < channels; ++c)
        changed = ring.accumulate (c, work.getReadPointer (c), length) || changed;
    return changed;
}

void LoudnessMeter::processPair (LoudnessMeter& first, const juce::AudioBuffer<float>& firstBlock,
                                 LoudnessMeter& second, const juce::AudioBuffer<float>& secondBlock)
{
    const auto channels = juce::jmin (first.numChannels, firstBlock.getNumChannels());
    const auto numSamples = firstBlock.getNumSamples();
    // One start and length serve both meters in the joint pass, so the channel counts, block
    // lengths and maximum sizes have to agree; otherwise each meter runs by its own limits.
    const auto alike =
        first.prepared && second.prepared && first.numChannels == second.numChannels && channels >= 1 &&
        secondBlock.getNumChannels() >= channels && secondBlock.getNumSamples() == numSamples &&
        first.maximumBlockSize == second.maximumBlockSize && first.sampleRate == second.sampleRate;
    if (!alike)
    {
        first.process (firstBlock);
        second.process (secondBlock);
        return;
    }

    // Kept apart because the rings can be at different points in a bin, for instance after only
    // one meter was reset.
    bool firstChanged = false, secondChanged = false;
    for (int start = 0; start < numSamples; start += first.maximumBlockSize)
    {
        const auto length = juce::jmin (first.maximumBlockSize, numSamples - start);
        for (int c = 0; c < channels; ++c)
        {
            first.work.copyFrom (c, 0, firstBlock, c, start, length);
            second.work.copyFrom (c, 0, secondBlock, c, start, length);
        }

        BiquadCascade<float>::processPair (first.weighting, first.work.getArrayOfWritePointers(),
                                           second.weighting, second.work.getArrayOfWritePointers(), channels,
                                           length);
        firstChanged = first.accumulateWork (channels, length) || firstChanged;
        secondChanged = second.accumulateWork (channels, length) || secondChanged;
    }

    if (firstChanged)
        first.loudness = first.computeLoudness();
    if (secondChanged)
        second.loudness = second.computeLoudness();
}

float LoudnessMeter::getLoudness() const
{
    return prepared ? loudness : -200.0f;
}

// Adds the channel powers before the logarithm: two channels with a mean square of 0.01 give 0.02,
// about -17.0 dB, and so -17.6 LUFS. The floor of 1e-21 keeps the logarithm finite for silent
// channels; with no channels the sum is 0 and the outer limit turns minus infinity into -200.
float LoudnessMeter::computeLoudness() const
{
    float sum = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto weight = (c == 4 || c == 5) ? 1.4f : 1.0f;
        sum += juce::jmax (ring.meanSquare (c), 1.0e-21f) * weight;
    }

    return juce::jmax (-200.0f, 10.0f * std::log10 (sum) - 0.621f);
}
