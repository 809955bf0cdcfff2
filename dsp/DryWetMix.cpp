// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/DryWetMix.h"

// Overwrites each dry channel with a weighted sum whose two weights stay constant for the call: at
// mix 0.25, dry 1 and wet 0 give 0.75.
void DryWetMix::mixInto (float* const* dry, const float* const* wet, int numChannels, int numSamples,
                         float mix) noexcept
{
    const float m = mix;
    const float g = 1.0f - m;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = dry[c];
        const auto* in = wet[c];
        for (int i = 0; i < numSamples; ++i)
            out[i] = m * in[i] + g * out[i];
    }
}
