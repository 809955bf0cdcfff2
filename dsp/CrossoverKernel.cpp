// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/CrossoverKernel.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

// Samples a windowed sinc, scales the taps to sum to one, and derives the high-pass from those
// finished taps.
CrossoverKernel CrossoverKernel::design (double sampleRate, float frequency)
{
    float fc = frequency / static_cast<float> (juce::jmax (sampleRate, 1.0));
    // The upper limit gives length 5 and peak 3, which leaves one tap after the peak and keeps the
    // window's divisor above zero.
    fc = juce::jlimit (0.00001f, 0.5f, fc);

    // 428 Hz at 48000 Hz: 2 / fc is about 224.3, so the length is 225 and the peak 113.
    const int length = juce::roundToInt (2.0f / fc) | 1;
    const int peak = (length + 1) / 2;
    const float twoPi = juce::MathConstants<float>::twoPi;

    CrossoverKernel kernel;
    kernel.peakTap = peak;
    kernel.lowPass.resize ((size_t)length);
    auto* h = kernel.lowPass.data();
    for (int i = 0; i < length; ++i)
    {
        if (i == peak)
        {
            // The limit of sin(2 pi fc d) / d at d = 0, where the window is 1.
            h[i] = twoPi * fc;
            continue;
        }

        const float d = static_cast<float> (i - peak);
        const float z = i < peak ? static_cast<float> (i) * 0.5f / static_cast<float> (peak)
                                 : 0.5f + d * 0.5f / static_cast<float> (length - 1 - peak);
        const float window = 0.42f - 0.5f * std::cos (twoPi * z) + 0.08f * std::cos (2.0f * twoPi * z);
        h[i] = window * std::sin (twoPi * fc * d) / d;
    }

    float sum = 0.0f;
    for (int i = 0; i < length; ++i)
        sum += h[i];
    // Avoids dividing by a sum near zero.
    if (sum * sum > 0.000001f)
    {
        const float scale = 1.0f / sum;
        for (int i = 0; i < length; ++i)
            h[i] *= scale;
    }
    return kernel;
}

std::vector<float> CrossoverKernel::highPass() const
{
    std::vector<float> g (lowPass.size());
    std::transform (lowPass.begin(), lowPass.end(), g.begin(), [] (float x) { return -x; });
    if (peakTap >= 0 && peakTap < (int)g.size())
        g[(size_t)peakTap] += 1.0f;
    return g;
}
