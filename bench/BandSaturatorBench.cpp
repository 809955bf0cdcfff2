// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/AdaptiveShaper.h"
#include "dsp/BandSaturator.h"
#include "dsp/BiquadCascade.h"
#include "dsp/HalfBandOversampler.h"
#include "reference/ReferenceBandSaturator.h"

#include <benchmark/benchmark.h>

#include <cmath>

/** Reaches the band's shaper on its own, so its share of a block can be timed. */
struct BandSaturatorBenchAccess
{
    /** The band's shaper, with the curve and detector the band set up for its voicing and rate. */
    static AdaptiveShaper& shaper (BandSaturator& band) { return band.shaper; }
};

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
// About 10.67 ms (512 / 48000), the audio time one iteration stands for. The shaper benchmark's
// 1024 samples at twice the rate last just as long, so it is used there unchanged.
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
        // The fixed seed repeats the same noise in each run, which keeps timings comparable where
        // the work depends on the samples. Both channels draw from one sequence, so their noise
        // differs.
        juce::Random random (1234);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto t = (double)i / sampleRate;
                // Swells between 0.2 and 1.0 every two seconds, giving the level detectors a
                // moving level. The envelope and the partials at 55, 110, 165 and 220 Hz complete
                // whole cycles in four seconds, so the tone joins up when the signal wraps after
                // its last sample.
                const auto envelope = 0.6 + 0.4 * std::sin (twoPi * 0.5 * t);
                const auto tone = std::sin (twoPi * 55.0 * t) + 0.5 * std::sin (twoPi * 110.0 * t + 0.3 * c) +
                                  0.25 * std::sin (twoPi * 165.0 * t) + 0.12 * std::sin (twoPi * 220.0 * t);
                s.setSample (c, i, (float)(envelope * tone) + 0.1f * (random.nextFloat() * 2.0f - 1.0f));
            }
        // One gain for both channels, taken from the larger peak, keeps their balance: 10^(-12/20)
        // is about 0.251, so a raw peak of 1.5 would be scaled by about 0.167.
        s.applyGain (std::pow (10.0f, -12.0f / 20.0f) / s.getMagnitude (0, length));
        return s;
    }();
    return signal;
}

/** Hands out consecutive blocks of the test signal, wrapping at its end. */
struct TestSignalCursor
{
    int position = 0;

    void next (juce::AudioBuffer<float>& block, int length = blockSize)
    {
        const auto& signal = testSignal();
        // A block that would run past the end restarts at 0 instead of being split. Blocks of 512
        // fit the 192000 samples exactly 375 times; blocks of 1024 fit 187 times, and the last 512
        // samples are then skipped.
        if (position + length > signal.getNumSamples())
            position = 0;
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, signal, c % numChannels, position, length);
        position += length;
    }
};

// A template so that the fast and the reference band, two separate types, get identical settings
// through the same sequence of calls.
template <typename Band> void configureLowBand (Band& band)
{
    band.prepare ({sampleRate, blockSize, numChannels});
    band.applySettings (lowBandSettings);
    band.setOversampling (true);
}

/** Seconds of audio per second of CPU time. */
void reportRealTimeFactor (benchmark::State& state)
{
    // The flag multiplies the value by the iteration count and divides by CPU time: a block that
    // takes 20 microseconds reports 0.010667 / 0.00002, about 533.
    state.counters["rtf"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

bool isFast (const benchmark::State& state)
{
    return state.range (0) == 0;
}

void BandSaturator_LowBand (benchmark::State& state)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);
    TestSignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;
    auto run = [&] (auto& band)
    {
        configureLowBand (band);
        for (auto _ : state)
        {
            // The band works in place, so the block is refilled each time; otherwise it would keep
            // saturating its own output. The copy is timed on both paths.
            cursor.next (block);
            band.process (block);
            benchmark::DoNotOptimize (block.getReadPointer (0));
            benchmark::ClobberMemory();
        }
    };
    if (isFast (state))
    {
        BandSaturator band;
        run (band);
    }
    else
    {
        ReferenceBandSaturator band;
        run (band);
    }
    reportRealTimeFactor (state);
    state.SetLabel (isFast (state) ? "fast" : "reference");
}
BENCHMARK (BandSaturator_LowBand)->ArgName ("path")->Arg (0)->Arg (1);

void BandSaturator_Oversampler (benchmark::State& state)
{
    // Up and down, both channels: our polyphase half-band against the framework's stage.
    auto frameworkStage = ReferenceBandSaturator::makeOversampler (numChannels, blockSize);
    auto& framework = *frameworkStage;
    HalfBandOversampler fast;
    fast.prepare ({0.0, blockSize, numChannels});
    juce::AudioBuffer<float> block (numChannels, blockSize), up (numChannels, 2 * blockSize);
    TestSignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        cursor.next (block);
        if (isFast (state))
        {
            for (int c = 0; c < numChannels; ++c)
            {
                fast.upsample (c, block.getReadPointer (c), up.getWritePointer (c), blockSize);
                fast.downsample (c, up.getReadPointer (c), block.getWritePointer (c), blockSize);
            }
        }
        else
        {
            juce::dsp::AudioBlock<float> audio (block);
            // The returned block refers to the stage's own buffer, which processSamplesDown then
            // reads back, so the up call has to come first.
            auto upsampled = framework.processSamplesUp (audio);
            benchmark::DoNotOptimize (upsampled.getChannelPointer (0));
            framework.processSamplesDown (audio);
        }
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
    state.SetLabel (isFast (state) ? "fast" : "reference");
}
BENCHMARK (BandSaturator_Oversampler)->ArgName ("path")->Arg (0)->Arg (1);

void BandSaturator_Shaper (benchmark::State& state)
{
    // Both channels of one block at the oversampled rate: the three-pass shaper against the scalar one.
    ReferenceBandSaturator band;
    BandSaturator fastBand;
    configureLowBand (band);
    configureLowBand (fastBand);
    // A reference into fastBand, so it is ready for use only after configureLowBand has run and
    // lives only as long as fastBand does.
    auto& shaper = BandSaturatorBenchAccess::shaper (fastBand);
    juce::AudioBuffer<float> block (numChannels, 2 * blockSize);
    TestSignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        // Base-rate samples are used as if they were oversampled: at 96 kHz the 55 Hz note acts as
        // 110 Hz, while the count of 1024 per channel matches one upsampled block.
        cursor.next (block, 2 * blockSize);
        if (isFast (state))
            shaper.process (block.getArrayOfWritePointers(), numChannels, 2 * blockSize);
        else
            for (int c = 0; c < numChannels; ++c)
                band.shapeChannel (block.getWritePointer (c), 2 * blockSize, c);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
    state.SetLabel (isFast (state) ? "fast" : "reference");
}
BENCHMARK (BandSaturator_Shaper)->ArgName ("path")->Arg (0)->Arg (1);

void BandSaturator_Filters (benchmark::State& state)
{
    // The emphasis pair, the high-pass and the low-pass of the low band at the base rate, in double:
    // one fused cascade against four framework filters.
    BandSaturator band;
    configureLowBand (band);
    using Filter =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<double>, juce::dsp::IIR::Coefficients<double>>;
    Filter filters[4];
    const auto& designs = band.getFilters();
    *filters[0].state = designs.preEmphasis;
    *filters[1].state = designs.deEmphasis;
    *filters[2].state = designs.highPass;
    *filters[3].state = designs.lowPass;
    BiquadCascade<double> cascade;
    cascade.prepare (numChannels, 4);
    for (int k = 0; k < 4; ++k)
    {
        filters[k].prepare ({sampleRate, (juce::uint32)blockSize, (juce::uint32)numChannels});
        // The cascade takes its coefficients from the framework filters' states, so both paths run
        // the same four designs in the same order, and the states must be filled before this loop.
        // Five values make one second-order section: b0, b1, b2, a1 and a2, with a0 normalised to
        // 1.
        cascade.setSection (k, filters[k].state->getRawCoefficients(), 5);
    }

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::AudioBuffer<double> inDouble (numChannels, blockSize);
    TestSignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        cursor.next (block);
        if (isFast (state))
        {
            cascade.process (block.getArrayOfWritePointers(), numChannels, blockSize);
        }
        else
        {
            // The framework filters need double samples, so the reference path also times the
            // conversion to double and back; the cascade takes the float block directly.
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    inDouble.setSample (c, i, block.getSample (c, i));
            juce::dsp::AudioBlock<double> audio (inDouble);
            for (auto& f : filters)
                f.process (juce::dsp::ProcessContextReplacing<double> (audio));
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, (float)inDouble.getSample (c, i));
        }
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
    state.SetLabel (isFast (state) ? "fast" : "reference");
}
BENCHMARK (BandSaturator_Filters)->ArgName ("path")->Arg (0)->Arg (1);

void BandSaturator_LevelMatcher (benchmark::State& state)
{
    // One band's gain matching per block: two level meters, the gain ramp and the update (both paths).
    LevelMatcher matcher (5.0f, 18.0f);
    matcher.prepare ({sampleRate, blockSize, numChannels});
    juce::AudioBuffer<float> block (numChannels, blockSize);
    TestSignalCursor cursor;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        cursor.next (block);
        // Measures before matchOutput, which applies its gain to this same block; the other order
        // would meter already scaled samples. With nothing between the two calls, only the
        // matching and the block copy are timed.
        matcher.measureInput (block);
        matcher.matchOutput (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor (state);
}
BENCHMARK (BandSaturator_LevelMatcher);
} // namespace
