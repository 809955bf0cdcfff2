// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/AutoGain.h"
#include "dsp/BandSettings.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

/** One band of the warming chain.

    process() runs, in place: pre-emphasis peak filter, 2x oversampling (below 120 kHz), a level-adaptive
    waveshaper (tanh curve, an even-harmonic square term, a sine soft clip), downsampling, de-emphasis,
    a high-pass that removes the square term's offset, a low-pass, a fixed makeup trim and a band
    AutoGain that slowly restores the band's input level.

    The drive follows a slow estimate of the band's own peak level (attack/release envelope, a held peak
    falling 0.4 dB/s, a smoothed control level), so the amount of saturation stays about the same for
    loud and quiet material.

    Threading: setLowPassFrequency() may be called from any thread (it stores the frequency, then raises
    the filter-update flag with release ordering; the next process() redesigns). Everything else runs on
    the audio thread or while audio is stopped. prepare(), designFilters() and rebuildOversampling()
    allocate; process() does not.

    Caveat: the low-pass and high-pass are limited to just below half the sample rate when designed, so
    a frequency above Nyquist (20 kHz at 22.05 kHz) still gives a valid filter.
*/
class BandSaturator
{
public:
    BandSaturator();

    /** Stores the sizes, resets the detector (the control level survives) and the filter states, and
        prepares the band gain. Neither designs the filters nor builds the oversampler. */
    void prepare (int numChannels, int maximumBlockSize, double sampleRate);

    void setTanhLevel (float dB);
    void setSineLevel (float dB);
    void setEvenOffset (float dB);
    void setEmphasis (float gainDb, float frequency, float q);
    void setHighPassFrequency (float hz);
    /** Thread-safe; takes effect at the start of the next block. */
    void setLowPassFrequency (float hz);
    /** Takes effect at the next rebuildOversampling(). */
    void setOversamplingStages (int stages);
    /** All the voicing at once: levels, even offset, emphasis, high-pass and low-pass. The filters take
        it at the next designFilters() (or block). */
    void applySettings (const BandSettings& settings);

    void designFilters();
    void rebuildOversampling();

    /** Processes numChannels channels of at most maximumBlockSize samples in place. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Latency of the oversampler at the base rate, 0 without a stage. */
    float getLatencyInSamples() const;

    AutoGain& getAutoGain() noexcept { return autoGain; }
    const AutoGain& getAutoGain() const noexcept { return autoGain; }

    /** The fixed makeup trim in dB for tanh level t and sine level s (both in dB):
            0.5 c^4.5 + 1.9 d^4.5,  where  c = 0.04 max(t + 40, 1e-4)  and  d = 0.04 max(s + 30, 1e-4). */
    static float makeupGainDb (float tanhLevelDb, float sineLevelDb);

    float getTrimDb() const noexcept { return trimDb; }
    float getTanhLevelDb() const noexcept { return tanhLevelDb; }
    float getSineLevelDb() const noexcept { return sineLevelDb; }
    float getEvenOffsetDb() const noexcept { return evenOffsetDb; }
    float getLowPassFrequency() const noexcept { return lowPassFrequency.load (std::memory_order_acquire); }
    float getHighPassFrequency() const noexcept { return highPassFrequency; }
    bool areFiltersDirty() const noexcept { return filtersDirty.load (std::memory_order_acquire); }
    int getOversamplingStages() const noexcept { return oversamplingStages; }
    /** Stages of the oversampler currently built (factor 2^stages). */
    int getNumStages() const noexcept { return numStages; }
    float getEnvelopeDb (int channel) const { return envelopeDb[(size_t)channel]; }
    float getPeakHoldDb (int channel) const { return peakHoldDb[(size_t)channel]; }
    float getControlLevelDb (int channel) const { return controlLevelDb[(size_t)channel]; }

    /** The designed filters (shared by all channels), for inspection. */
    const juce::dsp::IIR::Coefficients<float>& getPreEmphasisCoefficients() const
    {
        return *preEmphasis.state;
    }
    const juce::dsp::IIR::Coefficients<float>& getDeEmphasisCoefficients() const { return *deEmphasis.state; }
    const juce::dsp::IIR::Coefficients<float>& getHighPassCoefficients() const { return *bandHighPass.state; }
    const juce::dsp::IIR::Coefficients<float>& getLowPassCoefficients() const { return *bandLowPass.state; }

private:
    // Lets the benchmark time the shaper on its own.
    friend struct BandSaturatorBenchAccess;

    using Filter =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    void shapeChannel (float* samples, int numSamples, int channel, float evenWeight);

    // Settings
    float tanhLevelDb = 0.0f;
    float sineLevelDb = 0.0f;
    float evenOffsetDb = 0.0f;
    float emphasisGainDb = 0.0f;
    float emphasisFrequency = 1000.0f;
    float emphasisQ = 0.707f;
    float highPassFrequency = 22.0f;
    std::atomic<float> lowPassFrequency{13000.0f};
    float trimDb = 0.0f;
    int oversamplingStages = 0;
    std::atomic<bool> filtersDirty{false};

    // Processing
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    int numStages = 0;
    Filter preEmphasis, deEmphasis, bandHighPass, bandLowPass;
    AutoGain autoGain;
    std::vector<float> envelopeDb{0.0f};
    std::vector<float> peakHoldDb{-25.0f};
    std::vector<float> controlLevelDb{-25.0f};
    float attackCoefficient = 0.1f;
    float controlSmoothing = 0.1f;
    float releaseDbPerSample = 0.0f;
    float holdDecayDbPerSample = 0.0f;
    juce::AudioBuffer<float> magnitudeScratch, levelScratch;
    double sampleRate = 44100.0;
    int numChannels = 0;
    int maximumBlockSize = 0;
};
