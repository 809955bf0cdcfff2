// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/CrossoverKernel.h"

#include <juce_dsp/juce_dsp.h>

/** The two-band split on the framework's direct-form FIR filters (juce::dsp::FIR::Filter): one runs the
    low-pass kernel, the other the complementary high-pass kernel, for every channel. The split of the
    reference chain.

    Direct form rather than the framework's FFT convolution (ConvolutionCrossover) because its rounding is
    relative to the signal: the FFT engines leave an absolute noise floor (around 1e-8 of the recent
    level) that, at an onset after silence, reads as a level change many dB away from the true one while
    the band detectors climb from their floors, and the reference's own onsets would then depend on its
    rounding.

    prepare() and setKernel() allocate; process() does not.
*/
class FrameworkFirCrossover
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec);
    /** Installs both kernels and clears the filters' histories. */
    void setKernel (const CrossoverKernel& kernel);
    /** low holds a copy of the input and becomes the low band; high holds the input and becomes the high
        band. */
    void process (juce::AudioBuffer<float>& low, juce::AudioBuffer<float>& high) noexcept;

private:
    using Filter =
        juce::dsp::ProcessorDuplicator<juce::dsp::FIR::Filter<float>, juce::dsp::FIR::Coefficients<float>>;
    Filter lowFilter, highFilter;
    juce::dsp::ProcessSpec preparedSpec{};
};
