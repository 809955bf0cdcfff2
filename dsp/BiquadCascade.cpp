// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/BiquadCascade.h"

#undef HWY_TARGET_INCLUDE
// Filters audio in place through chains of up to four sections, computing several channels side by
// side in vector lanes. foreach_target.h includes the file again for each instruction set, so the
// code above HWY_ONCE exists once per target and the class members below it once. process() cuts a
// block at the snap points and passes each piece through run() and runAll() to runPair().
// processPair() cuts the same way, but runQuad() gathers both cascades' coefficients and states
// into interleaved arrays, calls the kernel for the running processor and stores the states back.
// Without a prior prepare() there are no channel states, and process() returns at once.
#define HWY_TARGET_INCLUDE "dsp/BiquadCascade.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

// Compiled without floating-point contraction, so that every product and sum is rounded as the
// framework's filter rounds it.

HWY_BEFORE_NAMESPACE();
namespace trivelle::simd
{
namespace HWY_NAMESPACE
{
/** Four lanes of a cascade of `sections` sections over numSamples samples: lane k filters data[k] in
    place. coefficients[(s * 5 + c) * 4 + k] is coefficient c (b0, b1, b2, a1, a2) of section s in lane
    k, states[(s * 2 + j) * 4 + k] its state j. Written with the compiler's vector types, so that the
    AVX2 and AVX-512 builds hold the four doubles in one register and the others in two; every lane
    does exactly the scalar arithmetic, so they all give the same bits. A vector crosses no function
    boundary (copied in and out), which keeps the calling convention out of it. */
template <typename Value, std::size_t sections>
HWY_INLINE void runQuadSections (const Value* coefficients, Value* states, float* const* data, int numSamples)
{
    typedef Value Vector __attribute__ ((vector_size (4 * sizeof (Value))));
    // Local copies, so that the sample loop neither reads coefficients nor writes states through
    // pointers that could alias the float data.
    Vector b0[sections], b1[sections], b2[sections], a1[sections], a2[sections], s1[sections], s2[sections];
    for (std::size_t s = 0; s < sections; ++s)
    {
        // Copied with memcpy because the source arrays are only aligned for a Value, not for a
        // whole Vector. Example of the index: a1 (c = 3) of section 1 starts at (1 * 5 + 3) * 4 =
        // 32 and fills entries 32 to 35, one per lane.
        std::memcpy (&b0[s], coefficients + (s * 5 + 0) * 4, sizeof (Vector));
        std::memcpy (&b1[s], coefficients + (s * 5 + 1) * 4, sizeof (Vector));
        std::memcpy (&b2[s], coefficients + (s * 5 + 2) * 4, sizeof (Vector));
        std::memcpy (&a1[s], coefficients + (s * 5 + 3) * 4, sizeof (Vector));
        std::memcpy (&a2[s], coefficients + (s * 5 + 4) * 4, sizeof (Vector));
        std::memcpy (&s1[s], states + (s * 2 + 0) * 4, sizeof (Vector));
        std::memcpy (&s2[s], states + (s * 2 + 1) * 4, sizeof (Vector));
    }

    float *x0 = data[0], *x1 = data[1], *x2 = data[2], *x3 = data[3];
    for (int i = 0; i < numSamples; ++i)
    {
        Vector value = {(Value)x0[i], (Value)x1[i], (Value)x2[i], (Value)x3[i]};
        for (std::size_t s = 0; s < sections; ++s)
        {
            const Vector input = value;
            // The order matters: the output needs s1 from the previous sample, and the new s1
            // needs the old s2, so s2 is updated last. runPair() has the same expressions in the
            // same order; regrouping either one would change the rounding and make the two paths
            // differ.
            const Vector output = (input * b0[s]) + s1[s];
            s1[s] = (input * b1[s]) - (output * a1[s]) + s2[s];
            s2[s] = (input * b2[s]) - (output * a2[s]);
            value = output;
        }
        // The only rounding to float, after the last section; between sections the value stays in
        // Value's precision.
        x0[i] = (float)value[0];
        x1[i] = (float)value[1];
        x2[i] = (float)value[2];
        x3[i] = (float)value[3];
    }

    for (std::size_t s = 0; s < sections; ++s)
    {
        std::memcpy (states + (s * 2 + 0) * 4, &s1[s], sizeof (Vector));
        std::memcpy (states + (s * 2 + 1) * 4, &s2[s], sizeof (Vector));
    }
}

template <typename Value>
HWY_INLINE void runQuadCascade (const Value* coefficients, Value* states, float* const* data, int sections,
                                int numSamples)
{
    // Turns the run-time count into a template argument, so the loop over sections has a fixed
    // length. The default case is four sections, the most that prepare() allows.
    switch (sections)
    {
    case 1:
        runQuadSections<Value, 1> (coefficients, states, data, numSamples);
        break;
    case 2:
        runQuadSections<Value, 2> (coefficients, states, data, numSamples);
        break;
    case 3:
        runQuadSections<Value, 3> (coefficients, states, data, numSamples);
        break;
    default:
        runQuadSections<Value, 4> (coefficients, states, data, numSamples);
        break;
    }
}

// A plain function around the template, because the dispatch table below needs one named function
// per target.
void runQuadDouble (const double* coefficients, double* states, float* const* data, int sections,
                    int numSamples)
{
    runQuadCascade (coefficients, states, data, sections, numSamples);
}

void runQuadFloat (const float* coefficients, float* states, float* const* data, int sections, int numSamples)
{
    runQuadCascade (coefficients, states, data, sections, numSamples);
}
} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace trivelle::simd
{
// Builds the table of per-target versions from which HWY_DYNAMIC_DISPATCH chooses at run time. It
// may exist only once, hence HWY_ONCE.
HWY_EXPORT (runQuadDouble);
HWY_EXPORT (runQuadFloat);
} // namespace trivelle::simd

namespace
{
// The framework's threshold, a float literal, for doubles too.
template <typename Value> inline void snapToZero (Value& x) noexcept
{
    // Negated so that a NaN, for which both comparisons are false, also becomes 0. A state of 5e-9
    // is cleared, one of 2e-8 is kept.
    if (!(x < -1.0e-8f || x > 1.0e-8f))
        x = 0;
}
} // namespace

template <typename Value> void BiquadCascade<Value>::prepare (int numChannels, int newNumSections)
{
    // A count outside the range is clamped: 0 gives one section, 7 gives four.
    numSections = std::clamp (newNumSections, 1, maximumSections);
    // With b0 = 1 and the rest 0 the output equals the input. This overwrites all four sections,
    // so setSection() has to be called after prepare().
    coefficients.fill ({1, 0, 0, 0, 0});
    states.assign ((size_t)std::max (0, numChannels), {});
    samplesUntilSnap = snapInterval;
}

template <typename Value>
void BiquadCascade<Value>::setSection (int section, const Value* raw, int numCoefficients) noexcept
{
    // Checked against the array's size, not numSections: a section beyond the active count is
    // stored but not run.
    if (section < 0 || section >= maximumSections)
        return;

    // A first-order set holds a1 in raw[2]; it moves to slot 3, and b2 and a2 become 0. With fewer
    // than three values the section keeps its old coefficients. The states are not cleared in any
    // case.
    if (numCoefficients >= 5)
        coefficients[(size_t)section] = {raw[0], raw[1], raw[2], raw[3], raw[4]};
    else if (numCoefficients >= 3)
        coefficients[(size_t)section] = {raw[0], raw[1], 0, raw[2], 0};
}

template <typename Value> void BiquadCascade<Value>::reset() noexcept
{
    for (auto& channel : states)
        channel.fill ({});
    // Resetting only one of two cascades can put their counts out of step, and processPair() then
    // runs them one after the other.
    samplesUntilSnap = snapInterval;
}

template <typename Value> int BiquadCascade<Value>::getDecaySamples (double decayDb) const noexcept
{
    double slowest = 0.0;
    for (int s = 0; s < numSections; ++s)
    {
        // The poles are the roots of z^2 + a1 z + a2: a complex pair has radius sqrt(a2).
        const double a1 = (double)coefficients[(size_t)s][3], a2 = (double)coefficients[(size_t)s][4];
        // Negative for a complex pair, which also implies a2 > 0, so the square root of a2 is
        // valid. For real poles the larger magnitude is (|a1| + sqrt(discriminant)) / 2: a
        // first-order section with a1 = -0.9 and a2 = 0 gives (0.9 + 0.9) / 2 = 0.9.
        const double discriminant = a1 * a1 - 4.0 * a2;
        const double radius =
            discriminant < 0.0 ? std::sqrt (a2) : 0.5 * (std::abs (a1) + std::sqrt (discriminant));
        slowest = std::max (slowest, radius);
    }

    // All poles at zero, as in pass-through sections; the logarithm below needs a radius above 0.
    if (slowest <= 0.0)
        return 0;
    if (!(slowest < 1.0))
        return std::numeric_limits<int>::max();

    // A pole of radius r loses -20 log10(r) dB per sample. For r = 0.5 that is about 6.02 dB, so a
    // decay of 60 dB takes 9.97 samples, rounded up to 10.
    const double samples = std::ceil (decayDb / (-20.0 * std::log10 (slowest)));
    // Compared as a double first, since converting a value beyond the int range is undefined.
    return samples < (double)std::numeric_limits<int>::max() ? (int)samples : std::numeric_limits<int>::max();
}

template <typename Value>
template <std::size_t sections>
void BiquadCascade<Value>::runPair (float* const* channels, int first, int second, int offset,
                                    int numSamples) noexcept
{
    // Two channels in the lanes of one vector register (SSE2, there on every x86-64): each lane does
    // exactly the scalar arithmetic, with half the instructions. One channel alone goes in both lanes;
    // they compute the same values, so writing both back is harmless.
    constexpr std::size_t width = 16 / sizeof (Value);
    // Two doubles or four floats. For float only lanes 0 and 1 carry audio; the other two start at
    // zero.
    typedef Value Vector __attribute__ ((vector_size (16)));
    const auto broadcast = [] (Value v)
    {
        Vector r{};
        for (std::size_t k = 0; k < width; ++k)
            r[k] = v;
        return r;
    };

    Vector b0[sections], b1[sections], b2[sections], a1[sections], a2[sections], s1[sections], s2[sections];
    // For a lone channel both entries are the same index, so both lanes load and later store the
    // same state.
    const std::size_t lane[] = {(std::size_t)first, (std::size_t)second};
    for (std::size_t s = 0; s < sections; ++s)
    {
        const auto& c = coefficients[s];
        b0[s] = broadcast (c[0]);
        b1[s] = broadcast (c[1]);
        b2[s] = broadcast (c[2]);
        a1[s] = broadcast (c[3]);
        a2[s] = broadcast (c[4]);
        s1[s] = Vector{};
        s2[s] = Vector{};
        for (std::size_t k = 0; k < 2; ++k)
        {
            s1[s][k] = states[lane[k]][s].s1;
            s2[s][k] = states[lane[k]][s].s2;
        }
    }

    float* left = channels[first] + offset;
    float* right = channels[second] + offset;
    for (int i = 0; i < numSamples; ++i)
    {
        Vector value{};
        value[0] = left[i];
        value[1] = right[i];
        for (std::size_t s = 0; s < sections; ++s)
        {
            const Vector input = value;
            const Vector output = (input * b0[s]) + s1[s];
            s1[s] = (input * b1[s]) - (output * a1[s]) + s2[s];
            s2[s] = (input * b2[s]) - (output * a2[s]);
            value = output;
        }
        left[i] = (float)value[0];
        right[i] = (float)value[1];
    }

    for (std::size_t s = 0; s < sections; ++s)
        for (std::size_t k = 0; k < 2; ++k)
            states[lane[k]][s] = {s1[s][k], s2[s][k]};
}

template <typename Value>
template <std::size_t sections>
void BiquadCascade<Value>::runAll (float* const* channels, int numChannels, int offset,
                                   int numSamples) noexcept
{
    // An odd last channel is paired with itself: three channels give the pairs (0, 1) and (2, 2).
    // No channel falls into two different pairs, so each state advances once per sample.
    for (int c = 0; c < numChannels; c += 2)
        runPair<sections> (channels, c, std::min (c + 1, numChannels - 1), offset, numSamples);
}

template <typename Value>
void BiquadCascade<Value>::runQuad (BiquadCascade& first, float* const* firstChannels, BiquadCascade& second,
                                    float* const* secondChannels, int numChannels, int offset,
                                    int numSamples) noexcept
{
    // Lanes 0 and 1 are the first cascade's two channels, 2 and 3 the second's, each lane with its own
    // coefficients. A single channel goes in both lanes of its cascade, as in runPair().
    constexpr int lanes = 4;
    // Stands for both cascades; processPair() has checked that their counts are equal.
    const int sections = first.numSections;
    BiquadCascade* owner[lanes] = {&first, &first, &second, &second};
    // numChannels - 1 is 0 for mono and 1 for stereo, which is why processPair() admits only these
    // two counts.
    const std::size_t channel[lanes] = {0, (std::size_t)numChannels - 1, 0, (std::size_t)numChannels - 1};
    float* data[lanes] = {firstChannels[0] + offset, firstChannels[numChannels - 1] + offset,
                          secondChannels[0] + offset, secondChannels[numChannels - 1] + offset};

    // Sized for the maximum of four sections, 80 coefficients and 32 states, and kept on the stack
    // so that nothing is allocated. Only the entries of active sections are filled and read.
    Value coefficients[maximumSections * 5 * lanes], quadStates[maximumSections * 2 * lanes];
    for (int s = 0; s < sections; ++s)
        for (int k = 0; k < lanes; ++k)
        {
            for (int c = 0; c < 5; ++c)
                coefficients[(s * 5 + c) * lanes + k] =
                    owner[k]->coefficients[(std::size_t)s][(std::size_t)c];
            const auto& state = owner[k]->states[channel[k]][(std::size_t)s];
            quadStates[(s * 2 + 0) * lanes + k] = state.s1;
            quadStates[(s * 2 + 1) * lanes + k] = state.s2;
        }

    if constexpr (std::is_same_v<Value, double>)
        HWY_DYNAMIC_DISPATCH (trivelle::simd::runQuadDouble)
    (coefficients, quadStates, data, sections, numSamples);
    else HWY_DYNAMIC_DISPATCH (trivelle::simd::runQuadFloat) (coefficients, quadStates, data, sections,
                                                              numSamples);

    // Without this the next piece would start from stale states. In mono two lanes write the same
    // values to one state.
    for (int s = 0; s < sections; ++s)
        for (int k = 0; k < lanes; ++k)
            owner[k]->states[channel[k]][(std::size_t)s] = {quadStates[(s * 2 + 0) * lanes + k],
                                                            quadStates[(s * 2 + 1) * lanes + k]};
}

template <typename Value>
void BiquadCascade<Value>::processPair (BiquadCascade& first, float* const* firstChannels,
                                        BiquadCascade& second, float* const* secondChannels, int numChannels,
                                        int numSamples) noexcept
{
    // runQuad() relies on each of these conditions: it indexes the states without a bounds check,
    // uses one section count for both cascades, and runs both over the same stretch up to a shared
    // snap point.
    const auto together = numChannels >= 1 && numChannels <= 2 && (int)first.states.size() >= numChannels &&
                          (int)second.states.size() >= numChannels &&
                          first.numSections == second.numSections &&
                          first.samplesUntilSnap == second.samplesUntilSnap;
    if (!together)
    {
        first.process (firstChannels, numChannels, numSamples);
        second.process (secondChannels, numChannels, numSamples);
        return;
    }

    for (int start = 0; start < numSamples;)
    {
        // The first cascade's count serves for both: they start equal and drop by the same n, so
        // they stay equal throughout the loop.
        const auto n = std::min (first.samplesUntilSnap, numSamples - start);
        runQuad (first, firstChannels, second, secondChannels, numChannels, start, n);
        start += n;
        for (auto* cascade : {&first, &second})
        {
            cascade->samplesUntilSnap -= n;
            if (cascade->samplesUntilSnap == 0)
            {
                cascade->snapStates();
                cascade->samplesUntilSnap = snapInterval;
            }
        }
    }
}

template <typename Value> void BiquadCascade<Value>::snapStates() noexcept
{
    // Ends a fading tail at exact zero instead of letting it sink towards subnormal numbers, which
    // many processors handle slowly.
    for (auto& channel : states)
        for (auto& state : channel)
        {
            snapToZero (state.s1);
            snapToZero (state.s2);
        }
}

template <typename Value>
void BiquadCascade<Value>::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Channels beyond the prepared number are left unfiltered.
    const auto count = std::min (numChannels, (int)states.size());
    if (count <= 0 || numSamples <= 0)
        return;

    // Run up to each snap point, wherever the caller's blocks end.
    for (int start = 0; start < numSamples;)
    {
        // At least 1, since the count is refilled as soon as it reaches 0. With 300 samples left
        // before the snap, a block of 1000 runs as 300, 512 and 188, and leaves 324 for the next
        // call.
        const auto n = std::min (samplesUntilSnap, numSamples - start);
        run (channels, count, start, n);
        start += n;
        samplesUntilSnap -= n;
        if (samplesUntilSnap == 0)
        {
            snapStates();
            samplesUntilSnap = snapInterval;
        }
    }
}

template <typename Value>
void BiquadCascade<Value>::run (float* const* channels, int count, int offset, int numSamples) noexcept
{
    switch (numSections)
    {
    case 1:
        runAll<1> (channels, count, offset, numSamples);
        break;
    case 2:
        runAll<2> (channels, count, offset, numSamples);
        break;
    case 3:
        runAll<3> (channels, count, offset, numSamples);
        break;
    default:
        runAll<4> (channels, count, offset, numSamples);
        break;
    }
}

// The header declares these two instantiations extern and the member bodies are visible only here,
// so another Value type would not link.
template class BiquadCascade<float>;
template class BiquadCascade<double>;
#endif // HWY_ONCE
