// SPDX-License-Identifier: GPL-3.0-or-later
// The whole processor and its stages, stereo, on a programme-like signal, for the chain the plug-in runs
// (path 0) and for the reference chain built from the framework's blocks (path 1). Each benchmark reports
// the real-time factor (seconds of audio per second of CPU) as the counter "rtf".
#include "dsp/BandSaturator.h"
#include "dsp/FirCrossover.h"
#include "dsp/LoudnessMatcher.h"
#include "dsp/SampleDelay.h"
#include "processor/TrivelleAudioProcessor.h"
#include "reference/ConvolutionCrossover.h"
#include "reference/ReferenceBandSaturator.h"
#include "reference/ReferenceEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Sums a 55 Hz bass, a swelling mid tone, a 3520 Hz partial and noise. The amplitudes add up to at
// most 0.45, so the signal stays below full scale, and the fixed seed makes it the same in each
// run. The mid tone is 440 Hz in channel 0 and 443 Hz in channel 1, so the channels differ.
juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::Random random (3);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            // Moves between 0 and 1 twice a second. With whole-number frequencies throughout, a
            // one-second buffer ends where it began, so the tones run on smoothly when it is
            // repeated in full.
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

// The value is in the parameter's own units and is normalised to 0..1 before it is set. The id
// must name an existing ranged parameter, because the result of the cast is used directly.
void setParameter (TrivelleAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void reportRealTimeFactor (benchmark::State& state, int blockSize, double sampleRate)
{
    // Audio time per iteration, turned by the flag into a rate over CPU time: 512 samples at 48000
    // Hz are 10.67 ms, so a block that takes 100 microseconds reports about 107.
    state.counters["rtf"] =
        benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

enum class Path
{
    plugin,
    reference
};

Path pathOf (const benchmark::State& state)
{
    return state.range (0) == 0 ? Path::plugin : Path::reference;
}

const char* nameOf (Path path)
{
    return path == Path::plugin ? "fast" : "reference";
}

/** Cycles through one second of signal block by block, so every iteration sees fresh audio. */
struct SignalCursor
{
    SignalCursor (double sampleRate, int blockSize)
        : source (makeSignal (2, static_cast<int> (sampleRate), sampleRate))
        , block (2, blockSize)
    {
    }

    // Returns the cursor's own block, which callers may process in place; the next call overwrites
    // it, so results must be used before then.
    juce::AudioBuffer<float>& next()
    {
        const int n = block.getNumSamples();
        // Wraps early when a whole block no longer fits: at 44100 Hz, 86 blocks of 512 reach
        // sample 44032, and the remaining 68 are skipped. A block therefore must not be longer
        // than the one-second source.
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
    const auto path = pathOf (state);
    const double sampleRate = static_cast<double> (state.range (1));
    const int blockSize = static_cast<int> (state.range (2));

    SignalCursor cursor (sampleRate, blockSize);
    if (path == Path::plugin)
    {
        TrivelleAudioProcessor processor;
        setParameter (processor, "mix", 100.0f);
        // Sets the rate and block size on the processor before prepareToPlay, as a host wrapper
        // does; the mix is set earlier still, so it is in place when preparation starts.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        juce::MidiBuffer midi;
        // One untimed block, so that work done only on the first call stays out of the
        // measurement.
        processor.processBlock (cursor.next(), midi);

        for (auto _ : state)
        {
            processor.processBlock (cursor.next(), midi);
            benchmark::ClobberMemory();
        }
    }
    else
    {
        // The reference has no editor history or published meters; the chain itself is the same.
        ReferenceEngine reference;
        reference.setMix (1.0f);
        reference.prepare ({sampleRate, blockSize, 2});
        for (auto _ : state)
        {
            auto& block = cursor.next();
            reference.process (block.getArrayOfWritePointers(), 2, blockSize);
            benchmark::ClobberMemory();
        }
    }
    reportRealTimeFactor (state, blockSize, sampleRate);
    state.SetLabel (nameOf (path));
}
// Two paths, four rates and two block sizes give 16 runs. The order of the lists must match the
// range indices read in Processor: 0 is the path, 1 the rate and 2 the block size.
BENCHMARK (Processor)
    ->ArgNames ({"path", "rate", "block"})
    ->ArgsProduct ({{0, 1}, {44100, 48000, 96000, 192000}, {64, 512}})
    ->Unit (benchmark::kMicrosecond);
// The plug-in's chain at the extremes: what a block costs besides its samples (the per-sample cost at
// blocks of 1 and 16 against 512), and the split's long kernel at 384 kHz.
BENCHMARK (Processor)
    ->ArgNames ({"path", "rate", "block"})
    ->Args ({0, 48000, 1})
    ->Args ({0, 48000, 16})
    ->Args ({0, 384000, 512})
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
// Stage breakdown at 48 kHz / 512, built from the same parts the processor uses.

constexpr double stageRate = 48000.0;
constexpr int stageBlock = 512;

void ProcessorStageCrossover (benchmark::State& state)
{
    const auto path = pathOf (state);
    const double rate = static_cast<double> (state.range (1));
    // Designed once per run for that run's rate, outside the loop, and handed to whichever
    // crossover is timed, so both split with the same taps. The label shows its length.
    const auto kernel = CrossoverKernel::design (rate, TrivelleEngine::crossoverFrequency);

    const juce::dsp::ProcessSpec spec{rate, (juce::uint32)stageBlock, 2};
    ConvolutionCrossover reference;
    FirCrossover fast;
    if (path == Path::reference)
    {
        reference.prepare (spec);
        reference.loadKernel (kernel, 2, rate);
        reference.prepare (spec);
    }
    fast.prepare ({0.0, stageBlock, 2});
    fast.setKernel (kernel.lowPass.data(), (int)kernel.lowPass.size(), kernel.peakTap);

    SignalCursor cursor (rate, stageBlock);
    juce::AudioBuffer<float> low (2, stageBlock);

    for (auto _ : state)
    {
        auto& block = cursor.next();
        if (path == Path::plugin)
        {
            // The input and the second output share block's memory, so this call depends on the
            // crossover accepting an output written over its input.
            fast.process (block.getArrayOfReadPointers(), low.getArrayOfWritePointers(),
                          block.getArrayOfWritePointers(), 2, stageBlock);
        }
        else
        {
            // The reference works on two buffers in place, so both must start as the input. The
            // true argument reuses low's existing storage instead of allocating inside the loop.
            low.makeCopyOf (block, true);
            reference.process (low, block);
        }
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, stageBlock, rate);
    state.SetLabel (std::string (nameOf (path)) + ", " + std::to_string (kernel.lowPass.size()) + " taps");
}
BENCHMARK (ProcessorStageCrossover)
    ->ArgNames ({"path", "rate"})
    ->ArgsProduct ({{0, 1}, {48000, 96000, 192000, 384000}})
    ->Unit (benchmark::kMicrosecond);

void ProcessorStageBand (benchmark::State& state)
{
    const auto path = pathOf (state);
    const bool low = state.range (1) == 0;
    SignalCursor cursor (stageRate, stageBlock);
    auto run = [&] (auto& band)
    {
        band.prepare ({stageRate, stageBlock, 2});
        band.applySettings (low ? lowBandSettings : highBandSettings);
        band.setOversampling (true);
        for (auto _ : state)
        {
            band.process (cursor.next());
            benchmark::ClobberMemory();
        }
    };
    if (path == Path::plugin)
    {
        BandSaturator band;
        run (band);
    }
    else
    {
        ReferenceBandSaturator band;
        run (band);
    }
    reportRealTimeFactor (state, stageBlock, stageRate);
    state.SetLabel (std::string (nameOf (path)) + (low ? ", low band" : ", high band"));
}
BENCHMARK (ProcessorStageBand)
    ->ArgNames ({"path", "band"})
    ->ArgsProduct ({{0, 1}, {0, 1}})
    ->Unit (benchmark::kMicrosecond);

void ProcessorStageOutputLoudness (benchmark::State& state)
{
    // Input and output loudness meters, the gain ramp and the linked update: the same code on both paths.
    LoudnessMatcher matcher (7.0f, 8.0f);
    matcher.prepare ({stageRate, stageBlock, 2});
    SignalCursor cursor (stageRate, stageBlock);

    for (auto _ : state)
    {
        auto& block = cursor.next();
        // The block serves as both input and output, so the stage compares a signal with itself:
        // the metering and gain work is timed without any processing between them.
        matcher.process (block, block);
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, stageBlock, stageRate);
}
BENCHMARK (ProcessorStageOutputLoudness)->Unit (benchmark::kMicrosecond);

void ProcessorStageMix (benchmark::State& state)
{
    // The dry delay (162 samples: whole-sample ring in the plug-in, the framework's Thiran line in the
    // reference) and the dry/wet sum.
    const auto path = pathOf (state);
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> thiran;
    thiran.setMaximumDelayInSamples (1024);
    thiran.prepare ({stageRate, (juce::uint32)stageBlock, 2});
    thiran.setDelay (162.0f);
    SampleDelay ring;
    ring.prepare (2, 1024);
    ring.setDelay (162);
    SignalCursor cursor (stageRate, stageBlock);
    juce::AudioBuffer<float> wet (makeSignal (2, stageBlock, stageRate));

    for (auto _ : state)
    {
        auto& block = cursor.next();
        if (path == Path::plugin)
        {
            // Each path leaves the delayed dry signal in block. With 162 samples of delay and
            // blocks of 512, the first 162 samples come from the end of the previous block, so the
            // delay must keep its state between iterations.
            ring.process (block.getArrayOfWritePointers(), 2, stageBlock);
        }
        else
        {
            juce::dsp::AudioBlock<float> audio (block);
            thiran.process (juce::dsp::ProcessContextReplacing<float> (audio));
        }
        for (int c = 0; c < 2; ++c)
        {
            auto* out = block.getWritePointer (c);
            const auto* w = wet.getReadPointer (c);
            // The weights add up to 1: a wet sample of 0.2 and a delayed dry one of 0.1 give 0.09
            // + 0.055 = 0.145. The result replaces the dry sample.
            for (int i = 0; i < stageBlock; ++i)
                out[i] = 0.45f * w[i] + 0.55f * out[i];
        }
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state, stageBlock, stageRate);
    state.SetLabel (nameOf (path));
}
BENCHMARK (ProcessorStageMix)->ArgNames ({"path"})->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
