// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/ConvolutionCrossover.h"

// Filters each band in place through its own convolution engine, in the order loadKernels(),
// prepare(), process().
void ConvolutionCrossover::prepare (const juce::dsp::ProcessSpec& spec)
{
    lowEngine.prepare (spec);
    highEngine.prepare (spec);
}

void ConvolutionCrossover::loadKernels (const juce::AudioBuffer<float>& lowKernel,
                                        const juce::AudioBuffer<float>& highKernel, double sampleRate)
{
    // The engine takes its buffer by move, so copies leave the caller's kernels intact.
    juce::AudioBuffer<float> lowCopy (lowKernel), highCopy (highKernel);
    // Trimming could shift one kernel against the other, and normalising would scale each by its
    // own factor; the bands would then no longer add up to the delayed input.
    lowEngine.loadImpulseResponse (std::move (lowCopy), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                   juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    highEngine.loadImpulseResponse (std::move (highCopy), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

void ConvolutionCrossover::process (juce::AudioBuffer<float>& low, juce::AudioBuffer<float>& high) noexcept
{
    juce::dsp::AudioBlock<float> lowBlock (low);
    juce::dsp::AudioBlock<float> highBlock (high);
    lowEngine.process (juce::dsp::ProcessContextReplacing<float> (lowBlock));
    highEngine.process (juce::dsp::ProcessContextReplacing<float> (highBlock));
}
