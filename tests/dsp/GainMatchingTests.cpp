// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/GainMatchLaw.h"
#include "dsp/GainRamp.h"
#include "dsp/LevelMatcher.h"
#include "dsp/LoudnessMatcher.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double rate = 48000.0;
// One block lasts 512 / 48000 s, about 10.7 ms, or 93.75 blocks to the second. The step sizes and
// block counts expected below follow from this.
constexpr int blockSize = 512;

// The largest step the soft limit lets through, in dB per block.
constexpr float maxStep = 0.2f * (float)blockSize / (float)rate;

// The law needs the sample rate before next can turn a time constant in seconds into a step per
// block, so the helper hands out a prepared one.
GainMatchLaw makeLaw (float timeConstantSeconds, float maximumGainDb)
{
    GainMatchLaw law (timeConstantSeconds, maximumGainDb);
    law.prepare (rate);
    return law;
}

/** Block k of a 1 kHz sine of the given amplitude on both channels. */
juce::AudioBuffer<float> sineBlock (int k, float amplitude, int numSamples = blockSize)
{
    juce::AudioBuffer<float> block (2, numSamples);
    // The phase counts from the start of block 0, so successive k join into one unbroken sine,
    // provided that all blocks have the same length. At 48 kHz a period is 48 samples.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            block.setSample (
                c, i, amplitude * (float)std::sin (6.283185307179586 * 1000.0 * (k * numSamples + i) / rate));
    return block;
}

float dbToGain (float dB)
{
    // An amplitude ratio, so 6.0206 dB gives about 2. The GainRamp test compares samples exactly,
    // which makes the rounding of this formula part of its expected values.
    return std::pow (10.0f, dB / 20.0f);
}
} // namespace

TEST (GainMatchLaw, SoftLimitedGainSlewsAtAboutPointTwoDbPerSecondAndStopsAtTheMaximum)
{
    // The law is const and keeps no gain of its own. The caller passes the present gain in and
    // gets the next one back, which is why the loops below feed gain through each call.
    const auto law = makeLaw (5.0f, 18.0f);
    // A 6 dB error with a 5 s time constant would move 0.0128 dB in a block, six times the slew limit
    // (0.2 dB/s over 512 samples at 48 kHz, 0.00213 dB), so the step is the limit.
    float gain = law.next (-10.0f, -16.0f, 0.0f, blockSize, true);
    EXPECT_NEAR (gain, 0.00213f, 0.00001f);

    // 93.75 blocks round up to 94. The loop starts at 1 because the first step has already been
    // taken, and 94 steps of 0.00213 dB make 0.2 dB.
    const int blocksPerSecond = (int)std::ceil (rate / blockSize);
    for (int k = 1; k < blocksPerSecond; ++k)
        gain = law.next (-10.0f, -16.0f, gain, blockSize, true);
    EXPECT_NEAR (gain, 0.2f, 0.005f);

    // At the slew limit, 9400 more blocks would add some 20 dB. That is more than the 18 dB
    // allowed, so the gain must end exactly on the maximum.
    for (int k = 0; k < 100 * blocksPerSecond; ++k)
        gain = law.next (-10.0f, -16.0f, gain, blockSize, true);
    EXPECT_EQ (gain, 18.0f);
}

TEST (GainMatchLaw, SilentInputOnlyLetsTheGainMoveTowardsZero)
{
    struct Case
    {
        float inputDb, outputDb, gainDb;
        int expectedDirection; // -1 falls, 0 holds, +1 rises
    };
    const auto law = makeLaw (5.0f, 18.0f);
    // Input minus output gives the direction wanted: -130 against -140 asks for 10 dB more, -130
    // against -125 for 5 dB less. The last row has the same 10 dB error as the first, but an input
    // of -110 dB, so its gain does rise.
    for (auto [in, out, gain, direction] : {
             Case{-130.0f, -140.0f, 2.0f, 0},  // would raise: dropped
             Case{-130.0f, -125.0f, 2.0f, -1}, // lowers: taken
             Case{-130.0f, -125.0f, -2.0f, 0}, // would lower further: dropped
             Case{-130.0f, -140.0f, -2.0f, 1}, // raises towards 0: taken
             Case{-110.0f, -120.0f, 2.0f, 1},  // input not silent: the rule does not apply
         })
        for (const bool softLimit : {false, true})
        {
            // No tolerance is used, so a held gain must come back bit for bit as it went in.
            const auto moved = law.next (in, out, gain, blockSize, softLimit) - gain;
            const auto observed = moved > 0.0f ? 1 : (moved < 0.0f ? -1 : 0);
            EXPECT_EQ (observed, direction) << in << " " << out << " " << gain << " " << softLimit;
        }
}

TEST (GainMatchLaw, GainIsHeldToItsRangeAndNaNGoesToTheMinimum)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float startDb, inputDb, outputDb, expectedBand, expectedOutput;
    };
    // The two laws differ in their maximum, 18 and 8 dB, but share the minimum of -6 dB. Each row
    // is run through both, the first with the soft limit and the second without.
    const auto band = makeLaw (5.0f, 18.0f), output = makeLaw (7.0f, 8.0f);
    // The rows start outside the range, or so close to its edge that a single step would cross it.
    // The last three put a NaN in each argument in turn. NaN compares false with everything, so a
    // careless clamp could let it through and it would then stay in the gain for good.
    for (auto [start, in, out, expectedBand, expectedOutput] : {
             Case{30.0f, -10.0f, -10.0f, 18.0f, 8.0f},
             Case{17.9999f, 0.0f, -100.0f, 18.0f, 8.0f},
             Case{-10.0f, -10.0f, -10.0f, -6.0f, -6.0f},
             Case{-5.9999f, -100.0f, 0.0f, -6.0f, -6.0f},
             Case{0.0f, nan, -10.0f, -6.0f, -6.0f},
             Case{0.0f, -10.0f, nan, -6.0f, -6.0f},
             Case{nan, -10.0f, -10.0f, -6.0f, -6.0f},
         })
    {
        EXPECT_EQ (band.next (in, out, start, blockSize, true), expectedBand)
            << start << " " << in << " " << out;
        EXPECT_EQ (output.next (in, out, start, blockSize, false), expectedOutput)
            << start << " " << in << " " << out;
    }
}

TEST (GainRamp, EqualsTheFrameworksFixedGainThenRampOnEveryChannel)
{
    struct Case
    {
        int channels;
        float preGain;
        std::vector<float> startDb, endDb;
    };
    // In the last case the block has three channels but the ramp only two gains, so the third
    // channel gets the fixed gain and no ramp. Other rows cover a gain that does not move and a
    // fixed gain of zero.
    for (const auto& c :
         {Case{1, 1.0f, {6.0f}, {0.0f}}, Case{2, 1.0f, {6.0206f, -6.0206f}, {0.0f, 0.0f}},
          Case{2, 0.7f, {1.5f, -3.0f}, {1.5f, 2.0f}}, Case{2, 0.0f, {3.0f, 0.0f}, {-2.0f, 0.0f}},
          Case{3, 0.5f, {1.0f, 2.0f}, {-1.0f, 2.0f}}})
    {
        SCOPED_TRACE (c.channels);
        GainRamp ramp;
        ramp.prepare ((int)c.startDb.size());
        for (int ch = 0; ch < (int)c.startDb.size(); ++ch)
        {
            // The first move sets the start of the ramp and the second its end, because a move
            // begins at the gain the previous one aimed for.
            ramp.moveTo (ch, c.startDb[(size_t)ch]);
            ramp.moveTo (ch, c.endDb[(size_t)ch]);
        }

        // An odd length leaves samples over after any even-sized group, so the tail of a
        // vectorised loop is compared too.
        juce::AudioBuffer<float> block (c.channels, 301);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 301; ++i)
                block.setSample (ch, i, 0.8f * (float)std::sin (0.07 * (i + 50 * ch)));
        auto expected = block;
        // Fixed gain first, ramp second: the two products round differently in the other order,
        // and the comparison below is exact.
        expected.applyGain (c.preGain);
        for (int ch = 0; ch < (int)c.startDb.size(); ++ch)
            expected.applyGainRamp (ch, 0, 301, dbToGain (c.startDb[(size_t)ch]),
                                    dbToGain (c.endDb[(size_t)ch]));

        ramp.apply (block, c.preGain);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 301; ++i)
                ASSERT_EQ (block.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
    }
}

TEST (LevelMatcher, AFreshMatcherLeavesTheSignalUnchanged)
{
    LevelMatcher matcher (5.0f, 18.0f);
    matcher.prepare ({rate, blockSize, 2});
    auto block = sineBlock (0, 0.5f);
    const auto original = block;
    // Nothing has been measured yet, so the input level is still at its floor of -200 dB. That
    // counts as silence, and a gain already at 0 dB has nowhere to move.
    matcher.matchOutput (block);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (matcher.getInputLevelDb (c), -200.0f);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (block.getSample (c, i), original.getSample (c, i));
    }
}

TEST (LevelMatcher, EachChannelMovesTowardsItsOwnInputLevel)
{
    LevelMatcher matcher (5.0f, 18.0f);
    matcher.prepare ({rate, blockSize, 2});
    // 200 blocks are 102400 samples or 2.13 s, which at 0.2 dB/s allows 0.427 dB. The bounds of
    // 0.43 below come from this. The level errors are about 1.94 dB either way, so the gains are
    // still on their way.
    for (int k = 0; k < 200; ++k)
    {
        const auto input = sineBlock (k, 0.5f);
        auto output = input;
        output.applyGain (0, 0, blockSize, 0.8f);  // processing made channel 0 quieter
        output.applyGain (1, 0, blockSize, 1.25f); // and channel 1 louder
        // The input is measured before the output is matched, so that both levels belong to the
        // same block. The output is made afresh from the input each time, and the gain applied
        // here does not build up in the signal.
        matcher.measureInput (input);
        matcher.matchOutput (output);
    }
    // Two seconds at the slew limit's 0.2 dB/s and no faster.
    EXPECT_GT (matcher.getGainDb (0), 0.2f);
    EXPECT_LT (matcher.getGainDb (1), -0.2f);
    EXPECT_LE (matcher.getGainDb (0), 0.43f);
    EXPECT_GE (matcher.getGainDb (1), -0.43f);
}

TEST (LoudnessMatcher, LargeErrorsCloseAtTheOnePoleRateAndTheLastTwoLuAreSlewLimited)
{
    // Unlimited, a block closes error x 512 / (7 s x 48 kHz) of the error: 0.00457 dB for 3 dB. Limited,
    // the step bends towards the slew limit (0.00213 dB): 1.5 dB would move 0.00229 dB and moves
    // 0.00169, 0.5 dB would move 0.00076 and moves 0.00073.
    struct Case
    {
        float errorDb;
        bool limited;
        float stepDb;
    };
    for (auto [error, limited, expected] :
         {Case{3.0f, false, 0.004571f}, Case{-3.0f, false, -0.004571f}, Case{2.5f, false, 0.003810f},
          Case{1.5f, true, 0.001685f}, Case{-1.5f, true, -0.001685f}, Case{0.5f, true, 0.000731f}})
    {
        // A new matcher for each case starts at 0 dB, so the gain read after one block is the step
        // itself.
        LoudnessMatcher matcher (7.0f, 8.0f);
        matcher.prepare ({rate, blockSize, 2});
        const auto input = sineBlock (0, 0.5f);
        // A positive error makes the output quieter than the input and the gain should rise. For 3
        // dB the output has an amplitude of about 0.354 against 0.5.
        auto output = sineBlock (0, 0.5f * dbToGain (-error));
        matcher.process (input, output);

        // The coefficients are worked out in float, some 0.1 % off the exact figures.
        const auto step = matcher.getGainDb();
        EXPECT_NEAR (step, expected, 0.003f * std::abs (expected)) << error;
        // The unlimited steps have to exceed the slew limit, otherwise the case would not show
        // that the limit was off: 2.5 dB moves 0.00381 dB against 0.00213.
        if (limited)
            EXPECT_LE (std::abs (step), maxStep);
        else
            EXPECT_GT (std::abs (step), maxStep);
    }
}

TEST (GainMatchers, HeldGainsStayPutWhileTheMetersGoOnMeasuring)
{
    LevelMatcher band (5.0f, 18.0f);
    LoudnessMatcher output (7.0f, 8.0f);
    band.prepare ({rate, blockSize, 2});
    output.prepare ({rate, blockSize, 2});
    // One block through both matchers. Each writes its gain into the output it is given, so they
    // get separate copies. With the loud input the error is about 6 dB; with the quiet one, input
    // and output start out equal.
    const auto step = [&] (int k, bool loudInput)
    {
        const auto input = sineBlock (k, loudInput ? 0.5f : 0.25f);
        auto bandOut = sineBlock (k, 0.25f), loudnessOut = bandOut;
        band.measureInput (input);
        band.matchOutput (bandOut);
        output.process (input, loudnessOut);
    };

    for (int k = 0; k < 50; ++k)
        step (k, true);
    const float bandGain = band.getGainDb (0), outputGain = output.getGainDb();
    // Had the gains not moved by now, holding them would prove nothing.
    ASSERT_GT (bandGain, 0.0f);
    ASSERT_GT (outputGain, 0.0f);

    band.setHeld (true);
    output.setHeld (true);
    // Longer than the loudness meter's three seconds.
    for (int k = 50; k < 350; ++k)
        step (k, false);
    // The ramp has ended on the held gain; the meters followed the quieter input.
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (band.getGainDb (c), bandGain);
        EXPECT_EQ (band.getStartGainDb (c), bandGain);
        // A sine of amplitude 0.25 has a level of -12.04 - 3.01 = -15.05 dB, its RMS value.
        // Reaching it shows that the input meter kept running during the hold.
        EXPECT_NEAR (band.getInputLevelDb (c), -15.05f, 0.1f);
    }
    EXPECT_EQ (output.getGainDb(), outputGain);
    // Both sines now have the same amplitude, so the held positive gain is what makes the output
    // read louder.
    EXPECT_LT (output.getInputLoudness() - output.getOutputLoudness(), 0.0f);

    // Let go, they follow the levels again (down now: the output is louder than the input).
    band.setHeld (false);
    output.setHeld (false);
    step (350, false);
    EXPECT_LT (band.getGainDb (0), bandGain);
    EXPECT_LT (output.getGainDb(), outputGain);
}

TEST (GainMatchers, MeasureTheirSignalsAndAnEmptyBlockMovesNoGain)
{
    LevelMatcher band (5.0f, 18.0f);
    LoudnessMatcher output (7.0f, 8.0f);
    band.prepare ({rate, blockSize, 2});
    output.prepare ({rate, blockSize, 2});
    // Held, so that the gains stay at 0 dB while the meters fill (just over a second).
    band.setHeld (true);
    output.setHeld (true);
    for (int k = 0; k < 100; ++k)
    {
        const auto loud = sineBlock (k, 1.0f);
        auto quiet = sineBlock (k, 0.5f), quietToo = quiet;
        band.measureInput (loud);
        band.matchOutput (quiet);
        output.process (loud, quietToo);
    }
    for (int c = 0; c < 2; ++c)
    {
        // Full amplitude reads -3.01 dB RMS and half amplitude 6.02 dB less. The 100 blocks last
        // 1.07 s, long enough for the meters to settle within the tolerance.
        EXPECT_NEAR (band.getInputLevelDb (c), -3.01f, 0.02f);
        EXPECT_NEAR (band.getOutputLevelDb (c), -9.03f, 0.02f);
    }
    // Taking the difference cancels any frequency weighting, since both signals are the same 1 kHz
    // sine at different amplitudes.
    EXPECT_NEAR (output.getInputLoudness() - output.getOutputLoudness(), 6.02f, 0.01f);

    band.setHeld (false);
    output.setHeld (false);
    // The hold is released and the meters still show about 6 dB of error, so a block that counted
    // as having any length would move the gains. Zero samples means zero elapsed time.
    juce::AudioBuffer<float> empty (2, 0);
    band.matchOutput (empty);
    output.process (empty, empty);
    EXPECT_EQ (band.getGainDb (0), 0.0f);
    EXPECT_EQ (output.getGainDb(), 0.0f);

    // The errors now drive both gains up.
    auto quiet = sineBlock (100, 0.5f), quietToo = quiet;
    band.matchOutput (quiet);
    output.process (sineBlock (100, 1.0f), quietToo);
    EXPECT_GT (band.getGainDb (0), 0.0f);
    EXPECT_GT (output.getGainDb(), 0.0f);
}

TEST (GainMatchers, RepeatedPrepareKeepsGainsUntilSomethingChanges)
{
    struct Change
    {
        int channels, block;
        double sampleRate;
    };
    // The first row repeats the original setup and each of the others changes one thing: the
    // channel count, the block size or the rate. Any one of these has to clear gains and meters.
    for (auto [channels, block, sampleRate] : {Change{2, blockSize, rate}, Change{1, blockSize, rate},
                                               Change{2, 256, rate}, Change{2, blockSize, 44100.0}})
    {
        const bool same = channels == 2 && block == blockSize && sampleRate == rate;
        SCOPED_TRACE (same ? "unchanged" : "changed");
        LevelMatcher band (5.0f, 18.0f);
        LoudnessMatcher output (7.0f, 8.0f);
        band.prepare ({rate, blockSize, 2});
        output.prepare ({rate, blockSize, 2});
        for (int k = 0; k < 10; ++k)
        {
            const auto input = sineBlock (k, 0.5f);
            auto a = sineBlock (k, 0.25f), b = a;
            band.measureInput (input);
            band.matchOutput (a);
            output.process (input, b);
        }
        const auto bandGain = band.getGainDb (0), outputGain = output.getGainDb();
        const auto level = band.getInputLevelDb (0);
        // A gain still at 0 dB would look the same whether it was kept or cleared.
        ASSERT_GT (bandGain, 0.0f);

        band.prepare ({sampleRate, block, channels});
        output.prepare ({sampleRate, block, channels});
        EXPECT_EQ (band.getNumChannels(), channels);
        EXPECT_EQ (band.getGainDb (0), same ? bandGain : 0.0f);
        EXPECT_EQ (band.getInputLevelDb (0), same ? level : -200.0f);
        EXPECT_EQ (output.getGainDb(), same ? outputGain : 0.0f);
    }
}

TEST (GainMatchers, BlockCallsAllocateNothing)
{
    LevelMatcher band (5.0f, 18.0f);
    LoudnessMatcher output (7.0f, 8.0f);
    band.prepare ({rate, blockSize, 2});
    output.prepare ({rate, blockSize, 2});
    // These buffers allocate, so they have to exist before the counter does.
    juce::AudioBuffer<float> full (2, blockSize), shorter (2, 37), empty (2, 0), input (2, blockSize);
    full.clear();
    shorter.clear();
    input.clear();
    full.setSample (0, 3, 0.5f);

    trivelle::test::AllocationCounter counter;
    // The block length goes from 512 to 37, back to 512 and then to 0, so that a change of length
    // between calls cannot cause an allocation unnoticed.
    for (auto* block : {&full, &shorter, &full, &empty})
    {
        band.measureInput (*block);
        band.matchOutput (*block, 0.9f);
        // This buffer refers to input's samples and cuts them to the block's length. With just two
        // channels the framework keeps the pointer list inside the object, so building it adds
        // nothing to the count.
        const juce::AudioBuffer<float> in (input.getArrayOfWritePointers(), 2, block->getNumSamples());
        output.process (in, *block);
    }
    // Both resets come before the count is read, so they are held to the same rule as the block
    // calls.
    band.reset();
    output.reset();
    EXPECT_EQ (counter.allocations(), 0u);
}
