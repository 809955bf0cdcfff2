// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_dsp/juce_dsp.h>

/** The two-band split on the framework's convolution engines: one engine runs the low-pass kernel, the
    other the complementary high-pass kernel. This is the reference the fast FirCrossover is held
    against; the plug-in does not use it.

    Each engine is a juce::dsp::Convolution with its own background loading thread. Kernels handed over
    by loadKernels() are installed by the following prepare(), so a design is in place from the first
    sample after preparation.

    prepare() and loadKernels() allocate; process() does not.
*/
class ConvolutionCrossover
{
public:
    /** Prepares both engines; installs kernels passed to loadKernels() since the last prepare. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Hands copies of both kernels (one identical channel per audio channel) to the engines. */
    void loadKernels (const juce::AudioBuffer<float>& lowKernel, const juce::AudioBuffer<float>& highKernel,
                      double sampleRate);

    /** low holds a copy of the input and becomes the low band; high holds the input and becomes the high
        band. */
    void process (juce::AudioBuffer<float>& low, juce::AudioBuffer<float>& high) noexcept;

private:
    juce::dsp::Convolution lowEngine, highEngine;
};
