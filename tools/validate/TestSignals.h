// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace trivelle::validate
{
/** Test inputs, written into every channel of a buffer (channels get independent noise). */
class TestSignals
{
public:
    static void whiteNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float peak);
    /** Exponential sine sweep from 20 Hz to just below Nyquist. */
    static void sweep (juce::AudioBuffer<float>& buffer, double sampleRate, float peak);
    /** Full-scale square wave (+1/-1). */
    static void square (juce::AudioBuffer<float>& buffer, double sampleRate, double frequency);
    /** NaN, +Inf, -Inf and huge values interleaved with normal samples. */
    static void nonFinite (juce::AudioBuffer<float>& buffer);

    struct Scan
    {
        int nonFinite = 0;
        int subnormal = 0;
        float peak = 0.0f;
        bool clean() const noexcept { return nonFinite == 0 && subnormal == 0; }
    };
    /** Counts non-finite and subnormal samples in the first numChannels x numSamples. */
    static Scan scan (const juce::AudioBuffer<float>& buffer, int numChannels, int startSample,
                      int numSamples);
};
} // namespace trivelle::validate
