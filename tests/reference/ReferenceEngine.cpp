// SPDX-License-Identifier: GPL-3.0-or-later
#include "reference/ReferenceEngine.h"

#include "dsp/BandSettings.h"
#include "dsp/DryWetMix.h"
#include "dsp/InputGuard.h"
#include "dsp/MidSide.h"
#include "dsp/TrivelleEngine.h"

#include <array>

// Splits a mid/side copy of the input into two bands, saturates each, sums and decodes them, and
// blends the result with a delayed dry signal. prepare() builds the bands and crossover first
// because their latencies set the dry delay. process() cuts the caller's block into pieces that
// processPiece() takes through the chain in place, with the wet and low buffers as workspace.
void ReferenceEngine::prepare (const ProcessSpec& processSpec)
{
    const auto sampleRate = processSpec.sampleRate;
    numChannels = juce::jlimit (0, TrivelleEngine::maximumChannels, processSpec.numChannels);
    blockSize = juce::jmax (1, processSpec.maximumBlockSize);
    const bool oversample = sampleRate < TrivelleEngine::oversamplingLimit;

    auto highSettings = highBandSettings;
    // A cutoff chosen through setHighCut() survives preparation, because applySettings() would
    // otherwise restore the band's default.
    highSettings.lowPassFrequency = highCut;
    for (auto [band, settings] : {std::pair{&lowBand, lowBandSettings}, std::pair{&highBand, highSettings}})
    {
        band->prepare ({sampleRate, blockSize, numChannels});
        band->applySettings (settings);
        band->setOversampling (oversample);
    }
    outputMatcher.prepare ({sampleRate, blockSize, numChannels});
    wet.setSize (numChannels, blockSize);
    low.setSize (numChannels, blockSize);

    const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32)blockSize, (juce::uint32)numChannels};
    const auto kernel = CrossoverKernel::design (sampleRate, TrivelleEngine::crossoverFrequency);
    crossover.prepare (spec);
    crossover.setKernel (kernel);

    // One band's latency stands for both, as they get the same oversampling choice. The dry path
    // is delayed by the exact value, the reported latency is rounded: 300 plus 20.4 delays by
    // 320.4 and reports 320.
    const float exactLatency = (float)kernel.peakTap + lowBand.getLatencyInSamples();
    latency = juce::roundToInt (exactLatency);
    dryDelay.setMaximumDelayInSamples (1024);
    dryDelay.reset();
    dryDelay.prepare (spec);
    dryDelay.setDelay (juce::jlimit (0.0f, 1024.0f, exactLatency));
}

void ReferenceEngine::setHighCut (float hz)
{
    highCut = hz;
    highBand.setLowPassFrequency (hz);
}

void ReferenceEngine::process (float* const* channels, int channelCount, int numSamples)
{
    if (numSamples <= 0 || numChannels <= 0 || channelCount < numChannels)
        return;

    juce::ScopedNoDenormals noDenormals;
    std::array<float*, TrivelleEngine::maximumChannels> piece{};
    // With a prepared size of 512, a call of 1200 samples runs as 512, 512 and 176.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        for (int c = 0; c < numChannels; ++c)
            piece[(size_t)c] = channels[c] + start;
        processPiece (piece.data(), juce::jmin (blockSize, numSamples - start));
    }
}

void ReferenceEngine::processPiece (float* const* channels, int n)
{
    InputGuard::process (channels, numChannels, n);
    // Adapts the length to a shorter piece while reusing the storage from prepare().
    wet.setSize (numChannels, n, false, false, true);
    low.setSize (numChannels, n, false, false, true);
    for (int c = 0; c < numChannels; ++c)
        wet.copyFrom (c, 0, channels[c], n);

    MidSide::encode (wet.getArrayOfWritePointers(), numChannels, n);
    // The crossover filters both buffers in place, so each needs its own copy of the encoded
    // signal.
    for (int c = 0; c < numChannels; ++c)
        low.copyFrom (c, 0, wet, c, 0, n);
    crossover.process (low, wet);
    lowBand.process (low);
    highBand.process (wet);
    for (int c = 0; c < numChannels; ++c)
        wet.addFrom (c, 0, low, c, 0, n);
    MidSide::decode (wet.getArrayOfWritePointers(), numChannels, n);

    juce::AudioBuffer<float> host (channels, numChannels, n);
    // Runs before the dry delay overwrites the host buffer, so the matcher gets the undelayed
    // input.
    outputMatcher.process (host, wet);

    juce::dsp::AudioBlock<float> hostBlock (host);
    dryDelay.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
    // Bypass skips only the mix: the filters, detectors and delay have already advanced, and the
    // output is the dry signal at the same latency.
    if (!bypassed)
        DryWetMix::mixInto (channels, wet.getArrayOfReadPointers(), numChannels, n, mix);
}
