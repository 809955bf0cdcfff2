// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/TrivelleEngine.h"

#include "dsp/DryWetMix.h"
#include "dsp/InputGuard.h"
#include "dsp/MidSide.h"

#include <array>
#include <cmath>
#include <limits>

TrivelleEngine::TrivelleEngine()
{
    // The voicings are given once: prepare() designs the filters again at its rate from them, and from
    // the high cut as last set, which only setHighCut() writes.
    lowBand.applySettings (lowBandSettings);
    highBand.applySettings (highBandSettings);
}

bool TrivelleEngine::prepare (const ProcessSpec& spec)
{
    const double sampleRate = spec.sampleRate;
    const int channels = juce::jlimit (0, maximumChannels, spec.numChannels);
    const int blockSize = juce::jmax (1, spec.maximumBlockSize);
    const ProcessSpec used{sampleRate, blockSize, channels};

    // Hosts prepare again often; unchanged settings keep the gains, meters and delays running.
    if (isPrepared() && used == ProcessSpec{preparedRate, preparedBlockSize, preparedChannels})
        return false;

    preparedRate = sampleRate;
    preparedChannels = channels;
    preparedBlockSize = blockSize;
    if (channels == 0)
    {
        tail = 0;
        return true;
    }

    const bool oversample = sampleRate < oversamplingLimit;
    for (auto* band : {&lowBand, &highBand})
    {
        band->prepare (used);
        band->setOversampling (oversample);
    }

    outputMatcher.prepare (used);
    for (auto* buffer : {&midSide, &low, &high, &wet})
        buffer->setSize (channels, blockSize);
    missingChannels.setSize (channels, blockSize);

    kernel = CrossoverKernel::design (sampleRate, crossoverFrequency);
    crossover.prepare (used);
    crossover.setKernel (kernel.lowPass.data(), (int)kernel.lowPass.size(), kernel.peakTap);

    // The oversampler's delay is a whole number of samples, so the dry path lines up exactly.
    latency = kernel.peakTap + juce::roundToInt (lowBand.getLatencyInSamples());
    dryDelay.prepare (channels, latency);
    dryDelay.setDelay (latency);

    // The split's taps after its peak, then the longer band. The high band's low-pass, whatever the high
    // cut, rings for a few samples only; the high-passes near 12 Hz decide.
    const auto splitTail = (int)kernel.lowPass.size() - 1 - kernel.peakTap;
    const auto decayDb = tailFloorDb + tailHeadroomDb;
    const auto bandTail = juce::jmax (lowBand.getTailSamples (decayDb), highBand.getTailSamples (decayDb));
    tail = bandTail > std::numeric_limits<int>::max() - splitTail ? std::numeric_limits<int>::max()
                                                                  : splitTail + bandTail;
    return true;
}

void TrivelleEngine::reset() noexcept
{
    crossover.reset();
    lowBand.reset();
    highBand.reset();
    outputMatcher.reset();
    dryDelay.reset();
}

void TrivelleEngine::setHighCut (float hz) noexcept
{
    highBand.setLowPassFrequency (hz);
}

void TrivelleEngine::setMix (float wetProportion) noexcept
{
    mix.store (wetProportion, std::memory_order_relaxed);
}

void TrivelleEngine::setBypassed (bool shouldBypass) noexcept
{
    bypassed.store (shouldBypass, std::memory_order_relaxed);
}

void TrivelleEngine::setGainMatchingHeld (bool shouldHold) noexcept
{
    lowBand.getLevelMatcher().setHeld (shouldHold);
    highBand.getLevelMatcher().setHeld (shouldHold);
    outputMatcher.setHeld (shouldHold);
}

float TrivelleEngine::getOutputLoudness() const noexcept
{
    const float in = outputMatcher.getInputLoudness();
    return in + (outputMatcher.getOutputLoudness() - in) * mix.load (std::memory_order_relaxed);
}

void TrivelleEngine::process (float* const* channels, int numChannels, int numSamples, BandObserver* observer,
                              Bypass bypass) noexcept
{
    // Long tails decay into subnormals in the filters and delays; flush them even if the host did not.
    juce::ScopedNoDenormals noDenormals;

    if (numSamples <= 0 || numChannels <= 0 || !isPrepared())
        return;

    // A channel the block lacks is silence from the scratch, so the ones it has keep the latency.
    std::array<float*, maximumChannels> piece{};
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const int n = juce::jmin (preparedBlockSize, numSamples - start);
        for (int c = 0; c < preparedChannels; ++c)
        {
            if (c < numChannels)
            {
                piece[(size_t)c] = channels[c] + start;
            }
            else
            {
                missingChannels.clear (c, 0, n);
                piece[(size_t)c] = missingChannels.getWritePointer (c);
            }
        }
        processPiece (piece.data(), n, observer,
                      bypass == Bypass::forced || bypassed.load (std::memory_order_relaxed));
    }
}

void TrivelleEngine::processPiece (float* const* channels, int n, BandObserver* observer,
                                   bool bypassBlock) noexcept
{
    const int numChannels = preparedChannels;
    InputGuard::process (channels, numChannels, n);

    // The work buffers were sized for the prepared block; shorter blocks reuse their storage.
    for (auto* buffer : {&midSide, &low, &high, &wet})
        buffer->setSize (numChannels, n, false, false, true);

    for (int c = 0; c < numChannels; ++c)
        midSide.copyFrom (c, 0, channels[c], n);
    MidSide::encode (midSide.getArrayOfWritePointers(), numChannels, n);
    crossover.process (midSide.getArrayOfReadPointers(), low.getArrayOfWritePointers(),
                       high.getArrayOfWritePointers(), numChannels, n);
    BandSaturator::processPair (lowBand, low, highBand, high);

    if (observer != nullptr)
        observer->bandsProcessed (low.getReadPointer (0), high.getReadPointer (0), n);

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::add (wet.getWritePointer (c), high.getReadPointer (c),
                                          low.getReadPointer (c), n);
    MidSide::decode (wet.getArrayOfWritePointers(), numChannels, n);

    // The input is still in channels (the dry delay comes next), so both loudness weightings run in
    // one pass here. Nothing before this point reads the input loudness.
    outputMatcher.process (juce::AudioBuffer<float> (channels, numChannels, n), wet);

    dryDelay.process (channels, numChannels, n);
    // Bypass leaves the delayed dry signal, so switching it never shifts the output in time.
    if (!bypassBlock)
        DryWetMix::mixInto (channels, wet.getArrayOfReadPointers(), numChannels, n,
                            mix.load (std::memory_order_relaxed));
}
