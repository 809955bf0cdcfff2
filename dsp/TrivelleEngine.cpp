// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/TrivelleEngine.h"

#include <array>
#include <cmath>

TrivelleEngine::TrivelleEngine()
{
    highBand.applySettings (highBandSettings);
}

void TrivelleEngine::guardInput (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto* data = channels[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            data[i] =
                std::isfinite (x) ? juce::jlimit (-maximumInputMagnitude, maximumInputMagnitude, x) : 0.0f;
        }
    }
}

void TrivelleEngine::encodeMidSide (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 2)
        return;

    auto* left = channels[0];
    auto* right = channels[1];
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        left[i] = (l + r) * 0.5f;
        right[i] = (l - r) * 0.5f;
    }
}

void TrivelleEngine::decodeMidSide (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 2)
        return;

    auto* mid = channels[0];
    auto* side = channels[1];
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mid[i];
        const float s = side[i];
        mid[i] = m + s;
        side[i] = m - s;
    }
}

void TrivelleEngine::mixWetIntoDry (float* const* dry, const float* const* wet, int numChannels,
                                    int numSamples, float mix) noexcept
{
    const float m = mix;
    const float g = 1.0f - m;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = dry[c];
        const auto* in = wet[c];
        for (int i = 0; i < numSamples; ++i)
            out[i] = m * in[i] + g * out[i];
    }
}

bool TrivelleEngine::prepare (double sampleRate, int numChannels, int maximumBlockSize)
{
    const int channels = juce::jlimit (0, maximumChannels, numChannels);
    const int blockSize = juce::jmax (1, maximumBlockSize);

    // Hosts prepare again often; unchanged settings keep the gains, meters and delays running.
    if (isPrepared() && sampleRate == preparedRate && channels == preparedChannels &&
        blockSize == preparedBlockSize)
        return false;

    preparedRate = sampleRate;
    preparedChannels = channels;
    preparedBlockSize = blockSize;
    if (channels == 0)
        return true;

    const bool oversample = sampleRate < oversamplingLimit;
    auto highSettings = highBandSettings;
    highSettings.lowPassFrequency = highBand.getLowPassFrequency();
    for (auto [band, settings] : {std::pair{&lowBand, lowBandSettings}, std::pair{&highBand, highSettings}})
    {
        band->prepare (channels, blockSize, sampleRate);
        band->applySettings (settings);
        band->setOversampling (oversample);
    }

    outputAutoGain.prepare (channels, blockSize, sampleRate, outputMatchSeconds, outputMatchMaxGainDb);
    wet.setSize (channels, blockSize);
    low.setSize (channels, blockSize);

    kernel = CrossoverKernel::design (sampleRate, crossoverFrequency);
    crossover.prepare (channels, blockSize);
    crossover.setKernel (kernel.lowPass.data(), (int)kernel.lowPass.size(), kernel.peakTap);

    // The oversampler's delay is a whole number of samples, so the dry path lines up exactly.
    latency = kernel.peakTap + juce::roundToInt (lowBand.getLatencyInSamples());
    dryDelay.prepare (channels, latency);
    dryDelay.setDelay (latency);
    return true;
}

void TrivelleEngine::reset() noexcept
{
    crossover.reset();
    lowBand.reset();
    highBand.reset();
    outputAutoGain.reset();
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

float TrivelleEngine::getOutputLoudness() const noexcept
{
    const float in = outputAutoGain.getInputLoudness();
    return in + (outputAutoGain.getOutputLoudness() - in) * mix.load (std::memory_order_relaxed);
}

void TrivelleEngine::process (float* const* channels, int numChannels, int numSamples, BandObserver* observer,
                              Bypass bypass) noexcept
{
    // Long tails decay into subnormals in the filters and delays; flush them even if the host did not.
    juce::ScopedNoDenormals noDenormals;

    if (numSamples <= 0 || !isPrepared() || numChannels < preparedChannels)
        return;

    std::array<float*, maximumChannels> piece{};
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        for (int c = 0; c < preparedChannels; ++c)
            piece[(size_t)c] = channels[c] + start;
        processPiece (piece.data(), juce::jmin (preparedBlockSize, numSamples - start), observer,
                      bypass == Bypass::forced || bypassed.load (std::memory_order_relaxed));
    }
}

void TrivelleEngine::processPiece (float* const* channels, int n, BandObserver* observer,
                                   bool bypassBlock) noexcept
{
    const int numChannels = preparedChannels;
    guardInput (channels, numChannels, n);

    // The work buffers were sized for the prepared block; shorter blocks reuse their storage.
    wet.setSize (numChannels, n, false, false, true);
    low.setSize (numChannels, n, false, false, true);
    for (int c = 0; c < numChannels; ++c)
        wet.copyFrom (c, 0, channels[c], n);

    if (outputAutoGain.isPrepared())
        outputAutoGain.measureInputLoudness (wet);

    encodeMidSide (wet.getArrayOfWritePointers(), numChannels, n);
    // wet holds mid/side and becomes the high band; low becomes the low band.
    crossover.process (wet.getArrayOfReadPointers(), low.getArrayOfWritePointers(),
                       wet.getArrayOfWritePointers(), numChannels, n);

    if (!bandsBypassedForTesting)
    {
        lowBand.process (low);
        highBand.process (wet);
    }

    if (observer != nullptr)
        observer->bandsProcessed (low.getReadPointer (0), wet.getReadPointer (0), n);

    for (int c = 0; c < numChannels; ++c)
        wet.addFrom (c, 0, low, c, 0, n);
    decodeMidSide (wet.getArrayOfWritePointers(), numChannels, n);

    outputAutoGain.applyGain (wet);
    if (outputAutoGain.isPrepared())
    {
        outputAutoGain.measureOutputLoudness (wet);
        outputAutoGain.updateLinked (n);
    }

    dryDelay.process (channels, numChannels, n);
    // Bypass leaves the delayed dry signal, so switching it never shifts the output in time.
    if (!bypassBlock)
        mixWetIntoDry (channels, wet.getArrayOfReadPointers(), numChannels, n,
                       mix.load (std::memory_order_relaxed));
}
