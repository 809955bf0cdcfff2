// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The accumulation both meters share: per channel, a ring of bins of 5 ms, each the sum of the squared
    samples that fell into it.

    A reading (meanSquare) is the sum over every bin except the one being filled, divided by the full
    window length of the complete bins, so it climbs while the ring fills after prepare and changes only
    when a bin completes. It is therefore summed when a bin completes, not at every reading, which matters
    at small blocks. prepare() allocates and clears; reset(), accumulate() and meanSquare() allocate nothing.
*/
class SquareSumRing
{
public:
    /** Sizes numChannels rings of numBins bins of sampleRate / 200 samples (at least 1) and clears them. */
    void prepare (int numChannels, int numBins, double sampleRate);

    /** Empties every bin, as prepare() leaves them; allocates nothing. */
    void reset() noexcept;

    /** Adds the squares of numSamples samples to the ring of one channel. */
    void accumulate (int channel, const float* samples, int numSamples);

    /** Mean square of one channel over the complete bins. */
    float meanSquare (int channel) const;

    int getSamplesPerBin() const noexcept { return samplesPerBin; }
    /** Index of the bin being filled for a channel. */
    int getBinIndex (int channel) const { return binIndex[(size_t)channel]; }

private:
    void sumCompleteBins (int channel);

    int samplesPerBin = 1;
    int numBins = 1;
    std::vector<int> sampleCount;
    std::vector<int> binIndex;
    juce::AudioBuffer<float> bins;
    std::vector<float> means;
};
