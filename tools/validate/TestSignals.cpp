// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSignals.h"

#include <cmath>
#include <limits>

namespace trivelle::validate
{
// Overwrites whole buffers with noise, a sweep, a square wave or non-finite values, and measures a
// buffer afterwards by counting bad samples and taking the peak. The functions keep no state
// between calls; the noise alone depends on something outside, the caller's generator, which it
// advances by one draw per sample, channel after channel. The same generator state and buffer
// shape therefore give the same noise.
void TestSignals::whiteNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float peak)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            data[i] = peak * (2.0f * random.nextFloat() - 1.0f);
    }
}

void TestSignals::sweep (juce::AudioBuffer<float>& buffer, double sampleRate, float peak)
{
    const auto n = buffer.getNumSamples();
    // The end frequency stays below Nyquist at any rate, e.g. 21600 Hz at 48000 Hz.
    const double f0 = 20.0, f1 = 0.45 * sampleRate;
    const double duration = n / sampleRate;
    const double k = std::log (f1 / f0);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            // The phase is the integral of the frequency f0 * exp (t / duration * k), which is f0
            // at the start and reaches f1 at duration. Using the frequency times t instead would
            // sweep too fast. At 48000 Hz the halfway point is about 657 Hz, the geometric mean of
            // 20 and 21600.
            const double t = i / sampleRate;
            const double phase =
                juce::MathConstants<double>::twoPi * f0 * duration / k * (std::exp (t / duration * k) - 1.0);
            data[i] = peak * static_cast<float> (std::sin (phase));
        }
    }
}

void TestSignals::square (juce::AudioBuffer<float>& buffer, double sampleRate, double frequency)
{
    // At least two samples per period, so a frequency above Nyquist still alternates. The period
    // is not rounded: fmod keeps the average frequency right for fractional periods. 1000 Hz at
    // 48000 Hz gives 24 samples up, then 24 down.
    const auto period = std::max (2.0, sampleRate / frequency);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            data[i] = std::fmod (static_cast<double> (i), period) < period * 0.5 ? 1.0f : -1.0f;
    }
}

void TestSignals::nonFinite (juce::AudioBuffer<float>& buffer)
{
    const float values[] = {
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),   0.5f,
        -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::quiet_NaN(), -0.25f};
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer (c);
        // The channel offset makes channels differ at the same instant: sample 0 is NaN in channel
        // 0 and +Inf in channel 1. The 6 must match the table's length.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            data[i] = values[(i + c) % 6];
    }
}

TestSignals::Scan TestSignals::scan (const juce::AudioBuffer<float>& buffer, int numChannels, int startSample,
                                     int numSamples)
{
    Scan result;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto* data = buffer.getReadPointer (c, startSample);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[i];
            // Non-finite samples stay out of the peak, so a buffer full of NaN reports peak 0;
            // read both fields together.
            if (!std::isfinite (x))
                ++result.nonFinite;
            else
            {
                // Zero has a class of its own and is not counted here.
                if (std::fpclassify (x) == FP_SUBNORMAL)
                    ++result.subnormal;
                result.peak = std::max (result.peak, std::abs (x));
            }
        }
    }
    return result;
}
} // namespace trivelle::validate
