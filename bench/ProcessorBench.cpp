// SPDX-License-Identifier: GPL-3.0-or-later
// The whole processor and its stages, stereo, on a programme-like signal. Each benchmark reports the
// real-time factor (seconds of audio per second of CPU) as the counter "rtf".
#include "dsp/AutoGain.h"
#include "dsp/BandSaturator.h"
#include "processor/TrivelleAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::Random random (3);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double envelope = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 2.0 * t);
            const double v =
                0.25 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t) +
                0.12 * envelope * std::sin (juce::MathConstants<double>::twoPi * (440.0 + 3.0 * c) * t) +
                0.05 * std::sin (juce::MathConstants<double>::twoPi * 3520.0 * t) +
                0.03 * (2.0 * random.nextDouble() - 1.0);
            buffer.setSample (c, i, static_cast<float> (v));
        }
    return buffer;
}

void setParameter (TrivelleAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void reportRealTimeFactor (benchmark::State& state, int blockSize, double sampleRate)
{
    state.counters["rtf"] =
        benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

/** Cycles through one second of signal block by block, so every iteration sees fresh audio. */
struct SignalCursor
{
    SignalCursor (double sampleRate, int blockSize)
        : source (makeSignal (2, static_cast<int> (sampleRate), sampleRate))
        , block (2, blockSize)
    {
    }

    juce::AudioBuffer<float>& next()
    {
        const int n = block.getNumSamples();
        if (position + n > source.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, n);
        position += n;
        return block;
    }

    juce::AudioBuffer<float> source;
    juce::AudioBuffer<float> block;
    int position = 0;
};

void Processor (benchmark::State& state)
{
    const double sampleRate = static_cast<double> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));

    TrivelleAudioProcessor processor;
    setParameter (processor, "mix", 100.0f);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    SignalCursor cursor (sampleRate, blockSize);
    juce::MidiBuffer midi;
    processor.processBlock (cursor.next(), midi);

    for (auto _ : state)
    {
        processor.processBlock (cursor.next(), midi);
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, blockSize, sampleRate);
}
BENCHMARK (Processor)
    ->ArgNames ({"rate", "block"})
    ->ArgsProduct ({{44100, 48000, 96000}, {64, 512}})
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
// Stage breakdown at 48 kHz / 512, built from the same parts the processor uses.

constexpr double stageRate = 48000.0;
constexpr int stageBlock = 512;

void ProcessorStageCrossover (benchmark::State& state)
{
    // Two engines with a 225-tap pair, as the processor runs them at 48 kHz.
    TrivelleAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (stageRate, stageBlock);
    processor.prepareToPlay (stageRate, stageBlock);
    const juce::dsp::ProcessSpec spec{stageRate, (juce::uint32)stageBlock, 2};
    juce::dsp::Convolution low, high;
    low.loadImpulseResponse (juce::AudioBuffer<float> (processor.getLowCrossoverKernel()), stageRate,
                             juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                             juce::dsp::Convolution::Normalise::no);
    high.loadImpulseResponse (juce::AudioBuffer<float> (processor.getHighCrossoverKernel()), stageRate,
                              juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                              juce::dsp::Convolution::Normalise::no);
    low.prepare (spec);
    high.prepare (spec);
    SignalCursor cursor (stageRate, stageBlock);
    juce::AudioBuffer<float> copy (2, stageBlock);

    for (auto _ : state)
    {
        auto& block = cursor.next();
        copy.makeCopyOf (block, true);
        juce::dsp::AudioBlock<float> a (block), b (copy);
        low.process (juce::dsp::ProcessContextReplacing<float> (a));
        high.process (juce::dsp::ProcessContextReplacing<float> (b));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, stageBlock, stageRate);
}
BENCHMARK (ProcessorStageCrossover)->Unit (benchmark::kMicrosecond);

void configureBand (BandSaturator& band, bool low)
{
    band.prepare (2, stageBlock, stageRate);
    band.setTanhLevel (low ? -13.0f : -16.0f);
    band.setEvenOffset (-6.5f);
    band.setSineLevel (low ? -14.0f : -17.0f);
    band.setEmphasis (6.0f, low ? 125.0f : 1650.0f, 0.71f);
    band.setHighPassFrequency (low ? 12.3f : 14.7f);
    band.setLowPassFrequency (low ? 6500.0f : 17800.0f);
    band.designFilters();
    band.setOversamplingStages (1);
    band.rebuildOversampling();
}

void ProcessorStageBand (benchmark::State& state)
{
    const bool low = state.range (0) == 0;
    BandSaturator band;
    configureBand (band, low);
    SignalCursor cursor (stageRate, stageBlock);

    for (auto _ : state)
    {
        band.process (cursor.next());
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, stageBlock, stageRate);
    state.SetLabel (low ? "low band" : "high band");
}
BENCHMARK (ProcessorStageBand)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

void ProcessorStageOutputLoudness (benchmark::State& state)
{
    // Input and output loudness meters, the gain ramp and the linked update.
    AutoGain gain;
    gain.prepare (2, stageBlock, stageRate, 7.0f, 8.0f);
    SignalCursor cursor (stageRate, stageBlock);

    for (auto _ : state)
    {
        auto& block = cursor.next();
        gain.measureInputLoudness (block);
        gain.applyGain (block);
        gain.measureOutputLoudness (block);
        gain.updateLinked (stageBlock);
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, stageBlock, stageRate);
}
BENCHMARK (ProcessorStageOutputLoudness)->Unit (benchmark::kMicrosecond);

void ProcessorStageMix (benchmark::State& state)
{
    // The dry delay line (Thiran, 162 samples) and the dry/wet sum.
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> delay;
    delay.setMaximumDelayInSamples (1024);
    delay.prepare ({stageRate, (juce::uint32)stageBlock, 2});
    delay.setDelay (162.0f);
    SignalCursor cursor (stageRate, stageBlock);
    juce::AudioBuffer<float> wet (makeSignal (2, stageBlock, stageRate));

    for (auto _ : state)
    {
        auto& block = cursor.next();
        juce::dsp::AudioBlock<float> audio (block);
        delay.process (juce::dsp::ProcessContextReplacing<float> (audio));
        for (int c = 0; c < 2; ++c)
        {
            auto* out = block.getWritePointer (c);
            const auto* w = wet.getReadPointer (c);
            for (int i = 0; i < stageBlock; ++i)
                out[i] = 0.45f * w[i] + 0.55f * out[i];
        }
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, stageBlock, stageRate);
}
BENCHMARK (ProcessorStageMix)->Unit (benchmark::kMicrosecond);
} // namespace
