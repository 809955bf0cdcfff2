// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/ProcessSpec.h"
#include <cstddef>
#include <vector>

/** The peak-level detector that drives the adaptive shaper's curve: per channel, the control level in dB
    of every sample.

    Per sample x, with L = 20 log10(max(|x|, 1e-21)) its level in dB:
        envelope = max(L >= envelope ? (1 - attack) envelope + attack L : envelope - release,
                       envelopeFloorDb)
        rising   = envelope >= hold
        raised   = rising ? control + (envelope - hold) : control
        hold     = max(rising ? envelope : hold - holdDecay, peakHoldFloorDb)
        control  = hold > raised ? raised + smoothing (hold - raised) : hold
    An attack/release envelope of the level; a held peak that falls at a fixed rate; and a control
    level that rises with the held peak, approaches it with a one-pole smoothing and falls with it at
    once. makeCoefficients() gives the voicing; a fresh detector holds its peak and control level at
    startLevelDb.

    Determinism: the recurrence runs in double and the level in float, every product and sum rounded on
    its own (no fused multiply-add; the logarithm is that of DeterministicMath-inl.h), so every
    instruction set gives the same bits (the control levels are handed out rounded to float). The state stays
   in double between blocks as well as within them, so the control levels do not depend on how the audio is
   cut into blocks; and the channels of processPair(), run side by side, get the same bits as each run alone.

    The samples must be finite (the engine replaces the others before they get here). prepare()
    allocates; everything else allocates nothing and takes no lock.
*/
class LevelDetector
{
public:
    /** The floors and the starting point, in dB: the envelope never falls below envelopeFloorDb, the
        held peak (and with it the control level) never below peakHoldFloorDb, and a fresh detector
        holds its peak and control level at startLevelDb. */
    static constexpr double envelopeFloorDb = -200.0;
    static constexpr double peakHoldFloorDb = -60.0;
    static constexpr double startLevelDb = -25.0;

    /** Per-sample coefficients at the rate the detector runs at. */
    struct Coefficients
    {
        float attack, releaseDbPerSample, holdDecayDbPerSample, controlSmoothing;
    };

    /** The voicing for a detector running at baseRate * factor: a 10 ms attack, a release of
        -20 log10(1 - 650 / baseRate) dB per base-rate sample, a held peak falling 0.4 dB/s and a 50 ms
        smoothing of the control level. */
    static Coefficients makeCoefficients (double baseRate, int factor) noexcept;

    /** Sizes the scratch for spec.numChannels channels of at most spec.maximumBlockSize samples (the
        rate comes with the coefficients, not from here). Resets the
        envelope and the held peak; the control level of the channels that remain is kept, so the
        drive does not jump when the host re-prepares. */
    void prepare (const ProcessSpec& spec);

    void setCoefficients (const Coefficients& coefficients) noexcept;

    /** Every channel back to its start (envelope at its floor, held peak and control level at
        startLevelDb), as a fresh detector holds it. */
    void reset() noexcept;

    /** Runs samples startSample .. startSample + numSamples - 1 of each channel (numSamples at most the
        prepared maximum); getControlLevelsDb() then holds their control levels. Channels beyond the
        prepared count are left out. */
    void process (const float* const* channels, int numChannels, int startSample, int numSamples) noexcept;

    /** Whether processPair() runs the two detectors as one pass of four lanes: numChannels is 1 or 2,
        both hold that many channels and both were prepared for the same block size. */
    static bool canRunTogether (const LevelDetector& first, const LevelDetector& second,
                                int numChannels) noexcept;

    /** first.process (firstChannels, ...) and second.process (secondChannels, ...), the same samples,
        as one pass of four lanes when canRunTogether(): the detector is a recurrence, and four
        independent chains take about the time of two. Otherwise one after the other. */
    static void processPair (LevelDetector& first, const float* const* firstChannels, LevelDetector& second,
                             const float* const* secondChannels, int numChannels, int startSample,
                             int numSamples) noexcept;

    /** The control level in dB of each sample the last process() ran, for one channel. */
    const float* getControlLevelsDb (int channel) const noexcept { return controlsOf (channel); }

    int getNumChannels() const noexcept { return (int)state.size(); }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

    double getEnvelopeDb (int channel) const { return state[(size_t)channel].envelopeDb; }
    double getPeakHoldDb (int channel) const { return state[(size_t)channel].peakHoldDb; }
    double getControlLevelDb (int channel) const { return state[(size_t)channel].controlLevelDb; }

private:
    struct State
    {
        double envelopeDb = envelopeFloorDb;
        double peakHoldDb = startLevelDb;
        double controlLevelDb = startLevelDb;
    };

    /** The level in dB of each sample of numChannels channels, into the scratch. */
    void measureLevels (const float* const* channels, int numChannels, int startSample,
                        int numSamples) noexcept;
    /** Runs the recurrence of two channels together (the same channel twice for an odd one out). */
    void detect (int first, int second, int numSamples) noexcept;

    float* levelsOf (int channel) noexcept { return levels.data() + (size_t)channel * (size_t)scratchStride; }
    float* controlsOf (int channel) noexcept
    {
        return controls.data() + (size_t)channel * (size_t)scratchStride;
    }
    const float* controlsOf (int channel) const noexcept
    {
        return controls.data() + (size_t)channel * (size_t)scratchStride;
    }

    std::vector<State> state;
    std::vector<float> levels, controls;
    int scratchStride = 0;
    int maximumBlockSize = 0;
    double attack = 0.1, keep = 0.9, release = 0.0, holdDecay = 0.0, smoothing = 0.1;
};
