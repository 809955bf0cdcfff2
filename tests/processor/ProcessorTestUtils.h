// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/TrivelleAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace trivelle::test
{
/** True in the sanitizer builds, where the longest signals take minutes. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool runsUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool runsUnderSanitizer = true;
#else
constexpr bool runsUnderSanitizer = false;
#endif
#else
constexpr bool runsUnderSanitizer = false;
#endif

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

/** A signal as a function of the time since its onset, the same in both channels but for a phase. */
struct Signal
{
    std::string name;
    std::function<double (double t, int channel)> value;
};

inline Signal sine (double frequency, double levelDb)
{
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    return {juce::String (frequency, 0).toStdString() + " Hz at " + juce::String (levelDb, 0).toStdString() +
                " dBFS",
            [=] (double t, int c)
            { return amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * t + 0.3 * c); }};
}

/** A kick every quarter second: a pitch drop from 120 to 45 Hz under a fast decay, at full scale. */
inline Signal kick()
{
    return {"kick", [] (double t, int)
            {
                const double s = std::fmod (t, 0.25);
                const double phase = juce::MathConstants<double>::twoPi *
                                     (45.0 * s + 75.0 * (1.0 - std::exp (-s * 40.0)) / 40.0);
                return std::exp (-s * 18.0) * std::sin (phase);
            }};
}

/** A full-scale square wave (a clipped sine). */
inline Signal square (double frequency)
{
    return {"full-scale " + juce::String (frequency, 0).toStdString() + " Hz square", [=] (double t, int)
            { return std::sin (juce::MathConstants<double>::twoPi * frequency * t) >= 0.0 ? 1.0 : -1.0; }};
}

/** silenceSeconds of silence, then seconds of the signal, in two channels. */
inline juce::AudioBuffer<float> makeOnset (const Signal& signal, double silenceSeconds, double seconds,
                                           double rate)
{
    const int onset = (int)(silenceSeconds * rate);
    juce::AudioBuffer<float> buffer (2, onset + (int)(seconds * rate));
    buffer.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = onset; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (float)signal.value ((i - onset) / rate, c));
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
