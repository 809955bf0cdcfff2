// SPDX-License-Identifier: GPL-3.0-or-later
#include "reference/FrameworkFirCrossover.h"

// Filters two buffers in place with a pair of FIR filters whose coefficients are shared by all
// channels. The spec is kept because setKernel() prepares the filters again, so prepare() has to
// come first: otherwise that second preparation would run on a zeroed spec.
void FrameworkFirCrossover::prepare (const juce::dsp::ProcessSpec& spec)
{
    preparedSpec = spec;
    lowFilter.prepare (spec);
    highFilter.prepare (spec);
}

void FrameworkFirCrossover::setKernel (const CrossoverKernel& kernel)
{
    // Held in a local so that the data pointer stays valid while the coefficients are built.
    const auto highPass = kernel.highPass();
    *lowFilter.state = juce::dsp::FIR::Coefficients<float> (kernel.lowPass.data(), kernel.lowPass.size());
    *highFilter.state = juce::dsp::FIR::Coefficients<float> (highPass.data(), highPass.size());
    // The filters size their histories for the kernel when prepared.
    prepare (preparedSpec);
    lowFilter.reset();
    highFilter.reset();
}

void FrameworkFirCrossover::process (juce::AudioBuffer<float>& low, juce::AudioBuffer<float>& high) noexcept
{
    juce::dsp::AudioBlock<float> lowBlock (low);
    juce::dsp::AudioBlock<float> highBlock (high);
    lowFilter.process (juce::dsp::ProcessContextReplacing<float> (lowBlock));
    highFilter.process (juce::dsp::ProcessContextReplacing<float> (highBlock));
}
