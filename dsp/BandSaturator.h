// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/AdaptiveShaper.h"
#include "dsp/BandSettings.h"
#include "dsp/BiquadCascade.h"
#include "dsp/CopyableAtomic.h"
#include "dsp/HalfBandOversampler.h"
#include "dsp/LevelMatcher.h"
#include "dsp/ProcessSpec.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** One band of the warming chain.

    process() runs, in place: a pre-emphasis peak filter, optionally 2x oversampling, the level-adaptive
    AdaptiveShaper (tanh curve, an even-harmonic square term, a sine soft clip), downsampling,
    de-emphasis, a high-pass that removes the square term's offset, a low-pass, a fixed makeup trim and a
    LevelMatcher that slowly restores the band's input level. The four filters run in double through
    two BiquadCascades: the high-pass near 12 Hz would carry rounding noise at about -60 dB in float.

    Threading: setLowPassFrequency() may be called from any thread (it stores the frequency, then raises
    the filter-update flag with release ordering; the next process() redesigns, without allocating).
    Everything else runs on the audio thread or while audio is stopped. prepare() allocates; nothing else
    does.

    Caveat: the filters are designed at no more than 0.49 times the sample rate, so a frequency above
    Nyquist (20 kHz at 22.05 kHz) still gives a valid filter; the stored frequency keeps what was asked.
*/
class BandSaturator
{
public:
    /** A biquad as the framework's ArrayCoefficients lay it out: b0, b1, b2, a0, a1, a2. */
    using Biquad = std::array<double, 6>;

    /** The band's four filters as designed for one voicing and rate. */
    struct Filters
    {
        Biquad preEmphasis, deEmphasis, highPass, lowPass;
    };

    /** The filters for a voicing at a rate, its low-pass at lowPassFrequency (each corner limited to
        0.49 times the rate). The same designs as the framework's IIR coefficient factories; allocates
        nothing. */
    static Filters designFilters (const BandSettings& settings, float lowPassFrequency, double sampleRate);

    /** The fixed makeup trim in dB for tanh level t and sine level s (both in dB):
            0.5 c^4.5 + 1.9 d^4.5,  where  c = 0.04 max(t + 40, 1e-4)  and  d = 0.04 max(s + 30, 1e-4). */
    static float makeupGainDb (float tanhLevelDb, float sineLevelDb);

    /** Weight of the shaper's square term: 10^((tanhLevel - 10 + evenOffset) / 20). */
    static float squareTermWeight (const BandSettings& settings);

    /** Sizes everything for spec (channels, longest block, rate) and clears the filter, oversampler and
       detector states (the detector's control level survives, so the drive does not jump when a host
       re-prepares) and prepares the band gain. The voicing and the oversampling are set separately. */
    void prepare (const ProcessSpec& spec);

    /** All the voicing at once: levels, even offset, emphasis, high-pass and low-pass; designs the
        filters. Allocates nothing. */
    void applySettings (const BandSettings& settings);

    /** Thread-safe; the filters are redesigned at the start of the next block. */
    void setLowPassFrequency (float hz);

    /** Runs the shaper at twice the rate (true) or at the rate (false), with the detector's time
        constants for that rate. Allocates nothing: the oversampler is always prepared. */
    void setOversampling (bool shouldOversample);

    /** Returns every state to what prepare() leaves, the control level included, as a freshly prepared
        band holds it; the band gain goes back to 0 dB. Allocates nothing. */
    void reset() noexcept;

    /** Processes the first numChannels channels in place. Blocks longer than the prepared maximum are
        processed in pieces of that size. */
    void process (juce::AudioBuffer<float>& buffer);

    /** first.process (firstBuffer) and second.process (secondBuffer), the same samples, with the two
        bands' filters and detectors run together as four lanes (their recurrences overlap instead of
        running one after the other) when both were prepared alike (channels, block size, rate,
        oversampling) and the buffers are as long. Otherwise one after the other. */
    static void processPair (BandSaturator& first, juce::AudioBuffer<float>& firstBuffer,
                             BandSaturator& second, juce::AudioBuffer<float>& secondBuffer);

    /** Latency of the oversampler at the base rate, 0 when not oversampling. */
    float getLatencyInSamples() const noexcept;

    /** How many base-rate samples the band's response goes on after its input stops, past its latency:
        the 2x stage's filters after their peak (as many as its latency, they are symmetric), then the
        time the slowest pole of the filters in use (all run at the base rate) takes to decay by decayDb.
        The shaper adds nothing: it has no memory, and silence stays silence. */
    int getTailSamples (double decayDb) const noexcept;

    LevelMatcher& getLevelMatcher() noexcept { return levelMatcher; }
    const LevelMatcher& getLevelMatcher() const noexcept { return levelMatcher; }

    const BandSettings& getSettings() const noexcept { return settings; }
    float getTrimDb() const noexcept { return trimDb; }
    float getLowPassFrequency() const noexcept { return lowPassFrequency.load (std::memory_order_acquire); }
    bool areFiltersDirty() const noexcept { return filtersDirty.load (std::memory_order_acquire); }
    bool isOversampling() const noexcept { return oversampling; }
    /** The filters in use, for inspection. */
    const Filters& getFilters() const noexcept { return filters; }
    double getEnvelopeDb (int channel) const { return shaper.getDetector().getEnvelopeDb (channel); }
    double getPeakHoldDb (int channel) const { return shaper.getDetector().getPeakHoldDb (channel); }
    double getControlLevelDb (int channel) const { return shaper.getDetector().getControlLevelDb (channel); }

private:
    // Lets the benchmark time the shaper on its own.
    friend struct BandSaturatorBenchAccess;

    void designFilters();
    void processPiece (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
    /** The parts of processPiece() before and after the filters and the shaper. */
    void beginPiece (juce::AudioBuffer<float>& buffer);
    void endPiece (juce::AudioBuffer<float>& buffer, int numSamples);

    BandSettings settings = lowBandSettings;
    CopyableAtomic<float> lowPassFrequency{lowBandSettings.lowPassFrequency};
    CopyableAtomic<bool> filtersDirty{false};
    float trimDb = 0.0f, trimGain = 1.0f;
    bool oversampling = false;

    double sampleRate = 44100.0;
    int numChannels = 0;
    int maximumBlockSize = 0;

    Filters filters{};
    // Pre-emphasis before the shaper; de-emphasis, high-pass and low-pass after it.
    BiquadCascade<double> emphasisFilter, outputFilters;
    HalfBandOversampler oversampler;
    AdaptiveShaper shaper;
    // The band level returns over about 5 s; at most +18 dB.
    LevelMatcher levelMatcher{5.0f, 18.0f};
    juce::AudioBuffer<float> oversampled;
};
