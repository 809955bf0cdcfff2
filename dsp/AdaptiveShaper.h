// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <vector>

/** The level-adaptive waveshaper of one band, run at whatever rate it is given (twice the base rate
    when the band oversamples).

    Per sample x, with w the control level in dB:
        g1 = 10^((tanhLevel - w) / 20),  g2 = 10^((sineLevel - w) / 20)
        y  = (tanh(clamp(g1 x, +-5)) / max(g1, 1e-6) + evenWeight x^2) g2
        x' = sin(clamp(y, +-pi/2)) / max(g2, 1e-6)
    where tanh and sin are the Pade approximations of juce::dsp::FastMathApproximations. Each is used
    only where it follows the true curve: tanh within +-5, where it is flat to 1e-4, and the sine up to
    its peak at +-pi/2, so the soft clip saturates there instead of folding back. Outside those ranges
    the approximations grow without bound, and an onset after silence (the drive at its highest) or a
    hot or wild sample would come out tens of dB too loud. w follows the band's peak level: an attack/release
   envelope of the level in dB, a held peak that falls at a fixed rate and never below -60 dB, and a control
   level that rises towards the held peak with a one-pole smoothing and falls with it at once. Mapping w onto
   the two levels is what keeps the drive independent of the input level.

    Three passes per block: the level in dB of every sample (vectorised), the detector (a recurrence, so
    sequential; in double, all channels in one loop so their independent chains overlap), then the
    gains and the shaping (vectorised, with run-time dispatch to the widest instruction set available).
    The detector keeps its state in double between blocks as well as within them, so its result does not
    depend on how the audio is cut into blocks. Every product and sum is rounded on its own, with no fused
    multiply-add (the logarithm and exponential are the shaper's own, within about 2 units in the last
    place), so every instruction set gives the same bits.

    prepare() allocates; everything else allocates nothing.
*/
class AdaptiveShaper
{
public:
    /** The detector's floors and starting point, in dB: the envelope never falls below envelopeFloorDb,
        the held peak (and with it the control level) never below peakHoldFloorDb, and a fresh detector
        holds its peak and control level at startLevelDb. */
    static constexpr double envelopeFloorDb = -200.0;
    static constexpr double peakHoldFloorDb = -60.0;
    static constexpr double startLevelDb = -25.0;

    /** Where the tanh and sine arguments are clamped. */
    static constexpr float tanhArgumentLimit = 5.0f;
    static constexpr float sineArgumentLimit = 1.57079632679489662f;

    /** ln(10) / 20: 10^(dB / 20) = exp(dB * dbToNeper). */
    static constexpr float dbToNeper = 0.11512925464970228f;

    /** The detector's per-sample coefficients at the shaper's rate. */
    struct DetectorCoefficients
    {
        float attack, releaseDbPerSample, holdDecayDbPerSample, controlSmoothing;
    };

    /** The detector's voicing for a shaper running at baseRate * factor: a 10 ms attack, a release of
        -20 log10(1 - 650 / baseRate) dB per base-rate sample, a held peak falling 0.4 dB/s and a 50 ms
        smoothing of the control level. */
    static DetectorCoefficients detectorCoefficients (double baseRate, int factor) noexcept;

    /** Sizes the scratch for numChannels channels of at most maximumBlockSize samples (at the
        shaper's rate). Resets the envelope and the held peak; the control level of the channels that
        remain is kept, so the drive does not jump when the host re-prepares. */
    void prepare (int numChannels, int maximumBlockSize);

    /** Per-sample coefficients of the detector at the shaper's rate. */
    void setDetector (const DetectorCoefficients& coefficients) noexcept;

    /** The curve: tanh and sine levels in dB, and the weight of the square term. */
    void setCurve (float tanhLevelDb, float sineLevelDb, float evenWeight) noexcept;

    /** Every channel's detector back to its start (envelope at its floor, held peak and control level at
        startLevelDb), as a fresh shaper holds it. */
    void reset() noexcept;

    /** Shapes numSamples samples of each of numChannels channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** first.process (firstChannels, ...) and second.process (secondChannels, ...), the same samples,
        with the two shapers' detectors run as one pass of four lanes when numChannels is 1 or 2 and both
        were prepared for the same block size: the detector is a recurrence, and four independent chains
        take about the time of two. Otherwise one after the other. */
    static void processPair (AdaptiveShaper& first, float* const* firstChannels, AdaptiveShaper& second,
                             float* const* secondChannels, int numChannels, int numSamples) noexcept;

    double getEnvelopeDb (int channel) const { return state[(size_t)channel].envelopeDb; }
    double getPeakHoldDb (int channel) const { return state[(size_t)channel].peakHoldDb; }
    double getControlLevelDb (int channel) const { return state[(size_t)channel].controlLevelDb; }

private:
    struct Detector
    {
        double envelopeDb = envelopeFloorDb;
        double peakHoldDb = startLevelDb;
        double controlLevelDb = startLevelDb;
    };

    /** Runs the detector of two channels together (the same channel twice for an odd one out). */
    void detect (int first, int second, int numSamples) noexcept;

    std::vector<Detector> state;
    std::vector<float> levels, controls;
    int scratchStride = 0;
    int maximumBlockSize = 0;
    double attack = 0.1, keep = 0.9, release = 0.0, holdDecay = 0.0, smoothing = 0.1;
    float tanhLevelDb = 0.0f, sineOverTanh = 1.0f, evenWeight = 0.0f;
};
