// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace trivelle::validate
{
/** Drives an AudioProcessor the way a host does: layout, prepare, then blocks of audio. */
class AudioHarness
{
public:
    /** Sets a mono or stereo in/out layout; false when the processor refuses it. */
    static bool setLayout (juce::AudioProcessor& processor, int numChannels);

    /** Layout (if it can), rate and block size, then prepareToPlay. Returns the channels in use. */
    static int prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize,
                        int numChannels = 2);

    /** Processes input into output in consecutive blocks whose lengths come from nextBlockSize (called with
        the samples left). afterBlock, if given, sees each block's start and length once processed. */
    static void run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                     juce::AudioBuffer<float>& output, const std::function<int (int)>& nextBlockSize,
                     const std::function<void (int, int)>& afterBlock = {});

    /** run() with a fixed block size. */
    static juce::AudioBuffer<float> process (juce::AudioProcessor& processor,
                                             const juce::AudioBuffer<float>& input, int blockSize);

    /** The reported latency once the host has heard of it: hosted VST3s report a change asynchronously
        (restartComponent on the message thread), so a zero, or any value but expected when one is given,
        is polled for up to a second. */
    static int settledLatency (juce::AudioProcessor& processor, int expected = -1);

    /** Sets a parameter the way a host automates it. */
    static void setParameter (juce::AudioProcessorParameter& parameter, float normalisedValue);
};
} // namespace trivelle::validate
