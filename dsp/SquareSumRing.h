// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The accumulation both meters share: per channel, a ring of bins of 5 ms, each the sum of the squared
    samples that fell into it.

    A reading (meanSquare) is the sum over every bin except the one being filled, divided by the full
    window length of the complete bins, so it climbs while the ring fills after prepare and changes only
    when a bin completes. The sum is formed in double over groups of 16 bins: a completed bin sums its
    group (and that of the bin started after it) again, then the group sums are added, so a reading
    costs a few dozen additions rather than one per bin, and silence after loud audio still reads
    exactly zero (nothing is ever subtracted). prepare() allocates and clears; reset(), accumulate()
    and meanSquare() allocate nothing.
*/
class SquareSumRing
{
public:
    /** Sizes numChannels rings of numBins bins of sampleRate / 200 samples (at least 1) and clears them. */
    void prepare (int numChannels, int numBins, double sampleRate);

    /** Empties every bin, as prepare() leaves them; allocates nothing. */
    void reset() noexcept;

    /** Adds the squares of numSamples samples to the ring of one channel; true when a bin completed (only
        then can meanSquare() change). */
    bool accumulate (int channel, const float* samples, int numSamples);

    /** Mean square of one channel over the complete bins. */
    float meanSquare (int channel) const;

    int getSamplesPerBin() const noexcept { return samplesPerBin; }
    /** Index of the bin being filled for a channel. */
    int getBinIndex (int channel) const { return binIndex[(size_t)channel]; }

private:
    void completeBin (int channel);

    int samplesPerBin = 1;
    int numBins = 1;
    std::vector<int> sampleCount;
    std::vector<int> binIndex;
    juce::AudioBuffer<float> bins;
    static constexpr int binsPerGroup = 16;
    juce::AudioBuffer<double> groupSums;
    std::vector<float> means;
};
