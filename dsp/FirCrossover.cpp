// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/FirCrossover.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/FirCrossover.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace trivelle::simd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** low[i] = sum over j of taps[j] * window[i + j]; high[i] = window[i + delay] - low[i]. The window
    holds numSamples + numTaps - 1 samples and may be read a vector further. */
void splitBands (const float* HWY_RESTRICT taps, int numTaps, const float* HWY_RESTRICT window, int delay,
                 float* HWY_RESTRICT low, float* high, int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    int i = 0;

    // Four vectors of outputs share each broadcast tap.
    for (; i + 4 * lanes <= numSamples; i += 4 * lanes)
    {
        const float* x = window + i;
        auto a0 = hn::Zero (d), a1 = hn::Zero (d), a2 = hn::Zero (d), a3 = hn::Zero (d);
        for (int j = 0; j < numTaps; ++j)
        {
            const auto t = hn::Set (d, taps[j]);
            a0 = hn::MulAdd (t, hn::LoadU (d, x + j), a0);
            a1 = hn::MulAdd (t, hn::LoadU (d, x + j + lanes), a1);
            a2 = hn::MulAdd (t, hn::LoadU (d, x + j + 2 * lanes), a2);
            a3 = hn::MulAdd (t, hn::LoadU (d, x + j + 3 * lanes), a3);
        }
        hn::StoreU (a0, d, low + i);
        hn::StoreU (a1, d, low + i + lanes);
        hn::StoreU (a2, d, low + i + 2 * lanes);
        hn::StoreU (a3, d, low + i + 3 * lanes);
    }

    // The rest a vector at a time with the same sums, the last one only partly stored.
    for (; i < numSamples; i += lanes)
    {
        const float* x = window + i;
        auto a = hn::Zero (d);
        for (int j = 0; j < numTaps; ++j)
            a = hn::MulAdd (hn::Set (d, taps[j]), hn::LoadU (d, x + j), a);

        if (i + lanes <= numSamples)
        {
            hn::StoreU (a, d, low + i);
        }
        else
        {
            HWY_ALIGN float rest[hn::MaxLanes (d)];
            hn::Store (a, d, rest);
            std::copy (rest, rest + (numSamples - i), low + i);
        }
    }

    // high may alias the caller's input, never the window, so this can run after the sums.
    i = 0;
    for (; i + lanes <= numSamples; i += lanes)
        hn::StoreU (hn::Sub (hn::LoadU (d, window + delay + i), hn::LoadU (d, low + i)), d, high + i);
    for (; i < numSamples; ++i)
        high[i] = window[delay + i] - low[i];
}

} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace trivelle::simd
{
HWY_EXPORT (splitBands);
} // namespace trivelle::simd

void FirCrossover::prepare (int numChannels, int newMaximumBlockSize)
{
    maximumBlockSize = std::max (1, newMaximumBlockSize);
    histories.resize ((size_t)std::max (0, numChannels));
    prepareHistories();
}

void FirCrossover::setKernel (const float* lowPassTaps, int newNumTaps, int newCentreTap)
{
    numTaps = std::max (1, newNumTaps);
    centreTap = std::clamp (newCentreTap, 0, numTaps - 1);
    // Stored back to front, so that output i is a forward dot product over the window starting at i.
    reversedTaps.assign ((size_t)numTaps, 0.0f);
    for (int j = 0; j < newNumTaps; ++j)
        reversedTaps[(size_t)(numTaps - 1 - j)] = lowPassTaps[j];
    prepareHistories();
}

void FirCrossover::prepareHistories()
{
    for (auto& history : histories)
        history.prepare (std::max (0, numTaps - 1), maximumBlockSize);
}

void FirCrossover::reset() noexcept
{
    for (auto& history : histories)
        history.reset();
}

void FirCrossover::process (const float* const* input, float* const* low, float* const* high, int numChannels,
                            int numSamples) noexcept
{
    if (numSamples <= 0 || numTaps <= 0)
        return;

    const auto channels = std::min (numChannels, (int)histories.size());
    // Input sample i sits at window[numTaps - 1 + i]; the high band takes it centreTap samples later.
    const auto delay = numTaps - 1 - centreTap;

    for (int c = 0; c < channels; ++c)
    {
        const float* window = histories[(size_t)c].push (input[c], numSamples);
        HWY_DYNAMIC_DISPATCH (trivelle::simd::splitBands)
        (reversedTaps.data(), numTaps, window, delay, low[c], high[c], numSamples);
    }
}
#endif // HWY_ONCE
