// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/HalfBandOversampler.h"

#undef HWY_TARGET_INCLUDE
// Doubles and halves the sample rate with half-band FIR filters. The vector kernels in the first
// half are compiled once per instruction set, as foreach_target.h re-includes the path named here,
// and the HWY_ONCE half picks among them at run time. prepare() must come first, since it designs
// the taps and sizes the histories. From then on a block is pushed into its channel's history and
// a kernel reads the returned window, so consecutive calls continue one stream until reset(). The
// pair functions send one or two channels of two alike oversamplers through a single kernel call.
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
    // The filter is symmetric, so the inputs at m and span - m share a tap and one multiplication
    // serves both. With span 3 and two taps, output 0 is (w[0] + w[3]) * taps[0] + (w[1] + w[2]) *
    // taps[1].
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
            // Input sample i produces out[2 * i] and out[2 * i + 1], so vector k starts 2 * k *
            // lanes floats after the first one.
            hn::StoreInterleaved2 (even[k], odd, d, out + 2 * (i + k * lanes));
        }
    }

    // The last pass may load up to lanes - 1 floats beyond the block, so the window has to stay
    // readable that far. The results made from those floats are dropped below.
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
            // A whole interleaved store would run past out, which has room for 2 * numSamples
            // floats. With 8 lanes and 37 samples the group loop covers 32, and here i is 32: five
            // pairs are copied and three discarded.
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
    // Sample by sample, because in may end right after 2 * numSamples floats and even and odd
    // after numSamples. Unlike the windows, they need no readable or writable margin for a full
    // vector.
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
        // oddWindow is read without an offset: the length of its history is itself the delay of
        // the centre tap, so prepare() has to size it to match. The centre product is added after
        // the folded sum, and moving it would change the rounding.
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

/** upsampleChannel() for `count` channels side by side, a vector of outputs of each at a time: a short
    block of one channel has a single sum in flight, several channels' sums overlap. The same sums. */
template <int count>
HWY_INLINE void upsampleChannelsOf (const float* HWY_RESTRICT taps, int numTaps, float centre,
                                    const float* const* windows, int span, int centreOffset,
                                    float* const* outs, int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    const auto centreTap = hn::Set (d, centre);

    for (int i = 0; i < numSamples; i += lanes)
    {
        hn::Vec<decltype (d)> even[(std::size_t)count];
        for (int k = 0; k < count; ++k)
            even[k] = hn::Zero (d);
        // With the taps outside and the channels inside, count independent sums advance together.
        // Swapping the loops would give the same bits but leave one chain of additions at a time,
        // each waiting for the one before.
        for (int m = 0; m < numTaps; ++m)
        {
            const auto tap = hn::Set (d, taps[m]);
            for (int k = 0; k < count; ++k)
                even[k] = hn::Add (even[k], hn::Mul (hn::Add (hn::LoadU (d, windows[k] + i + m),
                                                              hn::LoadU (d, windows[k] + i + span - m)),
                                                     tap));
        }

        for (int k = 0; k < count; ++k)
        {
            const auto odd = hn::Mul (hn::LoadU (d, windows[k] + i + centreOffset), centreTap);
            float* out = outs[k];
            if (i + lanes <= numSamples)
            {
                hn::StoreInterleaved2 (even[k], odd, d, out + 2 * i);
            }
            else
            {
                HWY_ALIGN float e[hn::MaxLanes (d)];
                HWY_ALIGN float o[hn::MaxLanes (d)];
                hn::Store (even[k], d, e);
                hn::Store (odd, d, o);
                for (int j = 0; j < numSamples - i; ++j)
                {
                    out[2 * (i + j)] = e[j];
                    out[2 * (i + j) + 1] = o[j];
                }
            }
        }
    }
}

void upsampleChannels (const float* HWY_RESTRICT taps, int numTaps, float centre, const float* const* windows,
                       int count, int span, int centreOffset, float* const* outs, int numSamples)
{
    // A block of several vectors keeps enough sums in flight in each channel alone.
    if (numSamples >= 4 * (int)hn::Lanes (hn::ScalableTag<float>()))
    {
        // The threshold equals the four-vector group of upsampleChannel(), 32 samples at 8 lanes
        // or 16 at 4, so this path runs that loop at least once per channel.
        for (int k = 0; k < count; ++k)
            upsampleChannel (taps, numTaps, centre, windows[k], span, centreOffset, outs[k], numSamples);
        return;
    }
    // Here count has to be 2 or 4, as it is a template argument further down. upsamplePair()
    // passes 2 for mono and 4 for stereo.
    if (count == 4)
        upsampleChannelsOf<4> (taps, numTaps, centre, windows, span, centreOffset, outs, numSamples);
    else
        upsampleChannelsOf<2> (taps, numTaps, centre, windows, span, centreOffset, outs, numSamples);
}

/** downsampleChannel() for `count` channels side by side; see upsampleChannels(). */
template <int count>
HWY_INLINE void downsampleChannelsOf (const float* HWY_RESTRICT taps, int numTaps, float centre,
                                      const float* const* evenWindows, int span,
                                      const float* const* oddWindows, float* const* outs, int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    const auto centreTap = hn::Set (d, centre);

    for (int i = 0; i < numSamples; i += lanes)
    {
        hn::Vec<decltype (d)> sum[(std::size_t)count];
        for (int k = 0; k < count; ++k)
            sum[k] = hn::Zero (d);
        for (int m = 0; m < numTaps; ++m)
        {
            const auto tap = hn::Set (d, taps[m]);
            for (int k = 0; k < count; ++k)
                sum[k] = hn::Add (sum[k], hn::Mul (hn::Add (hn::LoadU (d, evenWindows[k] + i + m),
                                                            hn::LoadU (d, evenWindows[k] + i + span - m)),
                                                   tap));
        }

        for (int k = 0; k < count; ++k)
        {
            // The centre product joins last, as in downsampleChannel(), so a sample has the same
            // bits whichever path the block length selects.
            const auto total = hn::Add (sum[k], hn::Mul (hn::LoadU (d, oddWindows[k] + i), centreTap));
            if (i + lanes <= numSamples)
            {
                hn::StoreU (total, d, outs[k] + i);
            }
            else
            {
                HWY_ALIGN float rest[hn::MaxLanes (d)];
                hn::Store (total, d, rest);
                std::copy (rest, rest + (numSamples - i), outs[k] + i);
            }
        }
    }
}

void downsampleChannels (const float* HWY_RESTRICT taps, int numTaps, float centre,
                         const float* const* evenWindows, int count, int span, const float* const* oddWindows,
                         float* const* outs, int numSamples)
{
    // Successive blocks may fall on different sides of this threshold without a seam, since both
    // paths read the same windows, add in the same order and keep no state of their own.
    if (numSamples >= 4 * (int)hn::Lanes (hn::ScalableTag<float>()))
    {
        for (int k = 0; k < count; ++k)
            downsampleChannel (taps, numTaps, centre, evenWindows[k], span, oddWindows[k], outs[k],
                               numSamples);
        return;
    }
    if (count == 4)
        downsampleChannelsOf<4> (taps, numTaps, centre, evenWindows, span, oddWindows, outs, numSamples);
    else
        downsampleChannelsOf<2> (taps, numTaps, centre, evenWindows, span, oddWindows, outs, numSamples);
}

} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <juce_dsp/juce_dsp.h>

namespace trivelle::simd
{
// Each export builds the table of per-target pointers that HWY_DYNAMIC_DISPATCH looks up, so a
// kernel called from the class needs an entry here. foldedSums() and the templates ending in Of
// are called from inside the same target's code and need none.
HWY_EXPORT (upsampleChannel);
HWY_EXPORT (deinterleave);
HWY_EXPORT (downsampleChannel);
HWY_EXPORT (upsampleChannels);
HWY_EXPORT (downsampleChannels);
} // namespace trivelle::simd

namespace
{
/** The even-index taps before the centre, and the centre; returns the filter order. */
int takeHalfBandTaps (float transitionWidth, float stopbandDb, std::vector<float>& taps, float& centre,
                      float scale)
{
    const auto design = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (
        transitionWidth, stopbandDb);
    // h points into the coefficients that design owns, so design has to stay alive until the taps
    // are copied.
    const auto* h = design->getRawCoefficients();
    const auto length = (int)design->getFilterOrder() + 1;
    const auto middle = length / 2;

    taps.clear();
    // In a half-band filter the taps an even distance from the centre are zero, and the rest
    // mirror around it. Of seven taps with the centre at 3, h[1] and h[5] are zero and h[4] and
    // h[6] repeat h[2] and h[0], so h[0] and h[2] are kept.
    for (int k = 0; k < middle; k += 2)
        taps.push_back (h[k] * scale);
    centre = h[middle] * scale;
    return length - 1;
}
} // namespace

// Designs both filters first, because the history lengths and the latency follow from their
// orders. It allocates, and must run again when the channel count or the largest block changes.
void HalfBandOversampler::prepare (const ProcessSpec& spec)
{
    // At least one, because the block loops below advance by this amount and would not end with a
    // step of zero.
    maximumBlockSize = std::max (1, spec.maximumBlockSize);

    // The framework's upsampler feeds twice the input through the filter; doubling the taps instead is
    // exact, as scaling by two only changes the exponent.
    const auto upOrder = takeHalfBandTaps (upTransitionWidth, upStopbandDb, upTaps, upCentre, 2.0f);
    const auto downOrder = takeHalfBandTaps (downTransitionWidth, downStopbandDb, downTaps, downCentre, 1.0f);
    numUpTaps = upOrder + 1;
    // A symmetric filter delays by half its order, counted at the doubled rate; the last division
    // converts to samples at the base rate. Orders 6 and 6 give 3 + 3 = 6 fast samples, so a
    // latency of 3.
    latency = (float)(upOrder + downOrder) * 0.5f / 2.0f;

    channels.resize ((size_t)std::max (0, spec.numChannels));
    for (auto& state : channels)
    {
        // Past samples the folded sum reaches back to: a filter of order 6 has even taps 0, 2, 4
        // and 6, which meet the current input and the three before it. This length is the span
        // handed to the kernels.
        state.upInput.prepare (upOrder / 2, maximumBlockSize);
        state.downEven.prepare (downOrder / 2, maximumBlockSize);
        // The centre tap's delay in the odd phase. At order 6 the centre is tap 3, and output i
        // needs fast sample 2 * i - 3, which is odd sample i - 2; 6 / 4 + 1 gives that 2.
        state.downOdd.prepare (downOrder / 4 + 1, maximumBlockSize);
    }

    // One pair of phase buffers serves the whole object, so its channels cannot be downsampled
    // from two threads at once.
    evenScratch.assign ((size_t)maximumBlockSize, 0.0f);
    oddScratch.assign ((size_t)maximumBlockSize, 0.0f);
}

// Clears the filter memory of both directions but keeps the taps and sizes. The scratch needs no
// clearing, as a downsampling call fills the part it reads first.
void HalfBandOversampler::reset() noexcept
{
    for (auto& state : channels)
    {
        state.upInput.reset();
        state.downEven.reset();
        state.downOdd.reset();
    }
}

// Writes 2 * numSamples samples to output. The input goes through the channel's history, so blocks
// of one channel have to arrive in time order. A channel outside the prepared range leaves output
// untouched.
void HalfBandOversampler::upsample (int channel, const float* input, float* output, int numSamples) noexcept
{
    if (channel < 0 || channel >= (int)channels.size() || numSamples <= 0)
        return;

    // The histories hold blocks of at most the prepared size. A longer one is the caller's mistake; it
    // goes through in pieces, which gives the same samples.
    jassert (numSamples <= maximumBlockSize);

    auto& history = channels[(size_t)channel].upInput;
    // The window begins with this many past samples, so input sample 0 of the block sits at
    // window[span].
    const auto span = history.getHistoryLength();
    // The odd phase is the centre tap alone, (numUpTaps / 2 - 1) / 2 input samples back.
    const auto centreOffset = span - (numUpTaps / 2 - 1) / 2;

    // With a prepared size of 64, 150 samples go through as 64, 64 and 22. The output offset is
    // twice the input offset, so the pieces are written from 0, 128 and 256.
    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const auto n = std::min (maximumBlockSize, numSamples - start);
        const float* window = history.push (input + start, n);
        HWY_DYNAMIC_DISPATCH (trivelle::simd::upsampleChannel)
        (upTaps.data(), (int)upTaps.size(), upCentre, window, span, centreOffset, output + 2 * start, n);
    }
}

// numSamples counts output samples, so input holds twice as many. The two phases have separate
// histories because they need different delays: the even one feeds the folded sum, the odd one the
// centre tap.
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
        // Both phases are pushed once per piece, which keeps the two histories in step.
        const float* even = state.downEven.push (evenScratch.data(), n);
        const float* odd = state.downOdd.push (oddScratch.data(), n);
        HWY_DYNAMIC_DISPATCH (trivelle::simd::downsampleChannel)
        (downTaps.data(), (int)downTaps.size(), downCentre, even, state.downEven.getHistoryLength(), odd,
         output + start, n);
    }
}

// Exact comparison is intended, as one set of taps and offsets, taken from the first object, will
// serve both. The channel count is left to canRunTogether().
bool HalfBandOversampler::isLike (const HalfBandOversampler& other) const noexcept
{
    return upTaps == other.upTaps && downTaps == other.downTaps && upCentre == other.upCentre &&
           downCentre == other.downCentre && numUpTaps == other.numUpTaps &&
           maximumBlockSize == other.maximumBlockSize;
}

bool HalfBandOversampler::canRunTogether (const HalfBandOversampler& first, const HalfBandOversampler& second,
                                          int numChannels, int numSamples) noexcept
{
    // The limit of two channels comes from the four-entry arrays in the pair functions. Testing
    // the block against the first object's size is enough, since isLike() requires the sizes to be
    // equal. The pair path does not split blocks, so a longer one must be refused here.
    return numChannels >= 1 && numChannels <= 2 && (int)first.channels.size() >= numChannels &&
           (int)second.channels.size() >= numChannels && numSamples <= first.maximumBlockSize &&
           first.isLike (second);
}

// Gives the same samples as separate upsample() calls, with both objects' channels side by side.
// The two must be different objects, because each lane pushes into a history of its own.
void HalfBandOversampler::upsamplePair (HalfBandOversampler& first, const float* const* firstInput,
                                        float* const* firstOutput, HalfBandOversampler& second,
                                        const float* const* secondInput, float* const* secondOutput,
                                        int numChannels, int numSamples) noexcept
{
    if (!canRunTogether (first, second, numChannels, numSamples))
    {
        // Unlike oversamplers, more than two channels or oversized blocks take the single-channel
        // route, which checks the channel range and splits long blocks itself.
        for (int c = 0; c < numChannels; ++c)
        {
            first.upsample (c, firstInput[c], firstOutput[c], numSamples);
            second.upsample (c, secondInput[c], secondOutput[c], numSamples);
        }
        return;
    }
    if (numSamples <= 0)
        return;

    // Entries run first/0, first/1, second/0, second/1, so the lowest bit of an index is the
    // channel number.
    HalfBandOversampler* owner[] = {&first, &first, &second, &second};
    const float* const* inputs[] = {firstInput, firstInput, secondInput, secondInput};
    float* const* outputs[] = {firstOutput, firstOutput, secondOutput, secondOutput};
    // Channel 1 of each only in stereo: two lanes in mono, four in stereo.
    const int lanes = 2 * numChannels;
    const float* windows[4];
    float* outs[4];
    for (int k = 0; k < lanes; ++k)
    {
        // Stereo uses entries 0 to 3 in order. Mono has lanes 0 and 1, which map to entries 0 and
        // 2, channel 0 of each object.
        const int index = numChannels == 2 ? k : 2 * k;
        const int c = index & 1;
        windows[k] = owner[index]->channels[(size_t)c].upInput.push (inputs[index][c], numSamples);
        outs[k] = outputs[index][c];
    }

    // Span and offset come from the first object but hold for every lane, as isLike() has compared
    // the taps and their number.
    const auto span = first.channels[0].upInput.getHistoryLength();
    const auto centreOffset = span - (first.numUpTaps / 2 - 1) / 2;
    HWY_DYNAMIC_DISPATCH (trivelle::simd::upsampleChannels)
    (first.upTaps.data(), (int)first.upTaps.size(), first.upCentre, windows, lanes, span, centreOffset, outs,
     numSamples);
}

// The counterpart of upsamplePair(), with the same rule that the two objects be different.
// numSamples again counts output samples per channel.
void HalfBandOversampler::downsamplePair (HalfBandOversampler& first, const float* const* firstInput,
                                          float* const* firstOutput, HalfBandOversampler& second,
                                          const float* const* secondInput, float* const* secondOutput,
                                          int numChannels, int numSamples) noexcept
{
    if (!canRunTogether (first, second, numChannels, numSamples))
    {
        for (int c = 0; c < numChannels; ++c)
        {
            first.downsample (c, firstInput[c], firstOutput[c], numSamples);
            second.downsample (c, secondInput[c], secondOutput[c], numSamples);
        }
        return;
    }
    if (numSamples <= 0)
        return;

    // The same entry order as in upsamplePair(), and the same mapping from lanes to entries below.
    HalfBandOversampler* owner[] = {&first, &first, &second, &second};
    const float* const* inputs[] = {firstInput, firstInput, secondInput, secondInput};
    float* const* outputs[] = {firstOutput, firstOutput, secondOutput, secondOutput};
    const int lanes = 2 * numChannels;
    const float* evenWindows[4];
    const float* oddWindows[4];
    float* outs[4];
    for (int k = 0; k < lanes; ++k)
    {
        const int index = numChannels == 2 ? k : 2 * k;
        const int c = index & 1;
        auto& oversampler = *owner[index];
        auto& state = oversampler.channels[(size_t)c];
        // The phases go through the scratch into the histories, which keep their own copies.
        HWY_DYNAMIC_DISPATCH (trivelle::simd::deinterleave)
        (inputs[index][c], oversampler.evenScratch.data(), oversampler.oddScratch.data(), numSamples);
        // In stereo, two successive lanes share one object's scratch, so both pushes have to
        // finish before the next lane's deinterleave() overwrites it.
        evenWindows[k] = state.downEven.push (oversampler.evenScratch.data(), numSamples);
        oddWindows[k] = state.downOdd.push (oversampler.oddScratch.data(), numSamples);
        outs[k] = outputs[index][c];
    }

    HWY_DYNAMIC_DISPATCH (trivelle::simd::downsampleChannels)
    (first.downTaps.data(), (int)first.downTaps.size(), first.downCentre, evenWindows, lanes,
     first.channels[0].downEven.getHistoryLength(), oddWindows, outs, numSamples);
}
#endif // HWY_ONCE
