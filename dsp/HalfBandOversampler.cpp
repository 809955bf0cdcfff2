// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/HalfBandOversampler.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/HalfBandOversampler.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>

// This file is compiled without floating-point contraction: every product and sum is rounded on its
// own, in the framework's order, so the output matches the framework's stage exactly.

HWY_BEFORE_NAMESPACE();
namespace trivelle::simd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** Vectors of outputs i .. i + count * lanes of the folded even phase:
    sum over m of (w[i + m] + w[i + span - m]) * taps[m], added in the order of m. Several vectors at a
    time keep independent sums in flight, where one alone would wait on every add; each lane still
    forms its sum in the same order, so the result does not depend on how many go together. */
template <int count, class D>
HWY_INLINE void foldedSums (D d, const float* HWY_RESTRICT taps, int numTaps, const float* w, int span,
                            hn::Vec<D>* sums)
{
    const int lanes = (int)hn::Lanes (d);
    for (int k = 0; k < count; ++k)
        sums[k] = hn::Zero (d);
    for (int m = 0; m < numTaps; ++m)
    {
        const auto tap = hn::Set (d, taps[m]);
        for (int k = 0; k < count; ++k)
            sums[k] = hn::Add (sums[k], hn::Mul (hn::Add (hn::LoadU (d, w + k * lanes + m),
                                                          hn::LoadU (d, w + k * lanes + span - m)),
                                                 tap));
    }
}

/** window[span + i] is input sample i; out receives 2 * numSamples samples. */
void upsampleChannel (const float* HWY_RESTRICT taps, int numTaps, float centre, const float* window,
                      int span, int centreOffset, float* HWY_RESTRICT out, int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    const auto centreTap = hn::Set (d, centre);
    constexpr int group = 4;
    int i = 0;

    for (; i + group * lanes <= numSamples; i += group * lanes)
    {
        hn::Vec<decltype (d)> even[group];
        foldedSums<group> (d, taps, numTaps, window + i, span, even);
        for (int k = 0; k < group; ++k)
        {
            const auto odd = hn::Mul (hn::LoadU (d, window + i + k * lanes + centreOffset), centreTap);
            hn::StoreInterleaved2 (even[k], odd, d, out + 2 * (i + k * lanes));
        }
    }

    for (; i < numSamples; i += lanes)
    {
        hn::Vec<decltype (d)> even;
        foldedSums<1> (d, taps, numTaps, window + i, span, &even);
        const auto odd = hn::Mul (hn::LoadU (d, window + i + centreOffset), centreTap);

        if (i + lanes <= numSamples)
        {
            hn::StoreInterleaved2 (even, odd, d, out + 2 * i);
        }
        else
        {
            HWY_ALIGN float e[hn::MaxLanes (d)];
            HWY_ALIGN float o[hn::MaxLanes (d)];
            hn::Store (even, d, e);
            hn::Store (odd, d, o);
            for (int k = 0; k < numSamples - i; ++k)
            {
                out[2 * (i + k)] = e[k];
                out[2 * (i + k) + 1] = o[k];
            }
        }
    }
}

/** Splits 2 * numSamples interleaved samples into their even and odd phases. */
void deinterleave (const float* HWY_RESTRICT in, float* HWY_RESTRICT even, float* HWY_RESTRICT odd,
                   int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    int i = 0;
    for (; i + lanes <= numSamples; i += lanes)
    {
        hn::Vec<decltype (d)> e, o;
        hn::LoadInterleaved2 (d, in + 2 * i, e, o);
        hn::StoreU (e, d, even + i);
        hn::StoreU (o, d, odd + i);
    }
    for (; i < numSamples; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }
}

/** evenWindow[span + i] and oddWindow[oddSpan + i] are the phases of sample pair i. */
void downsampleChannel (const float* HWY_RESTRICT taps, int numTaps, float centre, const float* evenWindow,
                        int span, const float* oddWindow, float* HWY_RESTRICT out, int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    const auto centreTap = hn::Set (d, centre);
    constexpr int group = 4;
    int i = 0;

    for (; i + group * lanes <= numSamples; i += group * lanes)
    {
        hn::Vec<decltype (d)> sums[group];
        foldedSums<group> (d, taps, numTaps, evenWindow + i, span, sums);
        for (int k = 0; k < group; ++k)
            hn::StoreU (hn::Add (sums[k], hn::Mul (hn::LoadU (d, oddWindow + i + k * lanes), centreTap)), d,
                        out + i + k * lanes);
    }

    for (; i < numSamples; i += lanes)
    {
        hn::Vec<decltype (d)> sum;
        foldedSums<1> (d, taps, numTaps, evenWindow + i, span, &sum);
        sum = hn::Add (sum, hn::Mul (hn::LoadU (d, oddWindow + i), centreTap));

        if (i + lanes <= numSamples)
        {
            hn::StoreU (sum, d, out + i);
        }
        else
        {
            HWY_ALIGN float rest[hn::MaxLanes (d)];
            hn::Store (sum, d, rest);
            std::copy (rest, rest + (numSamples - i), out + i);
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <juce_dsp/juce_dsp.h>

namespace trivelle::simd
{
HWY_EXPORT (upsampleChannel);
HWY_EXPORT (deinterleave);
HWY_EXPORT (downsampleChannel);
} // namespace trivelle::simd

namespace
{
/** The even-index taps before the centre, and the centre; returns the filter order. */
int takeHalfBandTaps (float transitionWidth, float stopbandDb, std::vector<float>& taps, float& centre,
                      float scale)
{
    const auto design = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (
        transitionWidth, stopbandDb);
    const auto* h = design->getRawCoefficients();
    const auto length = (int)design->getFilterOrder() + 1;
    const auto middle = length / 2;

    taps.clear();
    for (int k = 0; k < middle; k += 2)
        taps.push_back (h[k] * scale);
    centre = h[middle] * scale;
    return length - 1;
}
} // namespace

void HalfBandOversampler::prepare (int numChannels, int newMaximumBlockSize)
{
    maximumBlockSize = std::max (1, newMaximumBlockSize);

    // The framework's upsampler feeds twice the input through the filter; doubling the taps instead is
    // exact, as scaling by two only changes the exponent.
    const auto upOrder = takeHalfBandTaps (upTransitionWidth, upStopbandDb, upTaps, upCentre, 2.0f);
    const auto downOrder = takeHalfBandTaps (downTransitionWidth, downStopbandDb, downTaps, downCentre, 1.0f);
    numUpTaps = upOrder + 1;
    latency = (float)(upOrder + downOrder) * 0.5f / 2.0f;

    channels.resize ((size_t)std::max (0, numChannels));
    for (auto& state : channels)
    {
        state.upInput.prepare (upOrder / 2, maximumBlockSize);
        state.downEven.prepare (downOrder / 2, maximumBlockSize);
        state.downOdd.prepare (downOrder / 4 + 1, maximumBlockSize);
    }

    evenScratch.assign ((size_t)maximumBlockSize, 0.0f);
    oddScratch.assign ((size_t)maximumBlockSize, 0.0f);
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& state : channels)
    {
        state.upInput.reset();
        state.downEven.reset();
        state.downOdd.reset();
    }
}

void HalfBandOversampler::upsample (int channel, const float* input, float* output, int numSamples) noexcept
{
    if (channel < 0 || channel >= (int)channels.size() || numSamples <= 0)
        return;

    // The histories hold blocks of at most the prepared size. A longer one is the caller's mistake; it
    // goes through in pieces, which gives the same samples.
    jassert (numSamples <= maximumBlockSize);

    auto& history = channels[(size_t)channel].upInput;
    const auto span = history.getHistoryLength();
    // The odd phase is the centre tap alone, (numUpTaps / 2 - 1) / 2 input samples back.
    const auto centreOffset = span - (numUpTaps / 2 - 1) / 2;

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const auto n = std::min (maximumBlockSize, numSamples - start);
        const float* window = history.push (input + start, n);
        HWY_DYNAMIC_DISPATCH (trivelle::simd::upsampleChannel)
        (upTaps.data(), (int)upTaps.size(), upCentre, window, span, centreOffset, output + 2 * start, n);
    }
}

void HalfBandOversampler::downsample (int channel, const float* input, float* output, int numSamples) noexcept
{
    if (channel < 0 || channel >= (int)channels.size() || numSamples <= 0)
        return;

    // The phase scratch holds the prepared block size; see upsample().
    jassert (numSamples <= maximumBlockSize);

    auto& state = channels[(size_t)channel];
    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const auto n = std::min (maximumBlockSize, numSamples - start);
        HWY_DYNAMIC_DISPATCH (trivelle::simd::deinterleave)
        (input + 2 * start, evenScratch.data(), oddScratch.data(), n);
        const float* even = state.downEven.push (evenScratch.data(), n);
        const float* odd = state.downOdd.push (oddScratch.data(), n);
        HWY_DYNAMIC_DISPATCH (trivelle::simd::downsampleChannel)
        (downTaps.data(), (int)downTaps.size(), downCentre, even, state.downEven.getHistoryLength(), odd,
         output + start, n);
    }
}
#endif // HWY_ONCE
