// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/AutoGain.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Drives AutoGain block by block and checks the gain it settles on, how fast it moves and the ramp
// it applies. A test either sets the levels directly or measures them from a buffer, then calls an
// update, which turns input level minus output level into a gain step and moves the old gain into
// the previous one. applyGain ramps between those two gains, so the order of update and apply
// matters. The fixture holds one instance with separate channel gains and one with a single linked
// gain, prepared with different time constants and maxima.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The largest step the soft limit lets through, in dB per block.
constexpr float maxStep = 0.2f * (float)blockSize / (float)rate;

struct AutoGainTest : ::testing::Test
{
    // Both are the same class and differ in use: band is stepped by updatePerChannel from levels
    // in dB, output by updateLinked from a loudness pair shared by its channels.
    AutoGain band, output;

    void SetUp() override
    {
        // The last two arguments are the time constant in seconds and the largest gain in dB. The
        // lower end of the range is not passed in; the clamping test finds it at -6 dB for both
        // instances.
        band.prepare (2, blockSize, rate, 5.0f, 18.0f);
        output.prepare (2, blockSize, rate, 7.0f, 8.0f);
    }

    // The error that drives the gain is input minus output, so -10 and -16 ask for 6 dB more gain.
    // Both channels get the same pair.
    void setBandError (float inputDb, float outputDb)
    {
        for (int c = 0; c < 2; ++c)
            band.setLevelsDb (c, inputDb, outputDb);
    }
};
} // namespace

TEST_F (AutoGainTest, StartsAtUnityAndLeavesTheSignalUnchanged)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    juce::AudioBuffer<float> original (buffer);

    // No update has run, so previous and current gain are both 0 dB and the ramp has to multiply
    // by exactly 1; the samples are compared bit for bit below.
    band.applyGain (buffer);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (band.getCurrentGainDb (c), 0.0f);
        EXPECT_EQ (band.getPreviousGainDb (c), 0.0f);
        // -200 dB is the reading before anything is measured. applyGain does not feed the meters,
        // so it is still there after a block has passed through.
        EXPECT_EQ (band.getInputLevelDb (c), -200.0f);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
    }
}

TEST_F (AutoGainTest, BandGainSlewsAtAboutPointTwoDbPerSecondAndStopsAtTheMaximum)
{
    setBandError (-10.0f, -16.0f);

    // The first step: a 6 dB error with a 5 s time constant would move 0.0128 dB in a block, six times
    // the slew limit (0.2 dB/s over 512 samples at 48 kHz, 0.00213 dB), so the step is the limit.
    band.updatePerChannel (blockSize);
    EXPECT_NEAR (band.getCurrentGainDb (0), 0.00213f, 0.00001f);

    // One second of blocks in all.
    const int blocksPerSecond = (int)std::ceil (rate / blockSize);
    // Starts at 1 because the first block has been counted above. 48000 / 512 is 93.75, rounded up
    // to 94 blocks, and 94 steps of 0.00213 dB make 0.2005 dB, within the tolerance below.
    for (int k = 1; k < blocksPerSecond; ++k)
        band.updatePerChannel (blockSize);
    EXPECT_NEAR (band.getCurrentGainDb (0), 0.2f, 0.005f);
    EXPECT_EQ (band.getCurrentGainDb (1), band.getCurrentGainDb (0));

    // The error persists (the levels are held): the gain climbs to +18 dB and stays there.
    for (int k = 0; k < 100 * blocksPerSecond; ++k)
        band.updatePerChannel (blockSize);
    // Unclamped, some 9,500 steps of 0.00213 dB would reach about 20 dB, so an exact 18 shows the
    // clamp at work and not a gain still on its way.
    EXPECT_EQ (band.getCurrentGainDb (0), 18.0f);
    EXPECT_EQ (band.getCurrentGainDb (1), 18.0f);
}

TEST_F (AutoGainTest, HeldGainStaysPutWhileTheMetersGoOnMeasuring)
{
    setBandError (-10.0f, -16.0f);
    output.setLoudness (-20.0f, -23.0f);
    band.updatePerChannel (blockSize);
    output.updateLinked (blockSize);
    // One update has moved the gains off 0 dB. Holding a gain that had not moved could not be told
    // apart from a reset to unity.
    const float bandGain = band.getCurrentGainDb (0), outputGain = output.getCurrentGainDb (0);
    ASSERT_GT (bandGain, 0.0f);
    ASSERT_GT (outputGain, 0.0f);

    band.setHeld (true);
    output.setHeld (true);
    juce::AudioBuffer<float> loud (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            loud.setSample (c, i, 0.5f * std::sin (0.05f * (float)i));
    for (int k = 0; k < 100; ++k)
    {
        band.measureInputLevels (loud);
        output.measureInputLoudness (loud);
        // Updates go on while held because they still have to move current into previous.
        // Otherwise previous would stay at 0 dB and applyGain would repeat the same ramp up to the
        // held gain on each block.
        band.updatePerChannel (blockSize);
        output.updateLinked (blockSize);
    }
    // The ramp has ended on the held gain; the meters still follow the signal.
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (band.getCurrentGainDb (c), bandGain);
        EXPECT_EQ (band.getPreviousGainDb (c), bandGain);
        EXPECT_EQ (output.getCurrentGainDb (c), outputGain);
        EXPECT_EQ (output.getPreviousGainDb (c), outputGain);
        EXPECT_GT (band.getInputLevelDb (c), -20.0f);
    }
    EXPECT_GT (output.getInputLoudness(), -40.0f);

    // Let go, it follows the levels again.
    band.setHeld (false);
    output.setHeld (false);
    band.updatePerChannel (blockSize);
    output.updateLinked (blockSize);
    // A single block after the release is enough: the step is small, but the comparison is exact.
    EXPECT_NE (band.getCurrentGainDb (0), bandGain);
    EXPECT_NE (output.getCurrentGainDb (0), outputGain);
}

TEST_F (AutoGainTest, BandChannelsMoveIndependently)
{
    band.setLevelsDb (0, -10.0f, -11.0f);
    band.setLevelsDb (1, -10.0f, -9.0f);
    band.updatePerChannel (blockSize);
    EXPECT_GT (band.getCurrentGainDb (0), 0.0f);
    EXPECT_LT (band.getCurrentGainDb (1), 0.0f);
    // The errors are +1 and -1 dB, so this also checks that the slew limit treats rising and
    // falling gains alike.
    EXPECT_NEAR (band.getCurrentGainDb (0), -band.getCurrentGainDb (1), 1.0e-9f);
}

TEST_F (AutoGainTest, OutputGainStepIsUnlimitedFromTwoDbOfErrorUp)
{
    // Unlimited, a block closes error x 512 / (7 s x 48 kHz) of the error: 0.00457 dB for 3 dB. Limited,
    // the step bends towards the slew limit (0.00213 dB): 1.5 dB would move 0.00229 dB and moves
    // 0.00169, 0.5 dB would move 0.00076 and moves 0.00073.
    struct Case
    {
        float inputLufs, outputLufs;
        bool limited;
        float stepDb;
    };

    // The signs are mirrored to show that direction does not matter. The 2 dB case sits on the
    // boundary and counts as unlimited: 2 x 512 / 336000 is 0.003048 dB, above the 0.00213 dB
    // limit.
    for (auto [in, out, limited, expected] :
         {Case{-20.0f, -23.0f, false, 0.004571f}, Case{-23.0f, -20.0f, false, -0.004571f},
          Case{-18.0f, -20.0f, false, 0.003048f}, Case{-20.0f, -21.5f, true, 0.001685f},
          Case{-21.5f, -20.0f, true, -0.001685f}, Case{-20.0f, -20.5f, true, 0.000731f}})
    {
        output.prepare (2, blockSize, rate, 7.0f, 8.0f);
        // Only channel 0 is set. The check below that channel 1's previous gain is 1 dB therefore
        // requires the linked update to take its starting gain from channel 0 for both channels.
        output.setCurrentGainDb (0, 1.0f);
        output.setLoudness (in, out);
        output.updateLinked (blockSize);

        // The coefficients are worked out in float, some 0.1 % off the exact figures.
        const auto step = output.getCurrentGainDb (0) - 1.0f;
        // The tolerance is relative, 0.3 % of the step. Near 1 dB floats lie about 1.2e-7 apart,
        // some 0.016 % of the smallest step here, so the subtraction does not use it up.
        EXPECT_NEAR (step, expected, 0.003f * std::abs (expected)) << in << " " << out;
        if (limited)
            EXPECT_LE (std::abs (step), maxStep);
        else
            EXPECT_GT (std::abs (step), maxStep);

        // One gain for all channels.
        EXPECT_EQ (output.getCurrentGainDb (1), output.getCurrentGainDb (0));
        EXPECT_EQ (output.getPreviousGainDb (1), 1.0f);
    }

    // The 3 dB case closes at about 3 * 512 / (7 * 48000) dB per block (the smoothing coefficient is
    // computed in float, which puts it some 0.1 % off).
    output.prepare (2, blockSize, rate, 7.0f, 8.0f);
    output.setCurrentGainDb (0, 0.0f);
    output.setLoudness (-20.0f, -23.0f);
    output.updateLinked (blockSize);
    EXPECT_NEAR (output.getCurrentGainDb (0), 3.0 * 512.0 / (7.0 * 48000.0), 1.0e-5);
}

TEST_F (AutoGainTest, SilentInputOnlyLetsTheGainMoveTowardsZero)
{
    struct Case
    {
        float inputDb, outputDb, gainDb;
        int expectedDirection; // -1 falls, 0 holds, +1 rises
    };
    // The cases place the silence threshold between -130 and -110 dB of input. Below it a step is
    // taken if it brings the gain nearer to 0 dB, whatever the sign of the gain.
    for (auto [in, out, gain, direction] : {
             Case{-130.0f, -140.0f, 2.0f, 0},  // would raise: dropped
             Case{-130.0f, -125.0f, 2.0f, -1}, // lowers: taken
             Case{-130.0f, -125.0f, -2.0f, 0}, // would lower further: dropped
             Case{-130.0f, -140.0f, -2.0f, 1}, // raises towards 0: taken
             Case{-110.0f, -120.0f, 2.0f, 1},  // input not silent: the rule does not apply
         })
    {
        for (const bool linked : {false, true})
        {
            auto& instance = linked ? output : band;
            // These are the arguments of SetUp, so prepare keeps the state of the previous case;
            // the gains and levels are therefore set again before the update.
            instance.prepare (2, blockSize, rate, linked ? 7.0f : 5.0f, linked ? 8.0f : 18.0f);
            instance.setCurrentGainDb (0, gain);
            instance.setCurrentGainDb (1, gain);
            if (linked)
            {
                instance.setLoudness (in, out);
                instance.updateLinked (blockSize);
            }
            else
            {
                instance.setLevelsDb (0, in, out);
                instance.setLevelsDb (1, in, out);
                instance.updatePerChannel (blockSize);
            }

            const auto moved = instance.getCurrentGainDb (0) - gain;
            // Zero means the gain is bit-identical, so a dropped step must leave no residue. A
            // taken step of about 0.002 dB is far above float resolution at 2 dB.
            const auto observed = moved > 0.0f ? 1 : (moved < 0.0f ? -1 : 0);
            EXPECT_EQ (observed, direction) << in << " " << out << " " << gain << (linked ? " linked" : "");
        }
    }
}

TEST_F (AutoGainTest, GainIsClampedToItsRangeAndNaNGoesToTheMinimum)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float startDb, inputDb, outputDb, expectedBand, expectedOutput;
    };
    // The starts just inside the range test a step across the edge: 17.9999 plus about 0.002 dB
    // passes 18 and is cut back. The output instance is already beyond its 8 dB maximum there, so
    // the same row tests a start out of range.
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
        band.setCurrentGainDb (0, start);
        band.setLevelsDb (0, in, out);
        band.updatePerChannel (blockSize);
        // NaN equals nothing, itself included, so this comparison also fails if a NaN gets
        // through. Ending at the minimum means a broken level turns the signal down, not up.
        EXPECT_EQ (band.getCurrentGainDb (0), expectedBand) << start << " " << in << " " << out;

        output.setCurrentGainDb (0, start);
        output.setLoudness (in, out);
        output.updateLinked (blockSize);
        EXPECT_EQ (output.getCurrentGainDb (0), expectedOutput) << start << " " << in << " " << out;
    }
}

TEST_F (AutoGainTest, EmptyBlockUpdateChangesNothing)
{
    setBandError (-10.0f, -16.0f);
    band.setCurrentGainDb (0, 1.5f);
    band.setCurrentGainDb (1, -0.5f);
    band.updatePerChannel (blockSize);
    const float current[] = {band.getCurrentGainDb (0), band.getCurrentGainDb (1)};

    // A block of no samples must not move current into previous either: the ramp between them has
    // not been played yet, and the next applyGain would start at its end.
    band.updatePerChannel (0);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (band.getCurrentGainDb (c), current[c]);
        EXPECT_EQ (band.getPreviousGainDb (c), c == 0 ? 1.5f : -0.5f);
    }

    output.setLoudness (-20.0f, -23.0f);
    output.setCurrentGainDb (0, 2.5f);
    output.updateLinked (blockSize);
    const auto linked = output.getCurrentGainDb (0);
    output.updateLinked (0);
    EXPECT_EQ (output.getCurrentGainDb (0), linked);
    EXPECT_EQ (output.getPreviousGainDb (0), 2.5f);
}

TEST_F (AutoGainTest, ApplyGainRampsFromPreviousToCurrentGain)
{
    // 20 log10(2) is about 6.02 dB, a factor of 2, and its negative is a factor of 0.5, which
    // keeps the expected samples simple.
    band.setCurrentGainDb (0, 20.0f * std::log10 (2.0f));
    band.setCurrentGainDb (1, -20.0f * std::log10 (2.0f));
    setBandError (-10.0f, -10.0f);
    band.updatePerChannel (blockSize); // previous <- current (+6 / -6 dB), no error: current unchanged
    // Setting the current gain leaves the previous one alone, so the pending ramps run from 2 to 1
    // and from 0.5 to 1.
    band.setCurrentGainDb (0, 0.0f);
    band.setCurrentGainDb (1, 0.0f);

    juce::AudioBuffer<float> ones (2, blockSize);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, blockSize);
    // On a buffer of ones the output samples are the gain factors themselves.
    band.applyGain (ones);

    const float start[] = {2.0f, 0.5f};
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (ones.getSample (c, 0), start[c], 1.0e-5f);
        // The ramp is linear in the factor, not in dB: halfway from 2 to 1 it is 1.5, where a ramp
        // in dB would give 1.414.
        EXPECT_NEAR (ones.getSample (c, blockSize / 2), 0.5f * (start[c] + 1.0f), 1.0e-4f);
        // The last sample stops one step short of the target, 2 - 511/512 = 1.00195 on channel 0,
        // so that the next block can begin on the target without repeating it.
        EXPECT_NEAR (ones.getSample (c, blockSize - 1),
                     start[c] + (1.0f - start[c]) * (blockSize - 1) / blockSize, 1.0e-4f);
    }
}

TEST_F (AutoGainTest, MeasuringFeedsTheMatchingMeters)
{
    juce::AudioBuffer<float> loud (2, blockSize), quiet (2, blockSize);
    for (int k = 0; k < 100; ++k) // just over one second
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                // The phase counts on across blocks, so the sine has no jump at block edges that
                // would add energy to the readings.
                const auto s = (float)std::sin (6.283185307179586 * 1000.0 * (k * blockSize + i) / rate);
                loud.setSample (c, i, s);
                quiet.setSample (c, i, 0.5f * s);
            }
        band.measureInputLevels (loud);
        band.measureOutputLevels (quiet);
        output.measureInputLoudness (loud);
        output.measureOutputLoudness (quiet);
    }

    for (int c = 0; c < 2; ++c)
    {
        // A full-scale sine has an RMS of 1/sqrt(2), or -3.01 dB, and halving it takes off another
        // 6.02 dB.
        EXPECT_NEAR (band.getInputLevelDb (c), -3.01f, 0.02f);
        EXPECT_NEAR (band.getOutputLevelDb (c), -9.03f, 0.02f);
    }
    // Just the difference is checked: any frequency weighting acts alike on both signals and
    // cancels out, leaving the 6.02 dB of the halved amplitude.
    EXPECT_NEAR (output.getInputLoudness() - output.getOutputLoudness(), 6.02f, 0.01f);

    // The band's level error now drives its gain up; the output instance's loudness error drives its own.
    band.updatePerChannel (blockSize);
    output.updateLinked (blockSize);
    EXPECT_GT (band.getCurrentGainDb (0), 0.0f);
    EXPECT_GT (output.getCurrentGainDb (0), 0.0f);
}

TEST_F (AutoGainTest, RepeatedPrepareKeepsGainsUntilSomethingChanges)
{
    band.setCurrentGainDb (0, 3.0f);
    band.setCurrentGainDb (1, -1.0f);
    band.setLevelsDb (0, -12.0f, -14.0f);

    band.prepare (2, blockSize, rate, 5.0f, 18.0f);
    EXPECT_EQ (band.getCurrentGainDb (0), 3.0f);
    EXPECT_EQ (band.getCurrentGainDb (1), -1.0f);
    EXPECT_EQ (band.getInputLevelDb (0), -12.0f);

    struct Change
    {
        int channels, block;
        double sampleRate;
    };
    // Each case alters one argument, channel count, block size or rate, and each alone has to
    // reset the gains and levels.
    for (auto [channels, block, sampleRate] :
         {Change{1, blockSize, rate}, Change{2, 256, rate}, Change{2, blockSize, 44100.0}})
    {
        // Returns to the common setup first; otherwise the second and third cases would differ
        // from the one before in two arguments.
        band.prepare (2, blockSize, rate, 5.0f, 18.0f);
        band.setCurrentGainDb (0, 3.0f);
        band.prepare (channels, block, sampleRate, 5.0f, 18.0f);
        EXPECT_EQ (band.getNumChannels(), channels);
        EXPECT_EQ (band.getCurrentGainDb (0), 0.0f);
        EXPECT_EQ (band.getInputLevelDb (0), -200.0f);
    }
}

TEST_F (AutoGainTest, BlockCallsAllocateNothing)
{
    // Both buffers are made before the counter starts, so their own memory is not counted.
    juce::AudioBuffer<float> full (2, blockSize), shorter (2, 37);
    full.clear();
    shorter.clear();
    full.setSample (0, 3, 0.5f);

    trivelle::test::AllocationCounter counter;
    // Going from 512 to 37 samples and back checks that neither a shorter block nor the return to
    // full length makes the working memory be allocated anew.
    for (auto* block : {&full, &shorter, &full})
    {
        band.measureInputLevels (*block);
        band.applyGain (*block);
        band.measureOutputLevels (*block);
        band.updatePerChannel (block->getNumSamples());

        output.measureInputLoudness (*block);
        output.applyGain (*block);
        output.measureOutputLoudness (*block);
        output.updateLinked (block->getNumSamples());
    }
    band.updatePerChannel (0);
    EXPECT_EQ (counter.allocations(), 0u);
}
