// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/BandSaturator.h"

#include <benchmark/benchmark.h>

#include <cmath>

/** Reaches the shaper on its own, so its share of a block can be timed. */
struct BandSaturatorBenchAccess
{
    static void shape (BandSaturator& band, float* samples, int numSamples, int channel, float evenWeight)
    {
        band.shapeChannel (samples, numSamples, channel, evenWeight);
    }
};

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr double blockSeconds = blockSize / sampleRate;

/** Four seconds of stereo programme-like material: a bass note with harmonics, a little noise, peaks at
    -12 dBFS. */
const juce::AudioBuffer<float>& testSignal()
{
    static const auto signal = []
    {
        constexpr int length = 4 * 48000;
        constexpr double twoPi = 6.283185307179586;
        juce::AudioBuffer<float> s (numChannels, length);
        juce::Random random (1234);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto t = (double)i / sampleRate;
                const auto envelope = 0.6 + 0.4 * std::sin (twoPi * 0.5 * t);
                const auto tone = std::sin (twoPi * 55.0 * t) + 0.5 * std::sin (twoPi * 110.0 * t + 0.3 * c) +
                                  0.25 * std::sin (twoPi * 165.0 * t) + 0.12 * std::sin (twoPi * 220.0 * t);
                s.setSample (c, i, (float)(envelope * tone) + 0.1f * (random.nextFloat() * 2.0f - 1.0f));
            }
        s.applyGain (std::pow (10.0f, -12.0f / 20.0f) / s.getMagnitude (0, length));
        return s;
    }();
    return signal;
}

/** Hands out consecutive blocks of the test signal, wrapping at its end. */
struct SignalCursor
{
    int position = 0;

    void next (juce::AudioBuffer<float>& block, int length = blockSize)
    {
        const auto& signal = testSignal();
        if (position + length > signal.getNumSamples())
            position = 0;
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, signal, c % numChannels, position, length);
        position += length;
    }
};

void configureLowBand (BandSaturator& band)
{
    band.prepare (numChannels, blockSize, sampleRate);
    band.setTanhLevel (-13.0f);
    band.setEvenOffset (-6.5f);
    band.setSineLevel (-14.0f);
    band.setEmphasis (6.0f, 125.0f, 0.71f);
    band.setHighPassFrequency (12.3f);
    band.setLowPassFrequency (6500.0f);
    band.designFilters();
    band.setOversamplingStages (1);
    band.rebuildOversampling();
}

/** Seconds of audio per second of CPU time. */
void reportRealTimeFactor (benchmark::State& state)
{
    state.counters["rtf"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BandSaturator_LowBand (benchmark::State& state)
{
    BandSaturator band;
    configureLowBand (band);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    SignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        cursor.next (block);
        band.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
}
BENCHMARK (BandSaturator_LowBand);

void BandSaturator_Oversampler (benchmark::State& state)
{
    using Oversampling = juce::dsp::Oversampling<float>;
    Oversampling oversampling (numChannels);
    oversampling.addOversamplingStage (Oversampling::filterHalfBandFIREquiripple, 0.05f, -90.0f, 0.06f,
                                       -75.0f);
    oversampling.initProcessing (blockSize);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    SignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        cursor.next (block);
        juce::dsp::AudioBlock<float> audio (block);
        auto up = oversampling.processSamplesUp (audio);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        oversampling.processSamplesDown (audio);
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
}
BENCHMARK (BandSaturator_Oversampler);

void BandSaturator_Shaper (benchmark::State& state)
{
    // Both channels of one block at the oversampled rate, as process() runs it.
    BandSaturator band;
    configureLowBand (band);
    const auto evenWeight = std::pow (10.0f, (-13.0f - 10.0f - 6.5f) / 20.0f);
    juce::AudioBuffer<float> block (numChannels, 2 * blockSize);
    SignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        cursor.next (block, 2 * blockSize);
        for (int c = 0; c < numChannels; ++c)
            BandSaturatorBenchAccess::shape (band, block.getWritePointer (c), 2 * blockSize, c, evenWeight);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
}
BENCHMARK (BandSaturator_Shaper);

void BandSaturator_Filters (benchmark::State& state)
{
    // The emphasis pair, the high-pass and the low-pass of the low band, at the base rate.
    BandSaturator band;
    configureLowBand (band);
    using Filter =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<double>, juce::dsp::IIR::Coefficients<double>>;
    Filter filters[4];
    *filters[0].state = band.getPreEmphasisCoefficients();
    *filters[1].state = band.getDeEmphasisCoefficients();
    *filters[2].state = band.getHighPassCoefficients();
    *filters[3].state = band.getLowPassCoefficients();
    for (auto& f : filters)
        f.prepare ({sampleRate, (juce::uint32)blockSize, (juce::uint32)numChannels});

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::AudioBuffer<double> inDouble (numChannels, blockSize);
    SignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        cursor.next (block);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                inDouble.setSample (c, i, block.getSample (c, i));
        juce::dsp::AudioBlock<double> audio (inDouble);
        for (auto& f : filters)
            f.process (juce::dsp::ProcessContextReplacing<double> (audio));
        benchmark::DoNotOptimize (inDouble.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
}
BENCHMARK (BandSaturator_Filters);

void BandSaturator_MetersAndAutoGain (benchmark::State& state)
{
    // One band's gain matching per block: two level meters, the gain ramp and the update.
    AutoGain autoGain;
    autoGain.prepare (numChannels, blockSize, sampleRate, 5.0f, 18.0f);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    SignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        cursor.next (block);
        autoGain.measureInputLevels (block);
        autoGain.applyGain (block);
        autoGain.measureOutputLevels (block);
        autoGain.updatePerChannel (blockSize);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
}
BENCHMARK (BandSaturator_MetersAndAutoGain);
} // namespace
