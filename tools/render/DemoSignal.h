// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The built-in demo excerpt: five bars of a groove in A minor at 120 BPM (Am F C G, ending on Am),
    synthesised in code so the tool needs no sample files. A filtered saw bass, a detuned pad, electric
    piano stabs on the off-beats through a ping-pong delay, and kick, snare and hats; stereo.

    Fully deterministic (fixed noise seed, no time or thread dependence). Mastered to about -14 LUFS as
    the processor's loudness meter reads it, with a look-ahead limiter keeping peaks below -1 dBFS. */
class DemoSignal
{
public:
    static constexpr double defaultSampleRate = 48000.0;
    static constexpr double tempoBpm = 120.0;
    static constexpr int numBars = 5;
    static constexpr float targetLoudness = -14.0f;
    static constexpr float peakCeilingDb = -1.2f;

    static juce::AudioBuffer<float> create (double sampleRate = defaultSampleRate);

    /** Average short-term loudness (the processor's meter) over the excerpt, in LUFS. */
    static float measureLoudness (const juce::AudioBuffer<float>& buffer, double sampleRate);
};
