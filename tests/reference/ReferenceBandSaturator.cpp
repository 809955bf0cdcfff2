// SPDX-License-Identifier: GPL-3.0-or-later
#include "reference/ReferenceBandSaturator.h"

#include "dsp/HalfBandOversampler.h"

#include <cmath>

namespace
{
// Amplitude convention, 20 dB per factor of ten: -20 dB gives 0.1 and 0 dB gives 1.
float dbToGain (float dB)
{
    return std::pow (10.0f, dB / 20.0f);
}
} // namespace

std::unique_ptr<juce::dsp::Oversampling<float>> ReferenceBandSaturator::makeOversampler (int numChannels,
                                                                                         int maximumBlockSize)
{
    using Oversampling = juce::dsp::Oversampling<float>;
    auto oversampler = std::make_unique<Oversampling> ((size_t)juce::jmax (1, numChannels));
    // The constructor above takes only a channel count and starts without a 2x stage, so this
    // single stage makes up the whole factor of two.
    oversampler->addOversamplingStage (
        Oversampling::filterHalfBandFIREquiripple, HalfBandOversampler::upTransitionWidth,
        HalfBandOversampler::upStopbandDb, HalfBandOversampler::downTransitionWidth,
        HalfBandOversampler::downStopbandDb);
    // Comes after the stage is added, because this call sizes the buffers of the stages present.
    oversampler->initProcessing ((size_t)juce::jmax (1, maximumBlockSize));
    return oversampler;
}

void ReferenceBandSaturator::prepare (const ProcessSpec& processSpec)
{
    numChannels = juce::jmax (0, processSpec.numChannels);
    maximumBlockSize = juce::jmax (1, processSpec.maximumBlockSize);
    sampleRate = processSpec.sampleRate;

    levelMatcher.prepare ({sampleRate, maximumBlockSize, numChannels});

    const auto size = (size_t)numChannels;
    // assign() overwrites every channel, so envelope and peak hold restart on each preparation,
    // whereas the resize() below gives the start level only to newly added channels.
    envelopeDb.assign (size, LevelDetector::envelopeFloorDb);
    peakHoldDb.assign (size, LevelDetector::startLevelDb);
    // The control level outlives re-preparation, as in the product.
    controlLevelDb.resize (size, LevelDetector::startLevelDb);

    const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32)maximumBlockSize,
                                      (juce::uint32)juce::jmax (1, numChannels)};
    // All four filters are prepared at the base rate, since they run before upsampling or after
    // downsampling.
    for (auto* filter : {&preEmphasis, &deEmphasis, &bandHighPass, &bandLowPass})
        filter->prepare (spec);
    filterScratch.setSize (juce::jmax (1, numChannels), maximumBlockSize);
    designFilters();
    // Runs last because it reads the rate, channel count and block size stored above. Passing the
    // current factor back in keeps an earlier oversampling choice across preparations.
    setOversampling (factor == 2);
}

void ReferenceBandSaturator::applySettings (const BandSettings& newSettings)
{
    settings = newSettings;
    // Replaces any cutoff set earlier through setLowPassFrequency(); a caller wanting its own
    // cutoff must set it again afterwards or put it in the settings.
    lowPassFrequency = settings.lowPassFrequency;
    trimDb = BandSaturator::makeupGainDb (settings.tanhLevelDb, settings.sineLevelDb);
    squareWeight = BandSaturator::squareTermWeight (settings);
    // The ratio between the two shaper gains does not depend on the signal, so it is worked out
    // once here and shapeChannel() needs just one exponential per sample.
    sineOverTanh = dbToGain (settings.sineLevelDb - settings.tanhLevelDb);
    designFilters();
}

// Only marks the filters; the next process() or prepare() redesigns them, so several changes
// between two blocks cost one design.
void ReferenceBandSaturator::setLowPassFrequency (float hz)
{
    lowPassFrequency = hz;
    filtersDirty = true;
}

void ReferenceBandSaturator::designFilters()
{
    filtersDirty = false;
    const auto design = BandSaturator::designFilters (settings, lowPassFrequency, sampleRate);
    *preEmphasis.state = design.preEmphasis;
    *deEmphasis.state = design.deEmphasis;
    *bandHighPass.state = design.highPass;
    *bandLowPass.state = design.lowPass;
}

void ReferenceBandSaturator::setOversampling (bool shouldOversample)
{
    factor = shouldOversample ? 2 : 1;
    // The detector steps once per shaped sample, so its coefficients have to follow the factor as
    // well as the sample rate.
    detector = LevelDetector::makeCoefficients (sampleRate, factor);

    oversampling = shouldOversample ? makeOversampler (numChannels, maximumBlockSize) : nullptr;

    // Sized for the upsampled block: 512 samples at factor 2 need 1024 entries.
    magnitudeScratch.setSize (juce::jmax (1, numChannels), maximumBlockSize * factor);
    levelScratch.setSize (juce::jmax (1, numChannels), maximumBlockSize * factor);
}

float ReferenceBandSaturator::getLatencyInSamples() const
{
    // Can be fractional, as the oversampler is not asked for an integer latency.
    return oversampling != nullptr ? oversampling->getLatencyInSamples() : 0.0f;
}

void ReferenceBandSaturator::process (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    if (filtersDirty)
        designFilters();

    const auto channels = juce::jmin (numChannels, buffer.getNumChannels());
    if (buffer.getNumSamples() == 0 || channels == 0)
        return;

    // Has to see the buffer before the pre-emphasis, since everything from there on overwrites it
    // in place.
    levelMatcher.measureInput (buffer);

    filterInDouble (buffer, channels, {&preEmphasis});
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t)channels);
    // Without oversampling this is the buffer's own memory, so the shaper writes straight into it
    // and no downsampling follows. With it, the samples live inside the oversampler until
    // processSamplesDown() writes them back.
    auto shaped = oversampling != nullptr ? oversampling->processSamplesUp (block) : block;
    for (int c = 0; c < channels; ++c)
        shapeChannel (shaped.getChannelPointer ((size_t)c), (int)shaped.getNumSamples(), c);
    if (oversampling != nullptr)
        oversampling->processSamplesDown (block);
    filterInDouble (buffer, channels, {&deEmphasis, &bandHighPass, &bandLowPass});

    buffer.applyGain (dbToGain (trimDb));
    levelMatcher.matchOutput (buffer);
}

// Widens the samples once, runs the listed filters in order and rounds to float once at the end,
// so no float rounding falls between the filters. The buffer may hold at most maximumBlockSize
// samples, the length of the scratch.
void ReferenceBandSaturator::filterInDouble (juce::AudioBuffer<float>& buffer, int channels,
                                             std::initializer_list<Filter*> filters)
{
    const auto n = buffer.getNumSamples();
    for (int c = 0; c < channels; ++c)
        std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n,
                   filterScratch.getWritePointer (c));

    auto block = juce::dsp::AudioBlock<double> (filterScratch)
                     .getSubsetChannelBlock (0, (size_t)channels)
                     .getSubBlock (0, (size_t)n);
    for (auto* filter : filters)
        filter->process (juce::dsp::ProcessContextReplacing<double> (block));

    for (int c = 0; c < channels; ++c)
    {
        const auto* filtered = filterScratch.getReadPointer (c);
        auto* out = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            out[i] = (float)filtered[i];
    }
}

// Runs the level detector and the shaper together, sample by sample. The channel's state is loaded
// into locals and stored at the end, so consecutive calls continue seamlessly. Needs prepare()
// first, which sizes the state and the scratch.
void ReferenceBandSaturator::shapeChannel (float* samples, int numSamples, int channel)
{
    using Fast = juce::dsp::FastMathApproximations;

    auto* magnitude = magnitudeScratch.getWritePointer (channel);
    auto* level = levelScratch.getWritePointer (channel);
    const auto scratchSize = magnitudeScratch.getNumSamples();

    double envelope = envelopeDb[(size_t)channel];
    double peakHold = peakHoldDb[(size_t)channel];
    double control = controlLevelDb[(size_t)channel];

    const double attack = detector.attack;
    const double keep = 1.0 - (double)detector.attack;
    const double release = detector.releaseDbPerSample;
    const double holdDecay = detector.holdDecayDbPerSample;
    const double smoothing = detector.controlSmoothing;

    // Works in scratch-sized chunks, so numSamples may exceed the scratch; the detector locals
    // carry over from chunk to chunk.
    for (int start = 0; start < numSamples; start += scratchSize)
    {
        auto* x = samples + start;
        const auto n = juce::jmin (scratchSize, numSamples - start);

        // The floor keeps the logarithm finite on silence: 1e-21 becomes -420 dB.
        for (int i = 0; i < n; ++i)
            magnitude[i] = juce::jmax (std::abs (x[i]), 1.0e-21f);
        for (int i = 0; i < n; ++i)
            level[i] = std::log10 (magnitude[i]);

        for (int i = 0; i < n; ++i)
        {
            const auto levelDb = (double)(20.0f * level[i]);

            // Rises as a one-pole in dB and falls by a fixed step. With an attack of 0.25, an
            // envelope at -40 and a level of -20 move to -35. A release step may land below the
            // level, and the next sample then attacks again.
            if (levelDb >= envelope)
                envelope = envelope * keep + levelDb * attack;
            else
                envelope -= release;
            envelope = juce::jmax (envelope, LevelDetector::envelopeFloorDb);

            if (envelope >= peakHold)
            {
                // A new peak lifts the control level by the same amount, preserving its distance:
                // hold -20, control -26 and envelope -17 give control -23 and hold -17.
                control += envelope - peakHold;
                peakHold = envelope;
            }
            else
            {
                peakHold -= holdDecay;
            }
            peakHold = juce::jmax (peakHold, LevelDetector::peakHoldFloorDb);

            // Below the hold, the control level closes a fraction of the gap per sample; at 0.1,
            // -23 under a hold of -17 becomes -22.4. Otherwise it takes the hold's value, so it
            // follows a falling hold without lag.
            if (peakHold > control)
                control += smoothing * (peakHold - control);
            else
                control = peakHold;

            const auto w = (float)control;
            // The drive depends on the control level, not on the sample itself, and is exactly 1
            // when that level equals tanhLevelDb.
            const auto g1 = std::exp ((settings.tanhLevelDb - w) * AdaptiveShaper::dbToNeper);
            const auto g2 = g1 * sineOverTanh;
            const auto xi = x[i];
            constexpr auto tanhLimit = AdaptiveShaper::tanhArgumentLimit;
            constexpr auto sineLimit = AdaptiveShaper::sineArgumentLimit;
            // The approximations are accurate only over a bounded range, so the arguments of both
            // tanh and sine are limited first.
            const auto driven = juce::jlimit (-tanhLimit, tanhLimit, g1 * xi);
            // Dividing by g1 undoes the drive, so small samples pass at about their own level and
            // only larger ones are bent; g2 does the same around the sine. The 1e-6 floors keep a
            // vanishing gain from causing a division by zero.
            const auto y = (Fast::tanh (driven) / juce::jmax (g1, 1.0e-6f) + squareWeight * xi * xi) * g2;
            x[i] = Fast::sin (juce::jlimit (-sineLimit, sineLimit, y)) / juce::jmax (g2, 1.0e-6f);
        }
    }

    envelopeDb[(size_t)channel] = envelope;
    peakHoldDb[(size_t)channel] = peakHold;
    controlLevelDb[(size_t)channel] = control;
}
