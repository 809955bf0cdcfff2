// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/BiquadCascade.h"
#include "dsp/ProcessSpec.h"
#include "dsp/SquareSumRing.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** Weighted short-term loudness in LUFS of all channels together, over the last three seconds.

    The weighting is a first-order high-pass at 60 Hz followed by a high shelf at 1500 Hz (Q 0.707,
    gain factor 1.585). Squares of the weighted samples are summed into a ring of 600 bins of 5 ms; the
    per-channel means (over the 599 complete bins, full-window divisor) are added with weight 1.4 for
    channels 4 and 5 and 1.0 otherwise, and the result is 10 log10(sum) - 0.621. There is no gating, so
    silence reads -200. The reading changes only when a bin completes, and is worked out only then.

    prepare() allocates; process() allocates nothing for blocks no longer than the prepared maximum.
*/
class LoudnessMeter
{
public:
    static constexpr int numBinsInRing = 600;

    /** Sizes the ring and weighting for spec and clears them. */
    void prepare (const ProcessSpec& spec);

    /** Forgets everything measured and the weighting filters' states, as prepare() does, without
        allocating. */
    void reset() noexcept;

    /** Weights a copy of block and adds it to the ring. The block has at least numChannels channels and
        at most maximumBlockSize samples. Does nothing unless prepared. */
    void process (const juce::AudioBuffer<float>& block);

    /** first.process (firstBlock) and second.process (secondBlock), the same readings, with the two
        weightings run as one pass of four lanes when both meters were prepared alike (channels, block
        size, rate) and the blocks are as long; otherwise one after the other. */
    static void processPair (LoudnessMeter& first, const juce::AudioBuffer<float>& firstBlock,
                             LoudnessMeter& second, const juce::AudioBuffer<float>& secondBlock);

    /** Loudness of all channels in LUFS, never below -200. */
    float getLoudness() const;

    bool isPrepared() const noexcept { return prepared; }
    int getSamplesPerBin() const noexcept { return ring.getSamplesPerBin(); }

private:
    float computeLoudness() const;
    /** Adds the weighted samples in work to the ring; true when a bin completed. */
    bool accumulateWork (int channels, int length);

    int numChannels = 0;
    int maximumBlockSize = 0;
    double sampleRate = 0.0;
    bool prepared = false;
    SquareSumRing ring;
    // The weighting, in float as the framework's filters would run it, both sections in one pass.
    BiquadCascade<float> weighting;
    juce::AudioBuffer<float> work;
    float loudness = -200.0f;
};
