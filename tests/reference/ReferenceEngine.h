// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/CrossoverKernel.h"
#include "dsp/LoudnessMatcher.h"
#include "dsp/ProcessSpec.h"
#include "dsp/TrivelleEngine.h"
#include "reference/FrameworkFirCrossover.h"
#include "reference/ReferenceBandSaturator.h"

#include <juce_dsp/juce_dsp.h>

/** The plug-in's signal chain built from the framework's blocks: the oracle that TrivelleEngine is held
    against in the tests and timed against in the benchmarks.

    The same chain and the same designs as TrivelleEngine, with the split on the framework's direct-form
    FIR filters (FrameworkFirCrossover), the bands as ReferenceBandSaturator, and the dry signal delayed
    through the framework's Thiran delay line (at most 1024 samples). The meters and gain matching are
    the product's own. Not for real-time use: prepare() allocates.
*/
class ReferenceEngine
{
public:
    void prepare (const ProcessSpec& processSpec);
    void setHighCut (float hz);
    void setMix (float wetProportion) noexcept { mix = wetProportion; }
    void setBypassed (bool shouldBypass) noexcept { bypassed = shouldBypass; }

    /** In place, in pieces of the prepared block size, like TrivelleEngine::process. */
    void process (float* const* channels, int numChannels, int numSamples);

    int getLatencySamples() const noexcept { return latency; }
    const ReferenceBandSaturator& getLowBand() const noexcept { return lowBand; }

private:
    void processPiece (float* const* channels, int numSamples);

    int numChannels = 0, blockSize = 0, latency = 0;
    float mix = 0.45f;
    bool bypassed = false;
    float highCut = 17800.0f;
    FrameworkFirCrossover crossover;
    ReferenceBandSaturator lowBand, highBand;
    LoudnessMatcher outputMatcher{TrivelleEngine::outputMatchSeconds, TrivelleEngine::outputMatchMaxGainDb};
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> dryDelay;
    juce::AudioBuffer<float> wet, low;
};
