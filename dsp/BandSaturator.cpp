// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/BandSaturator.h"
#include "dsp/LevelDetector.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Warms one band in place: its level is measured, the emphasis filter and the shaper follow, the
// latter at twice the rate if asked, then three output filters and the level match with the trim.
// process() cuts long blocks into pieces for processPiece(), while processPair() takes two bands
// through the same stages in step or falls back to process(). Voicing and oversampling survive
// prepare(), which redesigns the filters because they depend on the rate. The low-pass frequency
// and its dirty flag pass between threads; they are picked up at the start of a call, so all its
// pieces use one design.
float dbToGain (float dB)
{
    return std::pow (10.0f, dB / 20.0f);
}

/** Normalised by a0 the way the framework's coefficient objects do it, so the cascade runs exactly the
    framework's filter. */
void setSection (BiquadCascade<double>& cascade, int section, const BandSaturator::Biquad& biquad) noexcept
{
    const double a0 = biquad[3];
    // With a0 = 0 every coefficient becomes 0 instead of infinite or NaN. The array below leaves
    // a0 out, as it is 1 after the division.
    const double inverse = a0 != 0.0 ? 1.0 / a0 : 0.0;
    const double raw[5] = {biquad[0] * inverse, biquad[1] * inverse, biquad[2] * inverse, biquad[4] * inverse,
                           biquad[5] * inverse};
    cascade.setSection (section, raw, 5);
}
} // namespace

BandSaturator::Filters BandSaturator::designFilters (const BandSettings& voicing, float lowPassHz,
                                                     double sampleRate)
{
    using Design = juce::dsp::IIR::ArrayCoefficients<double>;

    // The bilinear designs are only valid below Nyquist, which the high band's 20 kHz can reach.
    const auto limit = (float)(0.49 * sampleRate);
    // At 22050 Hz the limit is about 10804 Hz, so a 20 kHz low-pass is designed there.
    const auto lowPass = juce::jmin (lowPassHz, limit);
    const auto highPass = juce::jmin (voicing.highPassFrequency, limit);
    const auto centre = juce::jmin (voicing.emphasisFrequency, limit);

    // The first two peaks share centre and Q and have reciprocal gains, which makes them exact
    // inverses: what the first boosts into the shaper, the second takes back. They must be changed
    // together, or the band is left with a tilt even where the shaper is linear.
    return {
        Design::makePeakFilter (sampleRate, centre, voicing.emphasisQ, dbToGain (voicing.emphasisGainDb)),
        Design::makePeakFilter (sampleRate, centre, voicing.emphasisQ, dbToGain (-voicing.emphasisGainDb)),
        Design::makeHighPass (sampleRate, highPass, 0.707f),
        Design::makeLowPass (sampleRate, lowPass, 0.707f)};
}

float BandSaturator::makeupGainDb (float tanhLevelDb, float sineLevelDb)
{
    // The floor keeps the square roots below from a negative argument, which would give NaN. With
    // a tanh level of -15 dB and a sine level of -5 dB both c and d are 1, so the trim is 0.5 +
    // 1.9 = 2.4 dB. The power of 4.5 is steep: doubling c multiplies its term by about 22.6.
    const auto c = juce::jmax (tanhLevelDb + 40.0f, 0.0001f) * 0.04f;
    const auto d = juce::jmax (sineLevelDb + 30.0f, 0.0001f) * 0.04f;
    const auto c2 = c * c;
    const auto d2 = d * d;
    return 0.5f * std::sqrt (c) * c2 * c2 + 1.9f * std::sqrt (d) * d2 * d2;
}

float BandSaturator::squareTermWeight (const BandSettings& voicing)
{
    // Follows the tanh level dB for dB: at -10 dB with no offset the sum is -20 dB, a weight of
    // 0.1.
    return dbToGain (voicing.tanhLevelDb - 10.0f + voicing.evenOffsetDb);
}

void BandSaturator::prepare (const ProcessSpec& spec)
{
    numChannels = juce::jmax (0, spec.numChannels);
    // At least 1, because the piece loops advance by this value and would never end with 0.
    maximumBlockSize = juce::jmax (1, spec.maximumBlockSize);
    sampleRate = spec.sampleRate;

    levelMatcher.prepare ({sampleRate, maximumBlockSize, numChannels});

    // Sized for the 2x stage whether or not it runs, so switching it later allocates nothing.
    emphasisFilter.prepare (numChannels, 1);
    outputFilters.prepare (numChannels, 3);
    oversampler.prepare ({sampleRate, maximumBlockSize, numChannels});
    shaper.prepare ({2.0 * sampleRate, 2 * maximumBlockSize, numChannels});
    oversampled.setSize (juce::jmax (1, numChannels), 2 * maximumBlockSize);

    designFilters();
    // Needed although the shaper was just prepared for twice the rate: the detector's time
    // constants follow the rate it really runs at, once or twice the new sampleRate.
    shaper.getDetector().setCoefficients (LevelDetector::makeCoefficients (sampleRate, oversampling ? 2 : 1));
}

void BandSaturator::applySettings (const BandSettings& newSettings)
{
    // The settings and the low-pass frequency must both be stored before designFilters(), which
    // reads them from the members. A frequency set earlier with setLowPassFrequency() is replaced
    // by the voicing's own.
    settings = newSettings;
    trimDb = makeupGainDb (settings.tanhLevelDb, settings.sineLevelDb);
    trimGain = dbToGain (trimDb);
    lowPassFrequency.store (settings.lowPassFrequency, std::memory_order_relaxed);
    shaper.setCurve (settings.tanhLevelDb, settings.sineLevelDb, squareTermWeight (settings));
    designFilters();
}

void BandSaturator::setLowPassFrequency (float hz)
{
    lowPassFrequency.store (hz, std::memory_order_relaxed);
    // Raised after the frequency is stored. The other way round, the audio thread could clear the
    // flag, design with the old frequency and never see the new one.
    filtersDirty.store (true, std::memory_order_release);
}

void BandSaturator::setOversampling (bool shouldOversample)
{
    oversampling = shouldOversample;
    // The detector counts its time constants in samples, so they change with the rate. The filters
    // stay at the base rate and need no redesign.
    shaper.getDetector().setCoefficients (LevelDetector::makeCoefficients (sampleRate, oversampling ? 2 : 1));
}

void BandSaturator::designFilters()
{
    // Cleared before the frequency is read: a change that arrives during the design raises the flag
    // again and is picked up by the next block instead of being lost.
    filtersDirty.exchange (false, std::memory_order_acq_rel);

    filters = designFilters (settings, lowPassFrequency.load (std::memory_order_relaxed), sampleRate);
    setSection (emphasisFilter, 0, filters.preEmphasis);
    setSection (outputFilters, 0, filters.deEmphasis);
    setSection (outputFilters, 1, filters.highPass);
    setSection (outputFilters, 2, filters.lowPass);
}

void BandSaturator::reset() noexcept
{
    emphasisFilter.reset();
    outputFilters.reset();
    oversampler.reset();
    shaper.reset();
    levelMatcher.reset();
}

float BandSaturator::getLatencyInSamples() const noexcept
{
    return oversampling ? oversampler.getLatencyInSamples() : 0.0f;
}

int BandSaturator::getTailSamples (double decayDb) const noexcept
{
    // The larger of the two rather than their sum, since the slowest pole governs how long a chain
    // of filters rings.
    const auto ring =
        std::max (emphasisFilter.getDecaySamples (decayDb), outputFilters.getDecaySamples (decayDb));
    const auto firs = (int)std::ceil (getLatencyInSamples());
    // Tested by subtraction because firs + ring could itself overflow; the result then stays at
    // the largest int.
    return ring > std::numeric_limits<int>::max() - firs ? std::numeric_limits<int>::max() : firs + ring;
}

void BandSaturator::process (juce::AudioBuffer<float>& buffer)
{
    // Long tails decay into subnormals in the filters; flush them even if the host did not.
    juce::ScopedNoDenormals noDenormals;

    if (filtersDirty.load (std::memory_order_acquire))
        designFilters();

    const auto numSamples = buffer.getNumSamples();
    // numChannels is 0 until prepare(), so an unprepared band returns below and leaves the audio
    // as it is.
    const auto channels = juce::jmin (numChannels, buffer.getNumChannels());
    if (numSamples <= 0 || channels <= 0)
        return;

    if (numSamples <= maximumBlockSize)
    {
        processPiece (buffer, channels, numSamples);
        return;
    }

    // With a maximum of 512, a block of 1200 samples runs as 512, 512 and 176. Each piece refers
    // to the caller's memory, so nothing is copied back.
    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const auto length = juce::jmin (maximumBlockSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, length);
        processPiece (piece, channels, length);
    }
}

void BandSaturator::beginPiece (juce::AudioBuffer<float>& buffer)
{
    // Measured before the pre-emphasis, so the level to be restored is that of the band as it came
    // in.
    levelMatcher.measureInput (buffer);
}

void BandSaturator::endPiece (juce::AudioBuffer<float>& buffer, int numSamples)
{
    levelMatcher.matchOutput (buffer, trimGain);
}

void BandSaturator::processPiece (juce::AudioBuffer<float>& buffer, int channels, int numSamples)
{
    beginPiece (buffer);

    auto* const* samples = buffer.getArrayOfWritePointers();
    emphasisFilter.process (samples, channels, numSamples);

    if (oversampling)
    {
        auto* const* upsampled = oversampled.getArrayOfWritePointers();
        for (int c = 0; c < channels; ++c)
            oversampler.upsample (c, samples[c], upsampled[c], numSamples);
        // Twice the samples still fit, as the scratch buffer and the shaper were prepared for
        // twice the longest piece.
        shaper.process (upsampled, channels, 2 * numSamples);
        for (int c = 0; c < channels; ++c)
            oversampler.downsample (c, upsampled[c], samples[c], numSamples);
    }
    else
    {
        shaper.process (samples, channels, numSamples);
    }

    // Both branches are back at the base rate here, as the design requires: the corners were
    // computed for sampleRate, not for twice it.
    outputFilters.process (samples, channels, numSamples);
    endPiece (buffer, numSamples);
}

void BandSaturator::processPair (BandSaturator& first, juce::AudioBuffer<float>& firstBuffer,
                                 BandSaturator& second, juce::AudioBuffer<float>& secondBuffer)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = firstBuffer.getNumSamples();
    const auto channels = juce::jmin (first.numChannels, firstBuffer.getNumChannels());
    // One piece length, channel count and oversampling choice must serve both bands in the loop
    // below. With at most 2 channels each, the pair fills no more than four lanes.
    const auto alike = first.numChannels == second.numChannels && channels >= 1 && channels <= 2 &&
                       secondBuffer.getNumChannels() >= channels &&
                       secondBuffer.getNumSamples() == numSamples &&
                       first.maximumBlockSize == second.maximumBlockSize &&
                       first.sampleRate == second.sampleRate && first.oversampling == second.oversampling;
    if (!alike)
    {
        first.process (firstBuffer);
        second.process (secondBuffer);
        return;
    }

    for (auto* band : {&first, &second})
        if (band->filtersDirty.load (std::memory_order_acquire))
            band->designFilters();

    for (int start = 0; start < numSamples; start += first.maximumBlockSize)
    {
        const auto n = juce::jmin (first.maximumBlockSize, numSamples - start);
        juce::AudioBuffer<float> a (firstBuffer.getArrayOfWritePointers(), channels, start, n);
        juce::AudioBuffer<float> b (secondBuffer.getArrayOfWritePointers(), channels, start, n);
        auto* const* x = a.getArrayOfWritePointers();
        auto* const* y = b.getArrayOfWritePointers();

        // The stages keep the order of processPiece(). Both bands write in place between each
        // other's stages, so the two buffers must not share channels.
        first.beginPiece (a);
        second.beginPiece (b);
        BiquadCascade<double>::processPair (first.emphasisFilter, x, second.emphasisFilter, y, channels, n);

        if (first.oversampling)
        {
            auto* const* upX = first.oversampled.getArrayOfWritePointers();
            auto* const* upY = second.oversampled.getArrayOfWritePointers();
            HalfBandOversampler::upsamplePair (first.oversampler, x, upX, second.oversampler, y, upY,
                                               channels, n);
            AdaptiveShaper::processPair (first.shaper, upX, second.shaper, upY, channels, 2 * n);
            HalfBandOversampler::downsamplePair (first.oversampler, upX, x, second.oversampler, upY, y,
                                                 channels, n);
        }
        else
        {
            AdaptiveShaper::processPair (first.shaper, x, second.shaper, y, channels, n);
        }

        BiquadCascade<double>::processPair (first.outputFilters, x, second.outputFilters, y, channels, n);
        first.endPiece (a, n);
        second.endPiece (b, n);
    }
}
