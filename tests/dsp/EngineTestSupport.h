// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/SimdTargets.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace trivelle::test
{
/** Runs a check once for every instruction set the vector engines were built for that this machine can
    run, so the paths other machines take are checked here too; restores the best one afterwards. */
template <typename Check> void forEachSimdTarget (Check&& check)
{
    for (const auto target : trivelle::simd::supportedTargets())
    {
        trivelle::simd::forceTarget (target);
        SCOPED_TRACE (std::string ("instruction set ") + trivelle::simd::targetName (target));
        check();
    }
    trivelle::simd::forceTarget (0);
}

/** How a host might cut the audio into blocks: the lengths repeat until the signal ends. */
struct BlockPattern
{
    const char* name;
    std::vector<int> lengths;
};

inline const std::vector<BlockPattern>& blockPatterns()
{
    static const std::vector<BlockPattern> patterns{
        {"1", {1}}, {"7", {7}}, {"64", {64}}, {"512", {512}}, {"varying", {1, 300, 17, 512, 2, 64, 129}}};
    return patterns;
}

/** Calls process(start, length) for consecutive blocks of the pattern covering numSamples samples. */
template <typename Process> void forEachBlock (const BlockPattern& pattern, int numSamples, Process&& process)
{
    size_t next = 0;
    for (int start = 0; start < numSamples;)
    {
        const int length = juce::jmin (pattern.lengths[next], numSamples - start);
        next = (next + 1) % pattern.lengths.size();
        process (start, length);
        start += length;
    }
}

/** Deterministic noise with a few tones in it, different per channel, peaking near `amplitude`. */
inline juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples, double sampleRate,
                                                float amplitude = 0.5f, juce::int64 seed = 11)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double v = 0.5 * std::sin (juce::MathConstants<double>::twoPi * (97.0 + 13.0 * c) * t) +
                             0.25 * std::sin (juce::MathConstants<double>::twoPi * 1234.5 * t) +
                             0.25 * (2.0 * random.nextDouble() - 1.0);
            buffer.setSample (c, i, amplitude * (float)v);
        }
    return buffer;
}

/** Level of the difference between two signals relative to the first, in dB (-400 when identical). */
inline double differenceDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other,
                            int start = 0)
{
    double signal = 0.0, error = 0.0;
    for (int c = 0; c < reference.getNumChannels(); ++c)
        for (int i = start; i < reference.getNumSamples(); ++i)
        {
            const double r = reference.getSample (c, i);
            const double d = (double)other.getSample (c, i) - r;
            signal += r * r;
            error += d * d;
        }
    if (error == 0.0)
        return -400.0;
    return 10.0 * std::log10 (error / juce::jmax (signal, 1.0e-300));
}

/** Number of samples that differ in their bits. */
inline int countDifferentSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    int count = 0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            count += std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0;
    return count;
}
} // namespace trivelle::test
