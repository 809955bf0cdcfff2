// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/LevelDetector.h"

/** The level-adaptive waveshaper of one band, run at whatever rate it is given (twice the base rate
    when the band oversamples).

    Per sample x, with w the control level in dB that its LevelDetector gives:
        g1 = 10^((tanhLevel - w) / 20),  g2 = 10^((sineLevel - w) / 20)
        y  = (tanh(clamp(g1 x, +-5)) / max(g1, 1e-6) + evenWeight x^2) g2
        x' = sin(clamp(y, +-pi/2)) / max(g2, 1e-6)
    where tanh and sin are the Pade approximations of juce::dsp::FastMathApproximations. Each is used
    only where it follows the true curve: tanh within +-5, where it is flat to 1e-4, and the sine up to
    its peak at +-pi/2, so the soft clip saturates there instead of folding back. Outside those ranges
    the approximations grow without bound, and an onset after silence (the drive at its highest) or a
    hot or wild sample would come out tens of dB too loud. w follows the band's peak level; mapping it
    onto the two levels is what keeps the drive independent of the input level.

    Per piece of at most the prepared block size: the detector (the level of every sample, vectorised,
    then its recurrence), then the gains and the shaping (vectorised, with run-time dispatch to the
    widest instruction set available). Every product and sum is rounded on its own, with no fused
    multiply-add (the exponential is that of DeterministicMath-inl.h), so every instruction set gives
    the same bits; like the detector's, the result does not depend on how the audio is cut into blocks.

    prepare() allocates; everything else allocates nothing.
*/
class AdaptiveShaper
{
public:
    /** Where the tanh and sine arguments are clamped. */
    static constexpr float tanhArgumentLimit = 5.0f;
    static constexpr float sineArgumentLimit = 1.57079632679489662f;

    /** ln(10) / 20: 10^(dB / 20) = exp(dB * dbToNeper). */
    static constexpr float dbToNeper = 0.11512925464970228f;

    /** Prepares the detector for spec.numChannels channels of at most spec.maximumBlockSize samples at
        the shaper's rate; see LevelDetector::prepare(). */
    void prepare (const ProcessSpec& spec);

    /** The curve: tanh and sine levels in dB, and the weight of the square term. */
    void setCurve (float tanhLevelDb, float sineLevelDb, float evenWeight) noexcept;

    /** The detector back to its start, as a fresh shaper holds it. */
    void reset() noexcept;

    /** Shapes numSamples samples of each of numChannels channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** first.process (firstChannels, ...) and second.process (secondChannels, ...), the same samples,
        with the two detectors run as one (see LevelDetector::processPair()) when they can run
        together. Otherwise one after the other. */
    static void processPair (AdaptiveShaper& first, float* const* firstChannels, AdaptiveShaper& second,
                             float* const* secondChannels, int numChannels, int numSamples) noexcept;

    /** The detector whose control levels drive the curve: set its coefficients here, read its state.
        prepare() and reset() go through the shaper. */
    LevelDetector& getDetector() noexcept { return detector; }
    const LevelDetector& getDetector() const noexcept { return detector; }

private:
    /** Shapes samples startSample .. startSample + numSamples - 1 with the control levels the detector
        has just computed for them. */
    void shapeWithControlLevels (float* const* channels, int numChannels, int startSample,
                                 int numSamples) noexcept;

    LevelDetector detector;
    float tanhLevelDb = 0.0f, sineOverTanh = 1.0f, evenWeight = 0.0f;
};
