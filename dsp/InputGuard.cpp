// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/InputGuard.h"

#include <algorithm>
#include <cmath>

// Each sample is judged alone, with no state kept between calls.
void InputGuard::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto* data = channels[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            // std::clamp alone would return NaN unchanged, since comparisons with NaN are false;
            // -300 becomes -256.
            data[i] = std::isfinite (x) ? std::clamp (x, -maximumMagnitude, maximumMagnitude) : 0.0f;
        }
    }
}
