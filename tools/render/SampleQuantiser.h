// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Turns float samples (full scale ±1) into integers of a given width, the way a careful converter does:
    exact power-of-two scale (x · 2^(bits-1)), rounding to the nearest step, optional TPDF dither, and
    saturation at the format's limits with a count of the samples that clipped.

    The framework's writers scale by 2^31 - 1 and truncate, which moves every positive sample above half
    scale down by one step: a file read and written back does not come back. With this scale a float read
    from an integer file converts back to exactly the integer it came from.

    The dither is triangular (the difference of two uniform values, ±1 step) from a generator seeded per
    channel, so a render is the same every time. */
class SampleQuantiser
{
public:
    SampleQuantiser (int bits, bool dither, int numChannels);

    /** Converts numSamples samples of one channel into right-justified integers.

        exactSource, when given, holds the samples this output should equal where nothing changed them:
        integers from the input file, left-justified to 32 bits. Where the float sample is exactly the
        float image of that integer, the integer itself is written. That keeps 32-bit integer files exact
        in a bypassed render, which a float signal path alone cannot (a float holds 24 bits). */
    void convert (int channel, const float* source, std::int32_t* destination, int numSamples,
                  const std::int32_t* exactSource = nullptr);

    /** Samples that did not fit the format and were saturated, and the largest magnitude seen (1.0 is
        full scale). Dither alone never counts as clipping. */
    juce::int64 getClippedSamples() const noexcept { return clippedSamples; }
    double getPeak() const noexcept { return peak; }

    /** The float value an integer of the input stands for: x / 2^31 for a left-justified sample. */
    static float toFloat (std::int32_t leftJustified) noexcept
    {
        return static_cast<float> (leftJustified) * (1.0f / 2147483648.0f);
    }

private:
    struct Generator
    {
        std::uint64_t state;
        /** Uniform in [0, 1). */
        double next() noexcept;
    };

    int bits;
    bool dither;
    double scale, lowest, highest;
    std::vector<Generator> generators;
    juce::int64 clippedSamples = 0;
    double peak = 0.0;
};
