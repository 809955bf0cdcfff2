// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/BandSaturator.h"

#include <cmath>

namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

float dbToGain (float dB)
{
    return std::pow (10.0f, dB / 20.0f);
}
} // namespace

BandSaturator::BandSaturator() = default;

void BandSaturator::prepare (int newNumChannels, int newMaximumBlockSize, double newSampleRate)
{
    numChannels = juce::jmax (0, newNumChannels);
    maximumBlockSize = juce::jmax (1, newMaximumBlockSize);
    sampleRate = newSampleRate;

    const auto size = (size_t)numChannels;
    peakHoldDb.assign (size, -25.0f);
    envelopeDb.assign (size, -200.0f);
    // The control level outlives re-preparation so that the drive does not jump.
    controlLevelDb.resize (size, -25.0f);

    autoGain.prepare (numChannels, maximumBlockSize, sampleRate, 5.0f, 18.0f);

    const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32)maximumBlockSize,
                                      (juce::uint32)juce::jmax (1, numChannels)};
    for (auto* filter : {&preEmphasis, &deEmphasis, &bandHighPass, &bandLowPass})
        filter->prepare (spec);

    // Sized here too, for the current factor, so the shaper never runs past its scratch even if the
    // oversampler has not been rebuilt yet.
    const auto factor = 1 << numStages;
    magnitudeScratch.setSize (numChannels, maximumBlockSize * factor);
    levelScratch.setSize (numChannels, maximumBlockSize * factor);
}

void BandSaturator::setTanhLevel (float dB)
{
    tanhLevelDb = dB;
    trimDb = makeupGainDb (tanhLevelDb, sineLevelDb);
}

void BandSaturator::setSineLevel (float dB)
{
    sineLevelDb = dB;
    trimDb = makeupGainDb (tanhLevelDb, sineLevelDb);
}

void BandSaturator::setEvenOffset (float dB)
{
    evenOffsetDb = dB;
}

void BandSaturator::setEmphasis (float gainDb, float frequency, float q)
{
    emphasisGainDb = gainDb;
    emphasisFrequency = frequency;
    emphasisQ = q;
    filtersDirty.store (true, std::memory_order_release);
}

void BandSaturator::setHighPassFrequency (float hz)
{
    highPassFrequency = hz;
    filtersDirty.store (true, std::memory_order_release);
}

void BandSaturator::setLowPassFrequency (float hz)
{
    lowPassFrequency.store (hz, std::memory_order_relaxed);
    filtersDirty.store (true, std::memory_order_release);
}

void BandSaturator::applySettings (const BandSettings& settings)
{
    setTanhLevel (settings.tanhLevelDb);
    setSineLevel (settings.sineLevelDb);
    setEvenOffset (settings.evenOffsetDb);
    setEmphasis (settings.emphasisGainDb, settings.emphasisFrequency, settings.emphasisQ);
    setHighPassFrequency (settings.highPassFrequency);
    setLowPassFrequency (settings.lowPassFrequency);
}

void BandSaturator::setOversamplingStages (int stages)
{
    oversamplingStages = juce::jmax (0, stages);
}

float BandSaturator::makeupGainDb (float tanhLevelDb, float sineLevelDb)
{
    const auto c = juce::jmax (tanhLevelDb + 40.0f, 0.0001f) * 0.04f;
    const auto d = juce::jmax (sineLevelDb + 30.0f, 0.0001f) * 0.04f;
    const auto c2 = c * c;
    const auto d2 = d * d;
    return 0.5f * std::sqrt (c) * c2 * c2 + 1.9f * std::sqrt (d) * d2 * d2;
}

void BandSaturator::designFilters()
{
    // Cleared before the frequency is read: a change that arrives during the design raises the flag
    // again and is picked up by the next block instead of being lost.
    filtersDirty.exchange (false, std::memory_order_acq_rel);

    // The high band's low-pass can be asked for 20 kHz at rates where that is at or above Nyquist; the
    // bilinear designs are only valid below it.
    const auto limit = (float)(0.49 * sampleRate);
    const auto lowPass = juce::jmin (lowPassFrequency.load (std::memory_order_relaxed), limit);
    const auto highPass = juce::jmin (highPassFrequency, limit);
    const auto centre = juce::jmin (emphasisFrequency, limit);

    // The array designs are the ones the Coefficients factories wrap; assigning them into the shared
    // coefficient objects keeps the filter states and allocates nothing, so a redesign on the audio
    // thread is real-time safe.
    *bandHighPass.state = ArrayCoefficients::makeHighPass (sampleRate, highPass, 0.707f);
    *bandLowPass.state = ArrayCoefficients::makeLowPass (sampleRate, lowPass, 0.707f);
    *preEmphasis.state =
        ArrayCoefficients::makePeakFilter (sampleRate, centre, emphasisQ, dbToGain (emphasisGainDb));
    *deEmphasis.state =
        ArrayCoefficients::makePeakFilter (sampleRate, centre, emphasisQ, dbToGain (-emphasisGainDb));
}

void BandSaturator::rebuildOversampling()
{
    numStages = oversamplingStages;
    const auto factor = 1 << numStages;

    using Oversampling = juce::dsp::Oversampling<float>;
    oversampling = std::make_unique<Oversampling> ((size_t)juce::jmax (1, numChannels));
    oversampling->clearOversamplingStages();

    if (numStages >= 1)
        oversampling->addOversamplingStage (Oversampling::filterHalfBandFIREquiripple, 0.05f, -90.0f, 0.06f,
                                            -75.0f);

    for (int k = 1; k < numStages; ++k)
        oversampling->addOversamplingStage (Oversampling::filterHalfBandPolyphaseIIR, 0.10f,
                                            -90.0f + 10.0f * (float)k, 0.12f, -75.0f + 10.0f * (float)k);

    oversampling->reset();
    oversampling->initProcessing ((size_t)maximumBlockSize);

    magnitudeScratch.setSize (numChannels, maximumBlockSize * factor);
    levelScratch.setSize (numChannels, maximumBlockSize * factor);

    const auto rate = (float)sampleRate;
    releaseDbPerSample = -20.0f * std::log10 (1.0f - 650.0f / rate) / (float)factor;
    holdDecayDbPerSample = 0.4f / ((float)factor * rate);
    attackCoefficient = (float)(1.0 - std::exp (-1.0 / (0.01 * factor * sampleRate)));
    controlSmoothing = (float)(1.0 - std::exp (-1.0 / (0.05 * factor * sampleRate)));
}

float BandSaturator::getLatencyInSamples() const
{
    if (numStages < 1 || oversampling == nullptr)
        return 0.0f;

    return oversampling->getLatencyInSamples();
}

void BandSaturator::process (juce::AudioBuffer<float>& buffer)
{
    // Long tails decay into subnormals in the filters; flush them even if the host did not.
    juce::ScopedNoDenormals noDenormals;

    if (filtersDirty.load (std::memory_order_acquire))
        designFilters();

    const auto numSamples = buffer.getNumSamples();
    const auto channels = juce::jmin (numChannels, buffer.getNumChannels());

    if (numSamples == 0 || channels == 0)
        return;

    const auto evenWeight = dbToGain (tanhLevelDb - 10.0f + evenOffsetDb);

    if (autoGain.isPrepared())
        autoGain.measureInputLevels (buffer);

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t)channels);
    preEmphasis.process (juce::dsp::ProcessContextReplacing<float> (block));

    const auto oversampled = numStages >= 1 && oversampling != nullptr;
    auto osBlock = oversampled ? oversampling->processSamplesUp (block) : block;

    for (int c = 0; c < channels; ++c)
        shapeChannel (osBlock.getChannelPointer ((size_t)c), (int)osBlock.getNumSamples(), c, evenWeight);

    if (oversampled)
        oversampling->processSamplesDown (block);

    deEmphasis.process (juce::dsp::ProcessContextReplacing<float> (block));
    bandHighPass.process (juce::dsp::ProcessContextReplacing<float> (block));
    bandLowPass.process (juce::dsp::ProcessContextReplacing<float> (block));

    buffer.applyGain (dbToGain (trimDb));

    autoGain.applyGain (buffer);

    if (autoGain.isPrepared())
    {
        autoGain.measureOutputLevels (buffer);
        autoGain.updatePerChannel (numSamples);
    }
}

void BandSaturator::shapeChannel (float* samples, int numSamples, int channel, float evenWeight)
{
    using Fast = juce::dsp::FastMathApproximations;

    auto* magnitude = magnitudeScratch.getWritePointer (channel);
    auto* level = levelScratch.getWritePointer (channel);
    const auto scratchSize = magnitudeScratch.getNumSamples();

    if (scratchSize <= 0 || channel >= magnitudeScratch.getNumChannels())
        return;

    // The detector runs in double within a block: its per-sample steps (0.4 dB/s is about 4e-6 dB per
    // sample) are close to a float's resolution at these levels, where rounding would bend the fall
    // rates by up to 10 % depending on the level.
    double envelope = envelopeDb[(size_t)channel];
    double peakHold = peakHoldDb[(size_t)channel];
    double control = controlLevelDb[(size_t)channel];

    const double attack = attackCoefficient;
    const double keep = 1.0 - (double)attackCoefficient;
    const double release = releaseDbPerSample;
    const double holdDecay = holdDecayDbPerSample;
    const double smoothingCoefficient = controlSmoothing;

    // 10^(dB / 20) = exp(dB * ln(10) / 20); the sine's gain is the tanh's times a constant.
    constexpr auto dbToNeper = 0.11512925464970228f;
    const auto tanhLevel = tanhLevelDb;
    const auto sineOverTanh = dbToGain (sineLevelDb - tanhLevelDb);

    for (int start = 0; start < numSamples; start += scratchSize)
    {
        auto* x = samples + start;
        const auto n = juce::jmin (scratchSize, numSamples - start);

        // Independent per sample: left to the vectoriser.
        for (int i = 0; i < n; ++i)
            magnitude[i] = juce::jmax (std::abs (x[i]), 1.0e-21f);

        for (int i = 0; i < n; ++i)
            level[i] = std::log10 (magnitude[i]);

        for (int i = 0; i < n; ++i)
        {
            const auto levelDb = (double)(20.0f * level[i]);

            if (levelDb >= envelope)
                envelope = envelope * keep + levelDb * attack;
            else
                envelope -= release;

            envelope = juce::jmax (envelope, -200.0);

            if (envelope >= peakHold)
            {
                control += envelope - peakHold;
                peakHold = envelope;
            }
            else
            {
                peakHold -= holdDecay;
            }

            peakHold = juce::jmax (peakHold, -60.0);

            if (peakHold > control)
                control += smoothingCoefficient * (peakHold - control);
            else
                control = peakHold;

            const auto w = (float)control;
            const auto g1 = std::exp ((tanhLevel - w) * dbToNeper);
            const auto g2 = g1 * sineOverTanh;
            const auto xi = x[i];
            const auto y = (Fast::tanh (g1 * xi) / juce::jmax (g1, 1.0e-6f) + evenWeight * xi * xi) * g2;
            x[i] = Fast::sin (y) / juce::jmax (g2, 1.0e-6f);
        }
    }

    envelopeDb[(size_t)channel] = (float)envelope;
    peakHoldDb[(size_t)channel] = (float)peakHold;
    controlLevelDb[(size_t)channel] = (float)control;
}
