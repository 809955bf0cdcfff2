// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/GainRamp.h"

#include <algorithm>
#include <cmath>

void GainRamp::prepare (int numChannels)
{
    const auto size = (size_t)std::max (0, numChannels);
    currentGainDb.assign (size, 0.0f);
    previousGainDb.assign (size, 0.0f);
    lastConverted.assign (size, {});
}

void GainRamp::reset() noexcept
{
    std::fill (currentGainDb.begin(), currentGainDb.end(), 0.0f);
    std::fill (previousGainDb.begin(), previousGainDb.end(), 0.0f);
    std::fill (lastConverted.begin(), lastConverted.end(), ConvertedGain{});
}

void GainRamp::moveTo (int channel, float gainDb) noexcept
{
    previousGainDb[(size_t)channel] = currentGainDb[(size_t)channel];
    currentGainDb[(size_t)channel] = gainDb;
}

namespace
{
/** One channel's gains, as the framework's buffer operations apply them: a fixed gain of 0 clears, of
    1 leaves the samples alone; a ramp adds its increment after each sample. */
struct Ramp
{
    float* data;
    float gain, increment;
    bool ramps;
};

inline float applyFixed (float x, float gain) noexcept
{
    return gain == 1.0f ? x : (gain == 0.0f ? 0.0f : x * gain);
}

/** preGain, then each channel's ramp, one sample of every channel at a time: the ramps' running sums
    are serial, and side by side they overlap. */
template <int count> void applyRamps (Ramp* ramps, float preGain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < count; ++c)
        {
            auto& r = ramps[c];
            const float x = applyFixed (r.data[i], preGain);
            if (r.ramps)
            {
                r.data[i] = x * r.gain;
                r.gain += r.increment;
            }
            else
            {
                r.data[i] = applyFixed (x, r.gain);
            }
        }
}
} // namespace

void GainRamp::apply (juce::AudioBuffer<float>& buffer, float preGain) noexcept
{
    const auto numChannels = getNumChannels();
    const auto channels = juce::jmin (numChannels, buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    if (buffer.hasBeenCleared() || numSamples <= 0)
        return;

    // Channels beyond the gains' get the fixed gain alone.
    for (int c = channels; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, 0, numSamples, preGain);

    constexpr int group = 2;
    for (int first = 0; first < channels; first += group)
    {
        Ramp ramps[group];
        const auto count = juce::jmin (group, channels - first);
        for (int k = 0; k < count; ++k)
        {
            const auto c = first + k;
            // The ramp starts where the last one ended: its gain is usually the one converted last time.
            auto& last = lastConverted[(size_t)c];
            const auto toLinear = [&last] (float dB)
            {
                if (!(dB == last.dB))
                    last = {dB, std::pow (10.0f, dB / 20.0f)};
                return last.linear;
            };
            const auto start = toLinear (previousGainDb[(size_t)c]);
            const auto end = toLinear (currentGainDb[(size_t)c]);
            ramps[k] = {buffer.getWritePointer (c), start, (end - start) / (float)numSamples,
                        !(start == end)};
        }

        if (count == 2)
            applyRamps<2> (ramps, preGain, numSamples);
        else
            applyRamps<1> (ramps, preGain, numSamples);
    }
}
