// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/AdaptiveShaper.h"
#include "dsp/BandSaturator.h"
#include "dsp/BandSettings.h"
#include "dsp/LevelDetector.h"
#include "dsp/LevelMatcher.h"
#include "dsp/ProcessSpec.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/** One warming band built from the framework's blocks, as the oracle for BandSaturator: the four filters
    as juce::dsp::IIR::Filter<double> through ProcessorDuplicator, juce::dsp::Oversampling's equiripple
    2x stage, and the shaper written out sample by sample in scalar code with
    juce::dsp::FastMathApproximations. The designs (filters, trim, square-term weight, detector
    coefficients) are the product's own, so only the processing differs.

    The same order of operations as BandSaturator: emphasis, oversampling, shaper, downsampling,
    de-emphasis, high-pass, low-pass, trim, band gain. The detector keeps its state in double. Not for
    real-time use: prepare() and setOversampling() allocate.
*/
class ReferenceBandSaturator
{
public:
    /** The framework's 2x stage with the design HalfBandOversampler reproduces, ready for blocks of at
        most maximumBlockSize samples. */
    static std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int numChannels,
                                                                            int maximumBlockSize);

    void prepare (const ProcessSpec& processSpec);
    void applySettings (const BandSettings& settings);
    void setLowPassFrequency (float hz);
    /** Builds the framework's oversampler for a 2x stage (or none). */
    void setOversampling (bool shouldOversample);
    void process (juce::AudioBuffer<float>& buffer);

    float getLatencyInSamples() const;
    double getEnvelopeDb (int channel) const { return envelopeDb[(size_t)channel]; }
    double getPeakHoldDb (int channel) const { return peakHoldDb[(size_t)channel]; }
    double getControlLevelDb (int channel) const { return controlLevelDb[(size_t)channel]; }

    /** The scalar shaper on its own, at whatever rate it is given: numSamples samples of one channel. */
    void shapeChannel (float* samples, int numSamples, int channel);

private:
    using Filter =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<double>, juce::dsp::IIR::Coefficients<double>>;

    void designFilters();
    void filterInDouble (juce::AudioBuffer<float>& buffer, int channels,
                         std::initializer_list<Filter*> filters);

    BandSettings settings = lowBandSettings;
    float lowPassFrequency = lowBandSettings.lowPassFrequency;
    bool filtersDirty = false;
    float trimDb = 0.0f, squareWeight = 0.0f, sineOverTanh = 1.0f;
    LevelDetector::Coefficients detector{};

    double sampleRate = 44100.0;
    int numChannels = 0;
    int maximumBlockSize = 0;
    int factor = 1;

    Filter preEmphasis, deEmphasis, bandHighPass, bandLowPass;
    LevelMatcher levelMatcher{5.0f, 18.0f};
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    std::vector<double> envelopeDb, peakHoldDb, controlLevelDb;
    juce::AudioBuffer<float> magnitudeScratch, levelScratch;
    juce::AudioBuffer<double> filterScratch;
};
