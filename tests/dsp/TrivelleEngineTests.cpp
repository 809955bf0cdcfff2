// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine promises its host: the tail it announces, what the block cuts change, blocks with fewer
// channels than prepared, and a high cut set while it prepares.
#include "dsp/BandSaturator.h"
#include "dsp/EngineTestSupport.h"
#include "dsp/TrivelleEngine.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace trivelle::test;

namespace
{
/** Runs input through engine in place, cut as the pattern says. */
void run (TrivelleEngine& engine, juce::AudioBuffer<float>& audio, const BlockPattern& pattern)
{
    forEachBlock (
        pattern, audio.getNumSamples(),
        [&] (int start, int n)
        {
            float* channels[] = {audio.getWritePointer (0, start), audio.getWritePointer (1, start)};
            engine.process (channels, 2, n);
        });
}

struct Burst
{
    std::string name;
    int length; // samples
    std::function<float (int i, int channel, double rate)> value;
};

std::vector<Burst> bursts (double rate)
{
    const int tenth = (int)(0.1 * rate);
    const auto sineBurst = [tenth] (double frequency)
    {
        return Burst{"sine " + std::to_string ((int)frequency) + " Hz", tenth,
                     [frequency] (int i, int c, double r) {
                         return (float)std::sin (juce::MathConstants<double>::twoPi * frequency * i / r + c);
                     }};
    };
    return {
        {"impulse", 1, [] (int, int, double) { return 1.0f; }},
        sineBurst (40.0),
        sineBurst (1000.0),
        sineBurst (10000.0),
        {"full-scale noise", tenth,
         [] (int i, int c, double)
         {
             juce::Random random ((juce::int64)i * 2 + c);
             return 2.0f * random.nextFloat() - 1.0f;
         }},
    };
}
} // namespace

TEST (EngineTail, OutputFallsBelowTheFloorWithinTheAnnouncedTailAtEveryRate)
{
    // A burst, then silence: from the end of the input plus the latency on, the output must be below
    // -120 dB of its peak once the announced tail has passed. And the tail must not be padded out: it
    // stays within twice the longest measured one.
    constexpr double notLongerThanMeasuredBy = 2.0;
    const double floorGain = std::pow (10.0, -TrivelleEngine::tailFloorDb / 20.0);

    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE ("rate " + std::to_string ((int)rate));
        TrivelleEngine prepared;
        prepared.prepare ({rate, 512, 2});
        prepared.setMix (1.0f);
        const int latency = prepared.getLatencySamples();
        const int announced = prepared.getTailSamples();
        ASSERT_GT (announced, 0);

        int longest = 0;
        for (const auto& burst : bursts (rate))
        {
            SCOPED_TRACE (burst.name);
            TrivelleEngine engine (prepared);
            juce::AudioBuffer<float> audio (2, burst.length + latency + announced + (int)rate);
            audio.clear();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < burst.length; ++i)
                    audio.setSample (c, i, burst.value (i, c, rate));
            run (engine, audio, {"512", {512}});

            const float peak = audio.getMagnitude (0, audio.getNumSamples());
            ASSERT_GT (peak, 0.01f);
            const int tailStart = burst.length + latency;
            int last = tailStart - 1;
            for (int c = 0; c < 2; ++c)
                for (int i = tailStart; i < audio.getNumSamples(); ++i)
                    if (std::abs (audio.getSample (c, i)) >= floorGain * peak)
                        last = std::max (last, i);
            const int measured = last + 1 - tailStart;
            longest = std::max (longest, measured);
            EXPECT_LE (measured, announced);
            // The silence after the tail was long enough to see the output settle.
            EXPECT_LT (last, audio.getNumSamples() - (int)rate / 2);
        }

        EXPECT_LE (announced, notLongerThanMeasuredBy * longest);
        ::testing::Test::RecordProperty ("tail at " + std::to_string ((int)rate),
                                         std::to_string (announced) + " announced, " +
                                             std::to_string (longest) + " measured");
    }
}

TEST (EngineBlockCuts, OnlyTheGainMatchingDependsOnTheCutsAndByLittle)
{
    // Three seconds with a 20 dB jump in the middle, so the gain matching has something to do.
    constexpr double rate = 44100.0;
    auto input = makeTestSignal (2, (int)(3 * rate), rate, 0.5f);
    for (int c = 0; c < 2; ++c)
        input.applyGain (c, 0, (int)(1.5 * rate), 0.1f);

    const std::vector<BlockPattern> cuts{
        {"1", {1}}, {"7", {7}}, {"64", {64}}, {"100 + 412", {100, 412}}, {"4096", {4096}}};
    // What the class comment promises with the gain matching running: against blocks of 512, the gains
    // differ by what they move in the longer block, at most 0.2 dB/s in a band and 1 dB/s at the output.
    const auto runningBoundDb = [] (const BlockPattern& pattern)
    {
        const int longest =
            std::max (512, *std::max_element (pattern.lengths.begin(), pattern.lengths.end()));
        const double gainDb = (0.2 + 1.0) * longest / rate;
        return juce::Decibels::gainToDecibels (juce::Decibels::decibelsToGain (gainDb) - 1.0);
    };

    for (const bool held : {true, false})
    {
        SCOPED_TRACE (held ? "gain matching held" : "gain matching running");
        const auto render = [&] (const BlockPattern& pattern)
        {
            TrivelleEngine engine;
            engine.prepare ({rate, 4096, 2});
            engine.setMix (1.0f);
            engine.setGainMatchingHeld (held);
            auto audio = input;
            run (engine, audio, pattern);
            return audio;
        };

        const auto reference = render ({"512", {512}});
        const float peak = reference.getMagnitude (0, reference.getNumSamples());
        double worstDb = -400.0;
        for (const auto& pattern : cuts)
        {
            SCOPED_TRACE ("blocks of " + std::string (pattern.name));
            const auto output = render (pattern);
            if (held)
            {
                EXPECT_EQ (countDifferentSamples (reference, output), 0);
                continue;
            }

            float largest = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < output.getNumSamples(); ++i)
                    largest =
                        std::max (largest, std::abs (output.getSample (c, i) - reference.getSample (c, i)));
            const double differenceDb = juce::Decibels::gainToDecibels ((double)largest / peak, -400.0);
            worstDb = std::max (worstDb, differenceDb);
            ::testing::Test::RecordProperty ("difference dB, blocks of " + std::string (pattern.name),
                                             std::to_string (differenceDb));
            EXPECT_LT (differenceDb, runningBoundDb (pattern));
        }
        if (!held)
        {
            // The cuts do change something while the gains move; otherwise this shows nothing.
            EXPECT_GT (worstDb, -140.0);
            ::testing::Test::RecordProperty ("largest difference dB", std::to_string (worstDb));
        }
    }
}

TEST (EngineChannels, MissingChannelsAreSilenceAndTheOthersKeepTheLatency)
{
    // Prepared for stereo, handed one channel: it comes out as it would beside a silent right channel,
    // delayed exactly as reported, whether mixed or bypassed, and without allocating.
    constexpr double rate = 48000.0;
    const auto input = makeTestSignal (1, 8000, rate);
    struct Case
    {
        const char* name;
        float mix;
        bool bypassed;
    };
    for (const auto& [name, mix, bypassed] :
         {Case{"wet", 1.0f, false}, Case{"half", 0.5f, false}, Case{"bypassed", 1.0f, true}})
    {
        SCOPED_TRACE (name);
        TrivelleEngine mono, stereo;
        for (auto* engine : {&mono, &stereo})
        {
            engine->prepare ({rate, 512, 2});
            engine->setMix (mix);
            engine->setBypassed (bypassed);
        }

        juce::AudioBuffer<float> alone (input), beside (2, input.getNumSamples());
        beside.clear();
        beside.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
        run (stereo, beside, {"512", {512}});

        const BlockPattern blocks{"512", {512}};
        AllocationCounter counter;
        forEachBlock (blocks, alone.getNumSamples(),
                      [&] (int start, int n)
                      {
                          float* channels[] = {alone.getWritePointer (0, start)};
                          mono.process (channels, 1, n);
                      });
        EXPECT_EQ (counter.allocations(), 0u);

        int different = 0;
        for (int i = 0; i < alone.getNumSamples(); ++i)
            different += alone.getSample (0, i) != beside.getSample (0, i);
        EXPECT_EQ (different, 0);

        if (bypassed)
        {
            const int latency = mono.getLatencySamples();
            ASSERT_GT (latency, 0);
            for (int i = 0; i < alone.getNumSamples(); ++i)
                ASSERT_EQ (alone.getSample (0, i), i >= latency ? input.getSample (0, i - latency) : 0.0f)
                    << i;
        }
    }
}

TEST (EngineHighCut, ASettingMadeWhilePrepareRunsIsNeverLost)
{
    // Another thread sets the high cut once during each prepare, at moments spread over its first eighth
    // (where the bands are prepared), three times over: the value set is the one the band keeps and
    // designs its low-pass for. A prepare that reads the high cut and writes it back loses some of them.
    TrivelleEngine engine;
    const double rates[] = {44100.0, 96000.0};
    const auto started = std::chrono::steady_clock::now();
    engine.prepare ({rates[0], 512, 2});
    engine.prepare ({rates[1], 512, 2});
    const auto prepareTime = (std::chrono::steady_clock::now() - started) / 2;

    constexpr int attempts = 192;
    for (int k = 0; k < attempts; ++k)
    {
        const double rate = rates[k % 2];
        const float value = 10000.0f + 50.0f * (float)k;
        SCOPED_TRACE ("attempt " + std::to_string (k));

        std::atomic<bool> ready{false}, go{false};
        const auto delay = prepareTime * (k % 64) / (8 * 64);
        std::thread setter (
            [&]
            {
                ready.store (true);
                while (!go.load())
                {
                }
                const auto from = std::chrono::steady_clock::now();
                while (std::chrono::steady_clock::now() - from < delay)
                {
                }
                engine.setHighCut (value);
            });
        // The setter is spinning before prepare starts, so the delay is measured from its start.
        while (!ready.load())
            std::this_thread::yield();
        go.store (true);
        engine.prepare ({rate, 512, 2});
        setter.join();

        EXPECT_EQ (engine.getHighBand().getLowPassFrequency(), value);
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        float* channels[] = {block.getWritePointer (0), block.getWritePointer (1)};
        engine.process (channels, 2, 512);
        EXPECT_EQ (engine.getHighBand().getFilters().lowPass,
                   BandSaturator::designFilters (highBandSettings, value, rate).lowPass);
    }
}
