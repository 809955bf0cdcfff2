// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's signal chain held against the reference chain built from the framework's blocks, and the
// crossover's response held against its definition.
#include "ProcessorTestUtils.h"
#include "dsp/EngineTestSupport.h"
#include "dsp/FirCrossover.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace trivelle::test;

namespace
{
struct Setting
{
    const char* name;
    float mix, highCut;
};

const Setting defaults{"defaults", 45.0f, 17.8f};
const Setting fullWetLowCut{"mix 100, highcut 10", 100.0f, 10.0f};
const Setting fullWetHighCut{"mix 100, highcut 20", 100.0f, 20.0f};

/** A sine near full scale with a slow level change, so the detector and the gain matching move. */
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double rate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / rate;
            const double level = 0.2 + 0.6 * t;
            buffer.setSample (
                c, i,
                (float)(level * std::sin (juce::MathConstants<double>::twoPi * (330.0 + 110.0 * c) * t)));
        }
    return buffer;
}

/** Renders the input through the plug-in's processor, prepared for the pattern's longest block. */
juce::AudioBuffer<float> renderProcessor (const juce::AudioBuffer<float>& input, double rate,
                                          const BlockPattern& pattern, const Setting& setting, int& latency)
{
    TrivelleAudioProcessor processor;
    setParameter (processor, "mix", setting.mix);
    setParameter (processor, "highcut", setting.highCut);
    const int maximumBlock = *std::max_element (pattern.lengths.begin(), pattern.lengths.end());
    prepare (processor, rate, maximumBlock, input.getNumChannels());
    latency = processor.getLatencySamples();

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    forEachBlock (pattern, output.getNumSamples(),
                  [&] (int start, int n)
                  {
                      juce::AudioBuffer<float> block (output.getArrayOfWritePointers(),
                                                      output.getNumChannels(), start, n);
                      processor.processBlock (block, midi);
                  });
    return output;
}

/** The same through the reference chain. */
juce::AudioBuffer<float> renderReference (const juce::AudioBuffer<float>& input, double rate,
                                          const BlockPattern& pattern, const Setting& setting, int& latency)
{
    ReferenceEngine reference;
    reference.setMix (setting.mix / 100.0f);
    reference.setHighCut (setting.highCut * 1000.0f);
    const int maximumBlock = *std::max_element (pattern.lengths.begin(), pattern.lengths.end());
    reference.prepare ({rate, maximumBlock, input.getNumChannels()});
    latency = reference.getLatencySamples();

    juce::AudioBuffer<float> output (input);
    forEachBlock (pattern, output.getNumSamples(),
                  [&] (int start, int n)
                  {
                      juce::AudioBuffer<float> block (output.getArrayOfWritePointers(),
                                                      output.getNumChannels(), start, n);
                      reference.process (block.getArrayOfWritePointers(), block.getNumChannels(), n);
                  });
    return output;
}

/** Amplitude in dB of the component at `frequency` in x (a whole number of cycles is not needed: the
    window is long). */
double toneLevelDb (const std::vector<float>& x, double frequency, double rate)
{
    std::complex<double> sum;
    for (size_t i = 0; i < x.size(); ++i)
        sum += (double)x[i] *
               std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / rate * (double)i);
    return 20.0 * std::log10 (2.0 * std::abs (sum) / (double)x.size());
}
} // namespace

TEST (ReferenceChain, PluginMatchesTheReferenceToAHundredDecibels)
{
    // From the first sample, and once the detectors and gains have left their start-up. The reference
    // splits with direct-form filters: an FFT convolution's absolute rounding noise (about 1e-8 where the
    // low band starts at 1e-13) would decide the detectors' climb from their floors, and with it the
    // reference's own first 100 ms (see PluginIsWellConditioned for the plug-in's side).
    struct Case
    {
        double rate;
        BlockPattern pattern;
        int channels;
        bool sine;
        Setting setting;
    };
    const BlockPattern one{"1", {1}}, sixtyFour{"64", {64}}, five12{"512", {512}}, big{"4096", {4096}},
        varying{"varying", {1, 300, 17, 512, 2, 64, 129}};
    const Case cases[] = {
        {44100.0, five12, 2, false, defaults},        {44100.0, one, 1, true, fullWetHighCut},
        {48000.0, sixtyFour, 2, true, fullWetLowCut}, {48000.0, varying, 1, false, defaults},
        {48000.0, big, 2, false, fullWetHighCut},     {96000.0, five12, 1, true, defaults},
        {96000.0, varying, 2, false, fullWetLowCut},  {96000.0, one, 2, false, defaults},
        {192000.0, big, 1, false, fullWetLowCut},     {192000.0, sixtyFour, 2, true, fullWetHighCut},
        {192000.0, varying, 2, false, defaults},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + c.pattern.name + ", " +
                      juce::String (c.channels) + " ch, " + (c.sine ? "sine, " : "programme, ") +
                      c.setting.name);
        const int length = (int)(0.5 * c.rate);
        const int settled = (int)(0.15 * c.rate);
        const auto input =
            c.sine ? makeSine (c.channels, length, c.rate) : makeProgramme (c.channels, length, c.rate);

        int fastLatency = 0, referenceLatency = 0;
        const auto fast = renderProcessor (input, c.rate, c.pattern, c.setting, fastLatency);
        const auto reference = renderReference (input, c.rate, c.pattern, c.setting, referenceLatency);

        EXPECT_EQ (fastLatency, referenceLatency);
        EXPECT_GT (reference.getRMSLevel (0, 0, length), 0.05f);
        EXPECT_LT (differenceDb (reference, fast, settled), -100.0);
        EXPECT_LT (differenceDb (reference, fast), -100.0) << "from the first sample";
    }
}

TEST (ReferenceChain, PluginIsWellConditioned)
{
    // A one-ulp change of half the input samples moves the output by no more than rounding, from the
    // first sample: no decision of the detector flips on rounding noise of the split.
    for (const bool sine : {false, true})
    {
        const double rate = 48000.0;
        const int length = (int)(0.3 * rate);
        const auto input = sine ? makeSine (2, length, rate) : makeProgramme (2, length, rate);
        auto nudged = input;
        juce::Random random (3);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                if (random.nextBool())
                    nudged.setSample (c, i, std::nextafter (nudged.getSample (c, i), 2.0f));

        int latency = 0;
        const BlockPattern blocks{"512", {512}};
        const auto a = renderProcessor (input, rate, blocks, fullWetHighCut, latency);
        const auto b = renderProcessor (nudged, rate, blocks, fullWetHighCut, latency);
        EXPECT_LT (differenceDb (a, b), -120.0) << (sine ? "sine" : "programme");
    }
}

TEST (ReferenceChain, PluginMatchesTheReferenceOverOnsetsAfterSilence)
{
    // After a long silence the drive is at its highest, where the shaper's arguments leave the range its
    // approximations follow; both chains bound them the same way, so the first 100 ms of an onset are
    // decided by the input, not by rounding.
    struct Case
    {
        double rate, silence;
        Signal signal;
    };
    // 90 s leaves the held peak at its floor; the sanitizer builds take the same path after 10 s.
    const double longSilence = runsUnderSanitizer ? 10.0 : 90.0;
    const Case cases[] = {{48000.0, longSilence, sine (100.0, -0.1)},
                          {48000.0, 10.0, square (125.0)},
                          {48000.0, 10.0, kick()},
                          {192000.0, 10.0, sine (1000.0, -12.0)}};
    const BlockPattern blocks{"512", {512}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.silence) + " s, " + c.signal.name);
        const auto input = makeOnset (c.signal, c.silence, 0.1, c.rate);
        int latency = 0, referenceLatency = 0;
        const auto plugin = renderProcessor (input, c.rate, blocks, fullWetHighCut, latency);
        const auto reference = renderReference (input, c.rate, blocks, fullWetHighCut, referenceLatency);
        ASSERT_EQ (latency, referenceLatency);

        // The onset's first 100 ms as they reach the output.
        const int onset = (int)(c.silence * c.rate) + latency, length = (int)(0.1 * c.rate) - latency;
        juce::AudioBuffer<float> a (2, length), b (2, length);
        for (int ch = 0; ch < 2; ++ch)
        {
            a.copyFrom (ch, 0, reference, ch, onset, length);
            b.copyFrom (ch, 0, plugin, ch, onset, length);
        }
        EXPECT_TRUE (allFinite (b));
        EXPECT_GT (a.getMagnitude (0, length), 1.0e-4f);
        EXPECT_LT (differenceDb (a, b), -100.0);
    }
}

TEST (Latency, DryPathIsDelayedByTheReportedLatencyEvenAboveTheUsualRates)
{
    // At 768 kHz the crossover alone is longer than the delay the usual rates need.
    TrivelleAudioProcessor processor;
    setParameter (processor, "bypass", 1.0f);
    prepare (processor, 768000.0, 512);
    const int latency = processor.getLatencySamples();
    ASSERT_GT (latency, 1024);

    juce::AudioBuffer<float> impulse (2, 4096);
    impulse.clear();
    impulse.setSample (0, 10, 1.0f);
    const auto out = render (processor, impulse, 512);
    EXPECT_EQ (out.getSample (0, 10 + latency), 1.0f);
    EXPECT_EQ (out.getMagnitude (0, 0, 10 + latency), 0.0f);
}

TEST (Crossover, LowBandResponseFollowsTheWindowedSincDefinition)
{
    // |H| in dB of the low-pass as defined (a windowed sinc of round(2 rate / 428) | 1 taps peaking at
    // (length + 1) / 2, Blackman halves either side of the peak, normalised to unity at DC), evaluated in
    // double precision outside this project. A wrong cut-off, window or normalisation moves them: about
    // -6 dB at the cut-off, -1.14 dB an octave below (the transition is wide), deep beyond.
    const double frequencies[] = {214.0, 428.0, 856.0, 2000.0, 4000.0, 8000.0};
    struct Case
    {
        double rate;
        double responseDb[6];
    };
    const Case cases[] = {
        {44100.0, {-1.141, -5.828, -39.043, -89.823, -110.373, -128.732}},
        {48000.0, {-1.142, -5.826, -38.988, -90.243, -111.019, -129.505}},
        {96000.0, {-1.142, -5.827, -39.018, -93.169, -115.960, -135.112}},
        {192000.0, {-1.142, -5.827, -39.026, -94.364, -119.231, -139.973}},
    };

    for (const auto& c : cases)
    {
        TrivelleAudioProcessor processor;
        prepare (processor, c.rate, 512);
        const auto& kernel = processor.getEngine().getCrossoverKernel();
        FirCrossover crossover;
        crossover.prepare ({0.0, 4096, 1});
        crossover.setKernel (kernel.lowPass.data(), (int)kernel.lowPass.size(), kernel.peakTap);

        for (size_t k = 0; k < std::size (frequencies); ++k)
        {
            const double frequency = frequencies[k], expected = c.responseDb[k];
            SCOPED_TRACE (juce::String (c.rate) + " Hz rate, " + juce::String (frequency) + " Hz");

            // A settled stretch of the low band of a unit sine.
            const int settle = (int)kernel.lowPass.size(), length = (int)(c.rate * 0.2);
            std::vector<float> input ((size_t)(settle + length)), low (input.size()), high (input.size());
            for (size_t i = 0; i < input.size(); ++i)
                input[i] =
                    (float)std::sin (juce::MathConstants<double>::twoPi * frequency / c.rate * (double)i);
            for (int start = 0; start < (int)input.size(); start += 4096)
            {
                const int n = std::min (4096, (int)input.size() - start);
                const float* in[] = {input.data() + start};
                float* lo[] = {low.data() + start};
                float* hi[] = {high.data() + start};
                crossover.process (in, lo, hi, 1, n);
            }
            const double measured = toneLevelDb ({low.begin() + settle, low.end()}, frequency, c.rate);

            EXPECT_NEAR (measured, expected, expected > -40.0 ? 0.01 : 0.5);
        }
    }
}
