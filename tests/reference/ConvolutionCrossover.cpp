// SPDX-License-Identifier: GPL-3.0-or-later
#include "reference/ConvolutionCrossover.h"

// Two independent engines each convolve their own buffer in place. loadKernel() spreads a single
// kernel pair over per-channel impulse buffers and moves those into the engines, while process()
// only wraps the caller's two buffers and runs them.
void ConvolutionCrossover::prepare (const juce::dsp::ProcessSpec& spec)
{
    lowEngine.prepare (spec);
    highEngine.prepare (spec);
}

void ConvolutionCrossover::loadKernel (const CrossoverKernel& kernel, int numChannels, double sampleRate)
{
    const auto highPass = kernel.highPass();
    // At least one channel keeps the impulse buffers from being empty. The high-pass length also
    // sizes the low-pass copy, so both kernels must have the same number of taps.
    const int channels = juce::jmax (1, numChannels), length = (int)highPass.size();
    juce::AudioBuffer<float> lowCopy (channels, length), highCopy (channels, length);
    for (int c = 0; c < channels; ++c)
    {
        lowCopy.copyFrom (c, 0, kernel.lowPass.data(), length);
        highCopy.copyFrom (c, 0, highPass.data(), length);
    }

    using Convolution = juce::dsp::Convolution;
    // Trimming could shift one kernel against the other and normalising would rescale each on its
    // own; either would stop the two bands from being complementary.
    lowEngine.loadImpulseResponse (std::move (lowCopy), sampleRate, Convolution::Stereo::yes,
                                   Convolution::Trim::no, Convolution::Normalise::no);
    highEngine.loadImpulseResponse (std::move (highCopy), sampleRate, Convolution::Stereo::yes,
                                    Convolution::Trim::no, Convolution::Normalise::no);
}

void ConvolutionCrossover::process (juce::AudioBuffer<float>& low, juce::AudioBuffer<float>& high) noexcept
{
    juce::dsp::AudioBlock<float> lowBlock (low);
    juce::dsp::AudioBlock<float> highBlock (high);
    lowEngine.process (juce::dsp::ProcessContextReplacing<float> (lowBlock));
    highEngine.process (juce::dsp::ProcessContextReplacing<float> (highBlock));
}
