// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

    /** Designs the filters and sizes the histories for blocks of at most maximumBlockSize base-rate
        samples; clears the state. */
    void prepare (int numChannels, int maximumBlockSize);

    /** Clears the filter states to silence. */
    void reset() noexcept;

    /** numSamples base-rate samples of one channel into 2 * numSamples samples at twice the rate. */
    void upsample (int channel, const float* input, float* output, int numSamples) noexcept;

    /** 2 * numSamples samples at twice the rate back to numSamples base-rate samples of one channel. */
    void downsample (int channel, const float* input, float* output, int numSamples) noexcept;

    /** Delay of an up- and downsampling round trip in base-rate samples. */
    float getLatencyInSamples() const noexcept { return latency; }

private:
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
