// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/ProcessSpec.h"
#include "dsp/SampleHistory.h"

#include <vector>

/** 2x up- and downsampling through the framework's equiripple half-band FIR design, as polyphase
    filters.

    The coefficients are the framework's own (juce::dsp::FilterDesign's half-band equiripple method with
    the figures below, the design the framework's oversampler uses for its equiripple FIR stage),
    designed at prepare. Only the non-zero taps are used: the odd phase of
    the upsampler and of the downsampler is the centre tap alone, and the even phase folds its
    symmetric taps. The sums are formed in the framework's order, one rounding per operation, so the
    output equals the framework's oversampling stage sample for sample, and the latency is the same.

    Per channel: upsample() turns n samples into 2n, downsample() turns 2n back into n. Each channel
    keeps its own history, so call both once per block for every channel. A block longer than prepared
    is a mistake (asserted in debug builds); it is processed in pieces of the prepared size rather than
    overrunning the histories and scratch.

    prepare() allocates; reset(), upsample() and downsample() do not.
*/
class HalfBandOversampler
{
public:
    /** The two designs (normalised transition width, stop-band level in dB), in the form the framework's
        oversampler takes them for its equiripple FIR stage. */
    static constexpr float upTransitionWidth = 0.05f, upStopbandDb = -90.0f;
    static constexpr float downTransitionWidth = 0.06f, downStopbandDb = -75.0f;

    /** Designs the filters and sizes the histories for spec.numChannels channels of at most
        spec.maximumBlockSize base-rate samples (the filters are relative to the rate, which is not
        used); clears the state. */
    void prepare (const ProcessSpec& spec);

    /** Clears the filter states to silence. */
    void reset() noexcept;

    /** numSamples base-rate samples of one channel into 2 * numSamples samples at twice the rate. */
    void upsample (int channel, const float* input, float* output, int numSamples) noexcept;

    /** 2 * numSamples samples at twice the rate back to numSamples base-rate samples of one channel. */
    void downsample (int channel, const float* input, float* output, int numSamples) noexcept;

    /** first.upsample() and second.upsample() of numChannels (1 or 2) channels each, the same samples,
        with every channel's sums side by side when the two were designed and prepared alike (as two
        bands' are) and the block is no longer than prepared; otherwise one channel after another. A
        short block of one channel keeps a single sum in flight, four channels keep four. */
    static void upsamplePair (HalfBandOversampler& first, const float* const* firstInput,
                              float* const* firstOutput, HalfBandOversampler& second,
                              const float* const* secondInput, float* const* secondOutput, int numChannels,
                              int numSamples) noexcept;

    /** The same for downsample(). */
    static void downsamplePair (HalfBandOversampler& first, const float* const* firstInput,
                                float* const* firstOutput, HalfBandOversampler& second,
                                const float* const* secondInput, float* const* secondOutput, int numChannels,
                                int numSamples) noexcept;

    /** Delay of an up- and downsampling round trip in base-rate samples. */
    float getLatencyInSamples() const noexcept { return latency; }

private:
    bool isLike (const HalfBandOversampler& other) const noexcept;
    /** Whether two oversamplers can run numChannels channels of numSamples side by side. */
    static bool canRunTogether (const HalfBandOversampler& first, const HalfBandOversampler& second,
                                int numChannels, int numSamples) noexcept;

    struct ChannelState
    {
        SampleHistory upInput, downEven, downOdd;
    };

    // The even-index taps up to the centre, in the framework's summation order, and the centre tap.
    std::vector<float> upTaps, downTaps;
    float upCentre = 0.0f, downCentre = 0.0f;
    int numUpTaps = 0;
    std::vector<ChannelState> channels;
    std::vector<float> evenScratch, oddScratch;
    int maximumBlockSize = 0;
    float latency = 0.0f;
};
