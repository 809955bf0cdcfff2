// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleQuantiser.h"

#include <cmath>

double SampleQuantiser::Generator::next() noexcept
{
    // splitmix64: fast, well mixed, and the same sequence on every platform.
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<double> (z >> 11) * (1.0 / 9007199254740992.0);
}

SampleQuantiser::SampleQuantiser (int bitsPerSample, bool shouldDither, int numChannels)
    : bits (bitsPerSample)
    , dither (shouldDither)
    , scale (std::ldexp (1.0, bitsPerSample - 1))
    , lowest (-std::ldexp (1.0, bitsPerSample - 1))
    , highest (std::ldexp (1.0, bitsPerSample - 1) - 1.0)
{
    // Each channel starts far from the others in the generator's sequence, so their dither is independent.
    std::uint64_t seed = 0x74726976656c6c65ull;
    for (int c = 0; c < numChannels; ++c, seed += 0xd1b54a32d192ed03ull)
        generators.push_back ({seed});
}

void SampleQuantiser::convert (int channel, const float* source, std::int32_t* destination, int numSamples,
                               const std::int32_t* exactSource)
{
    auto& generator = generators[static_cast<size_t> (channel)];
    const int shift = 32 - bits;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = source[i];
        const double magnitude = std::abs (static_cast<double> (x));
        if (magnitude > peak)
            peak = magnitude;

        if (exactSource != nullptr && x == toFloat (exactSource[i]))
        {
            destination[i] = exactSource[i] >> shift;
            continue;
        }

        double v = std::isnan (x) ? 0.0 : static_cast<double> (x) * scale;
        // Clipping is judged before the dither: a sample within half a step of full scale fits.
        if (v > highest + 0.5 || v < lowest - 0.5)
            ++clippedSamples;
        if (dither)
            v += generator.next() - generator.next();
        // Round to the nearest step (floor of v + ½) within the format's limits; the cast and correction
        // below are a floor without a library call.
        double r = v + 0.5;
        r = r < lowest ? lowest : (r >= highest + 1.0 ? highest : r);
        auto q = static_cast<std::int64_t> (r);
        if (static_cast<double> (q) > r)
            --q;
        destination[i] = static_cast<std::int32_t> (q);
    }
}
