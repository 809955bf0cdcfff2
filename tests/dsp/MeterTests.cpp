// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/EngineTestSupport.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RmsMeter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

/** Fills every channel with the same sine, continuing the phase from sample index `offset`. */
void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude,
               long long offset)
{
    // The phase comes from the absolute index in double precision, so a block filled at offset 512
    // carries on exactly where the block from 0 to 511 stopped.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i,
                              amplitude * (float)std::sin (juce::MathConstants<double>::twoPi * frequency *
                                                           (double)(offset + i) / sampleRate));
}

/** Feeds `seconds` of a sine in blocks of `blockSize` (the last block may be shorter). */
template <typename Meter>
void feedSine (Meter& meter, int numChannels, double sampleRate, double frequency, float amplitude,
               double seconds, int blockSize = 512)
{
    const auto total = (long long)std::llround (seconds * sampleRate);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    // `done` is both the progress count and the sine's phase offset. The step past a short last
    // block overshoots `total`, which just ends the loop.
    for (long long done = 0; done < total; done += blockSize)
    {
        const auto n = (int)std::min<long long> (blockSize, total - done);
        // The last argument keeps the storage when the block shrinks. What the samples then hold
        // is not defined, so fillSine must overwrite the whole block.
        block.setSize (numChannels, n, false, false, true);
        fillSine (block, frequency, sampleRate, amplitude, done);
        meter.process (block);
    }
}
} // namespace

TEST (Meters, ReadSilenceFloorBeforePrepareAndForSilence)
{
    RmsMeter rms;
    LoudnessMeter loudness;
    EXPECT_EQ (rms.getLevel (0), -200.0f);
    EXPECT_EQ (loudness.getLoudness(), -200.0f);

    // Processing before prepare must be ignored, not crash.
    juce::AudioBuffer<float> block (2, 256);
    // A full-scale block, so that a meter measuring it in spite of the missing prepare would leave
    // the floor.
    fillSine (block, 1000.0, 48000.0, 1.0f, 0);
    rms.process (block);
    loudness.process (block);
    EXPECT_EQ (rms.getLevel (0), -200.0f);
    EXPECT_EQ (loudness.getLoudness(), -200.0f);

    rms.prepare ({48000.0, 512, 2});
    loudness.prepare ({48000.0, 512, 2});
    block.clear();
    // 200 blocks of 256 are 51200 samples, or 213 complete bins of 240: more than the 199 the RMS
    // reading counts, so its window holds measured silence and not just its cleared state.
    for (int i = 0; i < 200; ++i)
    {
        rms.process (block);
        loudness.process (block);
    }
    EXPECT_EQ (rms.getLevel (0), -200.0f);
    EXPECT_EQ (rms.getLevel (1), -200.0f);
    EXPECT_EQ (loudness.getLoudness(), -200.0f);
}

TEST (Meters, BinLengthIsFiveMillisecondsOfTheTruncatedRate)
{
    struct Case
    {
        double sampleRate;
        int samplesPerBin;
    };
    // The fraction of a bin is dropped, not rounded: 44100 / 200 = 220.5 gives 220, and 44299 /
    // 200 = 221.495 gives 221.
    for (auto [rate, expected] :
         {Case{44100.0, 220}, Case{48000.0, 240}, Case{96000.0, 480}, Case{22050.0, 110}, Case{44299.9, 221}})
    {
        RmsMeter rms;
        LoudnessMeter loudness;
        rms.prepare ({rate, 512, 1});
        // A different maximum block size from the RMS meter's, as the bin length must follow from
        // the rate alone.
        loudness.prepare ({rate, 64, 1});
        EXPECT_EQ (rms.getSamplesPerBin(), expected) << rate;
        EXPECT_EQ (loudness.getSamplesPerBin(), expected) << rate;
    }
}

TEST (RmsMeter, FullScaleSineClimbsToMinusThreeDbOverOneSecond)
{
    RmsMeter meter;
    meter.prepare ({48000.0, 512, 2});

    // Channel 0 carries the sine, channel 1 stays silent: the channels must not mix.
    juce::AudioBuffer<float> block (2, 512);
    // Lives outside `feed` so that the sine's phase runs on from one call to the next.
    long long done = 0;
    auto feed = [&] (double seconds)
    {
        const auto total = (long long)std::llround (seconds * 48000.0);
        for (long long k = 0; k < total; k += 512)
        {
            const auto n = (int)std::min<long long> (512, total - k);
            block.setSize (2, n, false, false, true);
            // Needed after each resize: channel 1 is never written below, and leftover samples
            // there would break its silence.
            block.clear();
            for (int i = 0; i < n; ++i)
                block.setSample (0, i,
                                 (float)std::sin (juce::MathConstants<double>::twoPi * 1000.0 *
                                                  (double)(done + i) / 48000.0));
            meter.process (block);
            done += n;
        }
    };

    // Half a second: 100 of the 199 counted bins hold the sine, the rest count as silence.
    feed (0.5);
    // 24000 samples make exactly 100 bins, and each bin holds five whole periods of 48 samples, so
    // its mean square is 0.5. With the divisor fixed at 199 bins this gives 10 log10(0.2513),
    // about -6.0 dB.
    EXPECT_NEAR (meter.getLevel (0), 10.0 * std::log10 (0.5 * 100.0 / 199.0), 0.01);
    EXPECT_NEAR (meter.getLevel (0), -6.0, 0.05);

    // One second: the ring is full.
    feed (0.5);
    // 200 bins are complete by now, so all 199 counted ones hold the sine and the reading is 10
    // log10(0.5).
    EXPECT_NEAR (meter.getLevel (0), -3.0103, 0.01);
    EXPECT_EQ (meter.getLevel (1), -200.0f);

    // A further while of the same signal keeps the reading.
    feed (1.3);
    // 1.3 seconds add 260 bins, more than one lap, so old bins must be replaced and not added to.
    EXPECT_NEAR (meter.getLevel (0), -3.0103, 0.01);

    // Another prepare clears the ring.
    meter.prepare ({48000.0, 512, 2});
    EXPECT_EQ (meter.getLevel (0), -200.0f);
}

TEST (RmsMeter, ReadingIsTheMeanOfTheCompleteBinsLapAfterLap)
{
    // Levels that change from bin to bin over 60 dB, then loud audio followed by silence, through four
    // laps of the ring: the reading after every block is the mean square of the last 199 complete bins,
    // and silence that has filled the window reads the floor exactly, however loud it was before.
    constexpr double rate = 48000.0;
    constexpr int perBin = 240, window = RmsMeter::numBinsInRing - 1;
    const int total = 4 * RmsMeter::numBinsInRing * perBin;
    std::vector<float> signal ((size_t)total);
    juce::Random random (3);
    for (int i = 0; i < total; ++i)
    {
        const int bin = i / perBin;
        // Bins 0 to 499 scale each sample by a factor between 1 and 0.001, bins 500 to 559 reach
        // amplitude 200, and bins 560 to 799 are silent. Those 240 silent bins outlast the window
        // of 199, so any rounding residue of the loud bins would show in the final reading.
        const float amplitude = bin < 500   ? std::pow (10.0f, -3.0f * random.nextFloat())
                                : bin < 560 ? 200.0f
                                            : 0.0f;
        signal[(size_t)i] = amplitude * (2.0f * random.nextFloat() - 1.0f);
    }

    // With 64 a bin spans several blocks; 1000 exceeds the prepared 512 and completes four or five
    // bins in a full block.
    for (const int blockSize : {64, 1000})
    {
        SCOPED_TRACE (blockSize);
        RmsMeter meter;
        meter.prepare ({rate, 512, 1});
        std::vector<double> binSums;
        double worst = 0.0;
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            float* channels[] = {signal.data() + start};
            meter.process (juce::AudioBuffer<float> (channels, 1, n));

            // Resumes at the first bin not yet summed and takes in those that end within the audio
            // fed so far. With blocks of 64, bin 0 is added after the fourth block, at 256
            // samples.
            for (int i = (int)binSums.size() * perBin; i + perBin <= start + n; i += perBin)
            {
                double sum = 0.0;
                for (int k = i; k < i + perBin; ++k)
                    sum += (double)signal[(size_t)k] * signal[(size_t)k];
                binSums.push_back (sum);
            }
            double sum = 0.0;
            // Sums the newest 199 bins, or as many as exist. The `min` keeps the unsigned
            // subtraction from wrapping while there are fewer.
            for (size_t b = binSums.size() - std::min (binSums.size(), (size_t)window); b < binSums.size();
                 ++b)
                sum += binSums[b];
            // A zero sum has no finite logarithm, so it is skipped here; the floor is checked once
            // the signal has ended.
            if (sum > 0.0)
                worst = std::max (
                    worst, std::abs (meter.getLevel (0) - 10.0 * std::log10 (sum / (window * perBin))));
        }
        EXPECT_LT (worst, 1.0e-4);
        EXPECT_EQ (meter.getLevel (0), -200.0f);
    }
}

TEST (Meters, ReadingChangesOnlyWhenABinCompletes)
{
    RmsMeter rms;
    LoudnessMeter loudness;
    rms.prepare ({48000.0, 512, 1});
    loudness.prepare ({48000.0, 512, 1});

    // One sample short of the 240 in a bin at 48 kHz, so the first feed leaves the bin open and a
    // single sample more closes it.
    juce::AudioBuffer<float> block (1, 239);
    juce::Random random (7);
    auto feed = [&] (int n)
    {
        block.setSize (1, n, false, false, true);
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, random.nextFloat() * 2.0f - 1.0f);
        rms.process (block);
        loudness.process (block);
    };

    feed (239);
    EXPECT_EQ (rms.getLevel (0), -200.0f);
    EXPECT_EQ (loudness.getLoudness(), -200.0f);
    EXPECT_EQ (rms.getBinIndex (0), 0);

    feed (1);
    EXPECT_EQ (rms.getBinIndex (0), 1);
    const auto rmsAfterOneBin = rms.getLevel (0);
    const auto loudnessAfterOneBin = loudness.getLoudness();
    // Uniform noise has a mean square near 1/3, so one bin over the 199-bin divisor reads about
    // -28 dB RMS, well clear of this limit.
    EXPECT_GT (rmsAfterOneBin, -40.0f);
    EXPECT_GT (loudnessAfterOneBin, -40.0f);

    // 239 more samples of noise: the second bin is still open.
    feed (100);
    feed (139);
    EXPECT_EQ (rms.getBinIndex (0), 1);
    // Exact equality: samples waiting in an open bin must not touch the reading at all.
    EXPECT_EQ (rms.getLevel (0), rmsAfterOneBin);
    EXPECT_EQ (loudness.getLoudness(), loudnessAfterOneBin);

    feed (1);
    EXPECT_EQ (rms.getBinIndex (0), 2);
    // The divisor stays fixed while the ring fills, so a second bin of noise can only add to the
    // sum.
    EXPECT_GT (rms.getLevel (0), rmsAfterOneBin);
    EXPECT_GT (loudness.getLoudness(), loudnessAfterOneBin);
}

TEST (RmsMeter, SingleBinOfConstantSignalHasTheExpectedLevel)
{
    // A bin of 240 ones contributes 240 to a divisor of 199 * 240.
    RmsMeter meter;
    meter.prepare ({48000.0, 512, 1});
    juce::AudioBuffer<float> block (1, 240);
    for (int i = 0; i < 240; ++i)
        block.setSample (0, i, 1.0f);
    meter.process (block);
    EXPECT_NEAR (meter.getLevel (0), -10.0 * std::log10 (199.0), 1.0e-4);
}

TEST (LoudnessMeter, SineReadsTheWeightingGainAtItsFrequency)
{
    for (const auto rate : {44100.0, 48000.0, 96000.0})
    {
        constexpr float amplitude = 0.5f;
        constexpr double frequency = 1000.0;
        LoudnessMeter meter;
        meter.prepare ({rate, 512, 1});
        feedSine (meter, 1, rate, frequency, amplitude, 3.5);

        // The expected gain is worked out from separately designed filters. They run in series, so
        // their magnitudes multiply.
        const auto highPass = juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (rate, 60.0f);
        const auto shelf = juce::dsp::IIR::Coefficients<float>::makeHighShelf (rate, 1500.0f, 0.707f, 1.585f);
        const auto gain = highPass->getMagnitudeForFrequency (frequency, rate) *
                          shelf->getMagnitudeForFrequency (frequency, rate);
        // A sine's mean square is half its squared amplitude, here 0.125, and the filter gain
        // enters squared because this is a power.
        const auto meanSquare = 0.5 * amplitude * amplitude * gain * gain;
        const auto expected = 10.0 * std::log10 (meanSquare) - 0.621;

        EXPECT_NEAR (meter.getLoudness(), expected, 0.02) << rate;
    }
}

TEST (LoudnessMeter, ChannelsFourAndFiveWeighOnePointFourTimes)
{
    // Both meters get the same sine on all their channels, so the weighting filters' gain and any
    // fixed offset cancel in the difference, leaving the sum of channel weights: 6.8, or about 8.3
    // dB.
    LoudnessMeter mono, six;
    mono.prepare ({48000.0, 512, 1});
    six.prepare ({48000.0, 512, 6});
    feedSine (mono, 1, 48000.0, 440.0, 0.3f, 3.2);
    feedSine (six, 6, 48000.0, 440.0, 0.3f, 3.2);

    // Four channels at 1.0 (channel 3 included) and two at 1.4.
    EXPECT_NEAR (six.getLoudness() - mono.getLoudness(), 10.0 * std::log10 (4.0 + 2.0 * 1.4), 1.0e-3);
}

TEST (Meters, ProcessAllocatesNothing)
{
    RmsMeter rms;
    LoudnessMeter loudness;
    rms.prepare ({48000.0, 512, 2});
    loudness.prepare ({48000.0, 512, 2});

    // Built and filled before the counter starts, so their own storage is not counted. The sizes
    // cover a full block, part of one, a single sample, none, and more than the prepared maximum.
    juce::AudioBuffer<float> full (2, 512), shorter (2, 100), single (2, 1), empty (2, 0), longer (2, 2000);
    for (auto* b : {&full, &shorter, &single, &longer})
        fillSine (*b, 300.0, 48000.0, 0.5f, 0);

    trivelle::test::AllocationCounter counter;
    for (auto* b : {&full, &shorter, &single, &empty, &full, &longer, &shorter})
    {
        rms.process (*b);
        loudness.process (*b);
    }
    // Takes the readings while the counter is still running; `volatile` keeps the compiler from
    // discarding the result.
    volatile auto readings = rms.getLevel (0) + rms.getLevel (1) + loudness.getLoudness();
    (void)readings;
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (LoudnessMeter, BlockLongerThanPreparedMaximumMeasuresLikeItsPieces)
{
    LoudnessMeter whole, pieces;
    whole.prepare ({48000.0, 512, 2});
    pieces.prepare ({48000.0, 512, 2});
    // Both calls produce identical samples, as the sine depends on the absolute index; just the
    // cuts differ, ten blocks of 4800 against 93 of 512 and one of 384.
    feedSine (whole, 2, 48000.0, 2500.0, 0.25f, 1.0, 4800);
    feedSine (pieces, 2, 48000.0, 2500.0, 0.25f, 1.0, 512);
    // Without this, two meters stuck at the floor would agree and pass.
    EXPECT_GT (whole.getLoudness(), -30.0f);
    EXPECT_NEAR (whole.getLoudness(), pieces.getLoudness(), 1.0e-4);
}

TEST (LoudnessMeter, PairReadsExactlyWhatEachMeterReadsAlone)
{
    // The pair weights both meters' blocks as four lanes: each meter must read as it does alone, after
    // every block, whatever the cuts (pieces longer than prepared included), in stereo and in mono.
    constexpr double rate = 48000.0;
    for (const int channels : {2, 1})
    {
        SCOPED_TRACE (channels);
        const int length = (int)(0.5 * rate);
        const auto first = trivelle::test::makeTestSignal (channels, length, rate, 0.5f, 3);
        const auto second = trivelle::test::makeTestSignal (channels, length, rate, 0.9f, 4);

        LoudnessMeter firstAlone, secondAlone, firstPaired, secondPaired;
        // The paired meters are prepared exactly like the lone ones, so a difference can come only
        // from how the blocks are processed.
        for (auto* meter : {&firstAlone, &secondAlone, &firstPaired, &secondPaired})
            meter->prepare ({rate, 256, channels});

        int blocks = 0, mismatches = 0;
        trivelle::test::forEachBlock (
            trivelle::test::blockPatterns().back(), length,
            [&] (int start, int n)
            {
                const auto piece = [&] (const juce::AudioBuffer<float>& buffer)
                {
                    // A view into the input, not a copy. The constructor wants non-const pointers,
                    // hence the cast; the view is held as const and must not outlive the buffer it
                    // points into.
                    return juce::AudioBuffer<float> (
                        const_cast<float* const*> (buffer.getArrayOfReadPointers()), channels, start, n);
                };
                const auto a = piece (first), b = piece (second);
                firstAlone.process (a);
                secondAlone.process (b);
                LoudnessMeter::processPair (firstPaired, a, secondPaired, b);
                // Compared exactly, with no tolerance. A block adds at most one, even if both
                // meters disagree, so the total can be reported against the number of blocks.
                mismatches += firstAlone.getLoudness() != firstPaired.getLoudness() ||
                              secondAlone.getLoudness() != secondPaired.getLoudness();
                ++blocks;
            });
        EXPECT_EQ (mismatches, 0) << "of " << blocks << " blocks";
        EXPECT_GT (firstAlone.getLoudness(), -30.0f);
        // The two inputs must read differently, or a pair that swapped its meters' results would
        // go unnoticed.
        EXPECT_NE (firstAlone.getLoudness(), secondAlone.getLoudness());
    }
}
