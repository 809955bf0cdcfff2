// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/BiquadCascade.h"

#include <algorithm>

// Compiled without floating-point contraction, so that every product and sum is rounded as the
// framework's filter rounds it.

namespace
{
// The framework's threshold, a float literal, for doubles too.
template <typename Value> inline void snapToZero (Value& x) noexcept
{
    if (!(x < -1.0e-8f || x > 1.0e-8f))
        x = 0;
}
} // namespace

template <typename Value> void BiquadCascade<Value>::prepare (int numChannels, int newNumSections)
{
    numSections = std::clamp (newNumSections, 1, maximumSections);
    coefficients.fill ({1, 0, 0, 0, 0});
    states.assign ((size_t)std::max (0, numChannels), {});
}

template <typename Value>
void BiquadCascade<Value>::setSection (int section, const Value* raw, int numCoefficients) noexcept
{
    if (section < 0 || section >= maximumSections)
        return;

    if (numCoefficients >= 5)
        coefficients[(size_t)section] = {raw[0], raw[1], raw[2], raw[3], raw[4]};
    else if (numCoefficients >= 3)
        coefficients[(size_t)section] = {raw[0], raw[1], 0, raw[2], 0};
}

template <typename Value> void BiquadCascade<Value>::reset() noexcept
{
    for (auto& channel : states)
        channel.fill ({});
}

template <typename Value>
template <std::size_t sections>
void BiquadCascade<Value>::runPair (float* const* channels, int first, int second, int numSamples) noexcept
{
    // Two channels in the lanes of one vector register (SSE2, there on every x86-64): each lane does
    // exactly the scalar arithmetic, with half the instructions. One channel alone goes in both lanes;
    // they compute the same values, so writing both back is harmless.
    constexpr std::size_t width = 16 / sizeof (Value);
    typedef Value Vector __attribute__ ((vector_size (16)));
    const auto broadcast = [] (Value v)
    {
        Vector r{};
        for (std::size_t k = 0; k < width; ++k)
            r[k] = v;
        return r;
    };

    Vector b0[sections], b1[sections], b2[sections], a1[sections], a2[sections], s1[sections], s2[sections];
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

    float* left = channels[first];
    float* right = channels[second];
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
        {
            Value v1 = s1[s][k], v2 = s2[s][k];
            snapToZero (v1);
            snapToZero (v2);
            states[lane[k]][s] = {v1, v2};
        }
}

template <typename Value>
template <std::size_t sections>
void BiquadCascade<Value>::runAll (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; c += 2)
        runPair<sections> (channels, c, std::min (c + 1, numChannels - 1), numSamples);
}

template <typename Value>
void BiquadCascade<Value>::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto count = std::min (numChannels, (int)states.size());
    if (count <= 0 || numSamples <= 0)
        return;

    switch (numSections)
    {
    case 1:
        runAll<1> (channels, count, numSamples);
        break;
    case 2:
        runAll<2> (channels, count, numSamples);
        break;
    case 3:
        runAll<3> (channels, count, numSamples);
        break;
    default:
        runAll<4> (channels, count, numSamples);
        break;
    }
}

template class BiquadCascade<float>;
template class BiquadCascade<double>;
