// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/TrivelleAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <vector>

namespace trivelle::test
{
/** Sets a parameter in its own units, as a host or the editor would. */
inline void setParameter (TrivelleAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getParameter (TrivelleAudioProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

/** Chooses a mono or stereo layout and prepares. */
inline void prepare (TrivelleAudioProcessor& processor, double sampleRate, int blockSize, int numChannels = 2)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

/** Runs the whole signal through the processor in blocks of blockSize (the last one shorter). */
inline juce::AudioBuffer<float> render (TrivelleAudioProcessor& processor,
                                        const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }
    return output;
}

/** Deterministic white noise in [-amplitude, amplitude]. */
inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude,
                                           juce::int64 seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

/** A musical-ish test signal: two sines and a little noise, different per channel. */
inline juce::AudioBuffer<float> makeProgramme (int numChannels, int numSamples, double sampleRate)
{
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double v = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 110.0 * t) +
                             0.15 * std::sin (juce::MathConstants<double>::twoPi * (1320.0 + 40.0 * c) * t) +
                             0.02 * (2.0 * random.nextDouble() - 1.0);
            buffer.setSample (c, i, static_cast<float> (v));
        }
    return buffer;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer, int start = 0, int end = -1)
{
    if (end < 0)
        end = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = start; i < end; ++i)
            if (!std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace trivelle::test
