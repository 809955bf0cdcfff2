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
    holds numSamples + numTaps - 1 samples and may be read a vector further.

    Every product and every sum is rounded on its own, in the order of j, in each lane: no fused
    multiply-add (the AVX2 and AVX-512 builds would have one, SSE4 and the portable build not), so every
    instruction set gives the same bits. */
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
            a0 = hn::Add (a0, hn::Mul (t, hn::LoadU (d, x + j)));
            a1 = hn::Add (a1, hn::Mul (t, hn::LoadU (d, x + j + lanes)));
            a2 = hn::Add (a2, hn::Mul (t, hn::LoadU (d, x + j + 2 * lanes)));
            a3 = hn::Add (a3, hn::Mul (t, hn::LoadU (d, x + j + 3 * lanes)));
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
            a = hn::Add (a, hn::Mul (hn::Set (d, taps[j]), hn::LoadU (d, x + j)));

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

/** splitBands() for two channels at once, with the same sums: the two channels' outputs share each
    broadcast tap, and a block too short for several vectors of one channel still has the other's sums
    in flight beside them. */
void splitBandsPair (const float* HWY_RESTRICT taps, int numTaps, const float* HWY_RESTRICT window0,
                     const float* HWY_RESTRICT window1, int delay, float* HWY_RESTRICT low0, float* high0,
                     float* HWY_RESTRICT low1, float* high1, int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    int i = 0;

    for (; i + 4 * lanes <= numSamples; i += 4 * lanes)
    {
        const float* x = window0 + i;
        const float* y = window1 + i;
        auto a0 = hn::Zero (d), a1 = hn::Zero (d), a2 = hn::Zero (d), a3 = hn::Zero (d);
        auto b0 = hn::Zero (d), b1 = hn::Zero (d), b2 = hn::Zero (d), b3 = hn::Zero (d);
        for (int j = 0; j < numTaps; ++j)
        {
            const auto t = hn::Set (d, taps[j]);
            a0 = hn::Add (a0, hn::Mul (t, hn::LoadU (d, x + j)));
            a1 = hn::Add (a1, hn::Mul (t, hn::LoadU (d, x + j + lanes)));
            a2 = hn::Add (a2, hn::Mul (t, hn::LoadU (d, x + j + 2 * lanes)));
            a3 = hn::Add (a3, hn::Mul (t, hn::LoadU (d, x + j + 3 * lanes)));
            b0 = hn::Add (b0, hn::Mul (t, hn::LoadU (d, y + j)));
            b1 = hn::Add (b1, hn::Mul (t, hn::LoadU (d, y + j + lanes)));
            b2 = hn::Add (b2, hn::Mul (t, hn::LoadU (d, y + j + 2 * lanes)));
            b3 = hn::Add (b3, hn::Mul (t, hn::LoadU (d, y + j + 3 * lanes)));
        }
        hn::StoreU (a0, d, low0 + i);
        hn::StoreU (a1, d, low0 + i + lanes);
        hn::StoreU (a2, d, low0 + i + 2 * lanes);
        hn::StoreU (a3, d, low0 + i + 3 * lanes);
        hn::StoreU (b0, d, low1 + i);
        hn::StoreU (b1, d, low1 + i + lanes);
        hn::StoreU (b2, d, low1 + i + 2 * lanes);
        hn::StoreU (b3, d, low1 + i + 3 * lanes);
    }

    // The rest a vector of each channel at a time, the last one only partly stored.
    for (; i < numSamples; i += lanes)
    {
        const float* x = window0 + i;
        const float* y = window1 + i;
        auto a = hn::Zero (d), b = hn::Zero (d);
        for (int j = 0; j < numTaps; ++j)
        {
            const auto t = hn::Set (d, taps[j]);
            a = hn::Add (a, hn::Mul (t, hn::LoadU (d, x + j)));
            b = hn::Add (b, hn::Mul (t, hn::LoadU (d, y + j)));
        }

        if (i + lanes <= numSamples)
        {
            hn::StoreU (a, d, low0 + i);
            hn::StoreU (b, d, low1 + i);
        }
        else
        {
            HWY_ALIGN float rest[hn::MaxLanes (d)];
            hn::Store (a, d, rest);
            std::copy (rest, rest + (numSamples - i), low0 + i);
            hn::Store (b, d, rest);
            std::copy (rest, rest + (numSamples - i), low1 + i);
        }
    }

    for (int c = 0; c < 2; ++c)
    {
        const float* window = c == 0 ? window0 : window1;
        const float* low = c == 0 ? low0 : low1;
        float* high = c == 0 ? high0 : high1;
        i = 0;
        for (; i + lanes <= numSamples; i += lanes)
            hn::StoreU (hn::Sub (hn::LoadU (d, window + delay + i), hn::LoadU (d, low + i)), d, high + i);
        for (; i < numSamples; ++i)
            high[i] = window[delay + i] - low[i];
    }
}

} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <juce_core/juce_core.h>

namespace trivelle::simd
{
HWY_EXPORT (splitBands);
HWY_EXPORT (splitBandsPair);
} // namespace trivelle::simd

void FirCrossover::prepare (const ProcessSpec& spec)
{
    maximumBlockSize = std::max (1, spec.maximumBlockSize);
    histories.resize ((size_t)std::max (0, spec.numChannels));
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

    // The histories hold blocks of at most the prepared size. A longer one is the caller's mistake; it
    // goes through in pieces, which gives the same samples.
    jassert (numSamples <= maximumBlockSize);

    const auto channels = std::min (numChannels, (int)histories.size());
    // Input sample i sits at window[numTaps - 1 + i]; the high band takes it centreTap samples later.
    const auto delay = numTaps - 1 - centreTap;

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const auto n = std::min (maximumBlockSize, numSamples - start);
        int c = 0;
        // Two channels go through together (the same sums, side by side).
        for (; c + 2 <= channels; c += 2)
        {
            // Both windows are taken before either band is written, as high may be the input itself.
            const float* first = histories[(size_t)c].push (input[c] + start, n);
            const float* second = histories[(size_t)c + 1].push (input[c + 1] + start, n);
            HWY_DYNAMIC_DISPATCH (trivelle::simd::splitBandsPair)
            (reversedTaps.data(), numTaps, first, second, delay, low[c] + start, high[c] + start,
             low[c + 1] + start, high[c + 1] + start, n);
        }
        for (; c < channels; ++c)
        {
            const float* window = histories[(size_t)c].push (input[c] + start, n);
            HWY_DYNAMIC_DISPATCH (trivelle::simd::splitBands)
            (reversedTaps.data(), numTaps, window, delay, low[c] + start, high[c] + start, n);
        }
    }
}
#endif // HWY_ONCE
