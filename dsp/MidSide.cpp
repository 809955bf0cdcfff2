// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/MidSide.h"

void MidSide::encode (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 2)
        return;

    auto* left = channels[0];
    auto* right = channels[1];
    for (int i = 0; i < numSamples; ++i)
    {
        // Both samples are read before either is written, or the difference would use the new mid
        // value.
        const float l = left[i];
        const float r = right[i];
        left[i] = (l + r) * 0.5f;
        right[i] = (l - r) * 0.5f;
    }
}

void MidSide::decode (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 2)
        return;

    auto* mid = channels[0];
    auto* side = channels[1];
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mid[i];
        const float s = side[i];
        mid[i] = m + s;
        side[i] = m - s;
    }
}
