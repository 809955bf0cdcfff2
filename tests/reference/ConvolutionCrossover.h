// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/CrossoverKernel.h"

#include <juce_dsp/juce_dsp.h>

/** The two-band split on the framework's convolution engines: one engine runs the low-pass kernel, the
    other the complementary high-pass kernel. The reference the plug-in's FirCrossover is held against.

    Each engine is a juce::dsp::Convolution with its own background loading thread. A kernel handed over
    by loadKernel() is installed by the following prepare(), so a design is in place from the first
    sample after preparation.

    prepare() and loadKernel() allocate; process() does not.
*/
class ConvolutionCrossover
{
public:
    /** Prepares both engines; installs a kernel passed to loadKernel() since the last prepare. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Hands both kernels, one identical channel per audio channel, to the engines. */
    void loadKernel (const CrossoverKernel& kernel, int numChannels, double sampleRate);

    /** low holds a copy of the input and becomes the low band; high holds the input and becomes the high
        band. */
    void process (juce::AudioBuffer<float>& low, juce::AudioBuffer<float>& high) noexcept;

private:
    juce::dsp::Convolution lowEngine, highEngine;
};
