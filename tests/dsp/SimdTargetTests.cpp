// SPDX-License-Identifier: GPL-3.0-or-later
// The whole plug-in gives the same bits on every instruction set its vector engines dispatch to, so a
// render made on one machine nulls against the same render made on any other.
#include "dsp/EngineTestSupport.h"
#include "processor/TrivelleAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace trivelle::test;

namespace
{
struct Signal
{
    const char* name;
    std::function<juce::AudioBuffer<float> (int numSamples, double rate)> make;
};

/** Programme, onsets out of silence, silence, and input in the subnormal range. */
const std::vector<Signal>& signals()
{
    static const std::vector<Signal> table{
        {"programme", [] (int n, double rate) { return makeTestSignal (2, n, rate, 0.7f); }},
        {"onsets after silence",
         [] (int n, double rate)
         {
             // Silence, a loud burst, silence, a quieter burst: the detector starts from its floor twice.
             auto x = makeTestSignal (2, n, rate, 0.9f, 5);
             for (int c = 0; c < 2; ++c)
                 for (int i = 0; i < n; ++i)
                 {
                     const int quarter = 4 * i / n;
                     x.setSample (c, i,
                                  quarter == 1   ? x.getSample (c, i)
                                  : quarter == 3 ? 0.1f * x.getSample (c, i)
                                                 : 0.0f);
                 }
             return x;
         }},
        {"silence",
         [] (int n, double)
         {
             juce::AudioBuffer<float> x (2, n);
             x.clear();
             return x;
         }},
        {"subnormal range",
         [] (int n, double rate)
         {
             // Below and around the smallest normal float (1.2e-38).
             auto x = makeTestSignal (2, n, rate, 1.0f, 9);
             for (int c = 0; c < 2; ++c)
                 for (int i = 0; i < n; ++i)
                     x.setSample (c, i, x.getSample (c, i) * 2.0e-38f);
             return x;
         }},
    };
    return table;
}

struct Setting
{
    const char* name;
    float highCutKHz, mixPercent;
};

const Setting settings[]{
    {"default", 17.8f, 45.0f}, {"dark, all wet", 10.0f, 100.0f}, {"bright, all wet", 20.0f, 100.0f}};
const double rates[]{44100.0, 48000.0, 96000.0, 192000.0};
const int blockSizes[]{1, 64, 512};

/** Sets a parameter in its own units through the processor's parameter list, as a host does. */
void setParameter (juce::AudioProcessor& processor, const juce::String& id, float value)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ranged->getParameterID() == id)
        {
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
            return;
        }
    FAIL() << "no parameter " << id;
}

/** A fresh processor, prepared and set as a host would, runs the input block by block. */
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double rate, int blockSize,
                                 const Setting& setting, int& latency)
{
    TrivelleAudioProcessor plugin;
    juce::AudioProcessor& processor = plugin;
    setParameter (processor, "highcut", setting.highCutKHz);
    setParameter (processor, "mix", setting.mixPercent);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
        processor.processBlock (block, midi);
    }
    processor.releaseResources();
    latency = processor.getLatencySamples();
    return output;
}
} // namespace

TEST (SimdTargets, WholePluginGivesTheSameBitsOnEveryInstructionSet)
{
    if (trivelle::simd::supportedTargets().size() < 2)
        GTEST_SKIP() << "this machine runs only " << trivelle::simd::activeTargetName();

    for (const double rate : rates)
    {
        // 60 ms: well past the latency (under 4 ms at every rate), with the detector attacking and releasing.
        const int length = (int)(0.06 * rate);
        for (const auto& signal : signals())
        {
            const auto input = signal.make (length, rate);
            for (const int blockSize : blockSizes)
                for (const auto& setting : settings)
                {
                    SCOPED_TRACE (std::string (signal.name) + " at " + std::to_string ((int)rate) +
                                  " Hz, blocks of " + std::to_string (blockSize) + ", " + setting.name);
                    std::vector<juce::AudioBuffer<float>> outputs;
                    int latency = 0;
                    forEachSimdTarget (
                        [&] { outputs.push_back (render (input, rate, blockSize, setting, latency)); });

                    // The first is the best instruction set, the one this machine uses.
                    for (size_t k = 1; k < outputs.size(); ++k)
                        EXPECT_EQ (countDifferentSamples (outputs[0], outputs[k]), 0)
                            << trivelle::simd::targetName (trivelle::simd::supportedTargets()[k]);

                    // The engines took part: the programme comes out changed, not merely delayed.
                    if (&signal == &signals()[0])
                    {
                        juce::AudioBuffer<float> delayed (2, length);
                        delayed.clear();
                        for (int c = 0; c < 2; ++c)
                            delayed.copyFrom (c, latency, input, c, 0, length - latency);
                        EXPECT_GT (differenceDb (delayed, outputs[0], latency), -40.0);
                    }
                }
        }
    }
}
