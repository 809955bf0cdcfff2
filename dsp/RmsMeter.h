// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/ProcessSpec.h"
#include "dsp/SquareSumRing.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Per-channel mean-square level in dB over the last second.

    Samples are summed as squares into a ring of 200 bins of 5 ms each; a reading is the mean over the
    199 complete bins, divided by the full window length even while the ring is still filling, so the
    reading climbs during the first second after prepare. The bin being filled never counts, so the
    reading only changes when a bin completes, and is converted to dB only then.

    prepare() allocates and clears; process() and getLevel() allocate nothing. Reads -200 dB before the
    first prepare and for silence.
*/
class RmsMeter
{
public:
    static constexpr int numBinsInRing = 200;

    /** Sizes the ring for spec.numChannels at spec.sampleRate (any block size) and clears it. Call while
        audio is stopped. */
    void prepare (const ProcessSpec& spec);

    /** Forgets everything measured, as prepare() does, without allocating. */
    void reset() noexcept;

    /** Adds every sample of channels 0 .. numChannels - 1 of block; the block must have at least
        numChannels channels. Does nothing unless prepared. */
    void process (const juce::AudioBuffer<float>& block);

    /** Mean-square level of one channel in dB, never below -200. */
    float getLevel (int channel) const;

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }
    int getSamplesPerBin() const noexcept { return ring.getSamplesPerBin(); }
    /** Index of the bin being filled for a channel. */
    int getBinIndex (int channel) const { return ring.getBinIndex (channel); }

private:
    int numChannels = 0;
    double sampleRate = 0.0;
    bool prepared = false;
    SquareSumRing ring;
    std::vector<float> levelsDb;
};
