// SPDX-License-Identifier: GPL-3.0-or-later
// The fast engines against the framework blocks they replace, on every instruction set this machine runs.
#include "dsp/AdaptiveShaper.h"
#include "dsp/BiquadCascade.h"
#include "dsp/CrossoverKernel.h"
#include "dsp/EngineTestSupport.h"
#include "dsp/FirCrossover.h"
#include "dsp/HalfBandOversampler.h"
#include "dsp/SampleDelay.h"
#include "dsp/TrivelleEngine.h"
#include "reference/ConvolutionCrossover.h"
#include "reference/ReferenceBandSaturator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using namespace trivelle::test;

namespace
{
/** A memoryless bend applied identically to both oversampled signals, so that downsampling is checked on
    something other than what upsampling produced. */
void bend (float* x, int n)
{
    // The squared term makes the curve lopsided and the cubic term bends both ends: 0.5 becomes
    // 0.5 + 0.0625 - 0.0125 = 0.55, while -0.5 becomes -0.425. The work is done in place, and n
    // counts oversampled samples, so callers pass twice their block length.
    for (int i = 0; i < n; ++i)
        x[i] = x[i] + 0.25f * x[i] * x[i] - 0.1f * x[i] * x[i] * x[i];
}
} // namespace

// Two copies of one signal travel side by side, one through the framework's oversampler and one
// through the fast one. They are compared after going up and again after coming down, so a failure
// shows which half went wrong.
TEST (HalfBandOversampler, MatchesTheFrameworkStageSampleForSample)
{
    constexpr int numChannels = 2, maximumBlock = 512, length = 5000;
    const auto input = makeTestSignal (numChannels, length, 48000.0, 0.8f);

    forEachSimdTarget (
        [&]
        {
            for (const auto& pattern : blockPatterns())
            {
                SCOPED_TRACE (std::string ("blocks of ") + pattern.name);
                // Both engines are built anew for each pattern. Filter history left over from the
                // previous pattern would otherwise leak into the first samples of the next.
                auto frameworkStage = ReferenceBandSaturator::makeOversampler (numChannels, maximumBlock);
                auto& framework = *frameworkStage;
                HalfBandOversampler fast;
                // The sample rate is given as 0.0, so nothing checked here may come to depend on
                // it.
                fast.prepare ({0.0, maximumBlock, numChannels});
                // With unequal latencies every later comparison would be between shifted signals,
                // hence an assertion. Inside a lambda it returns from the lambda alone, which
                // skips the remaining patterns for this instruction set.
                ASSERT_EQ (fast.getLatencyInSamples(), framework.getLatencyInSamples());

                juce::AudioBuffer<float> expected (input), actual (input);
                juce::AudioBuffer<float> up (numChannels, 2 * maximumBlock);
                // Mismatches are counted and checked once at the end, so that a broken engine
                // gives one failure with a number instead of thousands of lines.
                int upMismatches = 0;

                forEachBlock (
                    pattern, length,
                    [&] (int start, int n)
                    {
                        // The block is a view into expected, not a copy. That is why
                        // processSamplesDown further on can leave its result in the right place of
                        // the whole signal.
                        juce::dsp::AudioBlock<float> block (expected.getArrayOfWritePointers(), numChannels,
                                                            (size_t)start, (size_t)n);
                        // The returned block points into the framework's own oversampled storage.
                        // It has to be bent right there, because processSamplesDown reads the same
                        // storage.
                        auto frameworkUp = framework.processSamplesUp (block);
                        for (int c = 0; c < numChannels; ++c)
                        {
                            // The fast engine works on one channel at a time, and up is refilled
                            // from its start for every block. It needs room for 2 * n samples, at
                            // most 1024 here.
                            fast.upsample (c, actual.getReadPointer (c, start), up.getWritePointer (c), n);
                            const float* reference = frameworkUp.getChannelPointer ((size_t)c);
                            // This comparison has to come before the bend, while up still holds
                            // the plain output of upsampling. It is exact, so a difference in the
                            // last bit counts, and so does a NaN on either side.
                            for (int i = 0; i < 2 * n; ++i)
                                upMismatches += up.getSample (c, i) != reference[i];
                            bend (frameworkUp.getChannelPointer ((size_t)c), 2 * n);
                            bend (up.getWritePointer (c), 2 * n);
                            fast.downsample (c, up.getReadPointer (c), actual.getWritePointer (c, start), n);
                        }
                        // The framework brings all channels down in one call, so this waits until
                        // the loop has bent each of them.
                        framework.processSamplesDown (block);
                    });

                EXPECT_EQ (upMismatches, 0);
                EXPECT_EQ (countDifferentSamples (expected, actual), 0);
                // Two silent outputs would also agree bit for bit. Asking for a peak above 0.1
                // makes sure that a real signal was compared.
                EXPECT_GT (expected.getMagnitude (0, length), 0.1f);
            }
        });
}

namespace
{
/** Splits a whole signal with the fast crossover in blocks of the given pattern. */
void splitWithFirCrossover (const juce::AudioBuffer<float>& input, const CrossoverKernel& kernel,
                            const BlockPattern& pattern, juce::AudioBuffer<float>& low,
                            juce::AudioBuffer<float>& high)
{
    const int numChannels = input.getNumChannels(), length = input.getNumSamples();
    low.setSize (numChannels, length);
    // The high band starts as a copy of the input and is then overwritten block by block. The
    // crossover thus gets the same memory as input and as high output, and has to cope with that
    // overlap.
    high.makeCopyOf (input);
    FirCrossover crossover;
    crossover.prepare ({0.0, 512, numChannels});
    // The kernel is handed over after prepare and before the first block. Its peak tap goes along
    // with the taps; the sum test below relies on it as the delay in samples.
    crossover.setKernel (kernel.lowPass.data(), (int)kernel.lowPass.size(), kernel.peakTap);
    forEachBlock (pattern, length,
                  [&] (int start, int n)
                  {
                      // The pointer lists are rebuilt for each block because they point at sample
                      // start of each channel, not at its beginning.
                      std::vector<const float*> in;
                      std::vector<float*> lo, hi;
                      for (int c = 0; c < numChannels; ++c)
                      {
                          in.push_back (high.getReadPointer (c, start));
                          lo.push_back (low.getWritePointer (c, start));
                          hi.push_back (high.getWritePointer (c, start));
                      }
                      crossover.process (in.data(), lo.data(), hi.data(), numChannels, n);
                  });
}
} // namespace

TEST (FirCrossover, MatchesTheConvolutionEnginePairAtEveryRate)
{
    // Each band against the framework's convolution of its own kernel. The FFT engine rounds
    // differently, so the bands agree to float precision rather than bit for bit.
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        const auto kernel = CrossoverKernel::design (rate, TrivelleEngine::crossoverFrequency);

        // A tenth of a second, so the length grows with the rate: 4800 samples at 48 kHz and 19200
        // at 192 kHz.
        const int length = (int)(rate * 0.1);
        const auto input = makeTestSignal (2, length, rate);
        juce::AudioBuffer<float> referenceLow (input), referenceHigh (input);
        const juce::dsp::ProcessSpec spec{rate, 512, 2};
        ConvolutionCrossover reference;
        // Keep the order of prepare, load, prepare. The framework's convolution may take in a new
        // impulse response in the background, and preparing again after the load has it in place
        // before the first block is processed.
        reference.prepare (spec);
        reference.loadKernel (kernel, 2, rate);
        reference.prepare (spec);
        forEachBlock (blockPatterns()[3], length,
                      [&] (int start, int n)
                      {
                          // These buffers refer to the samples of referenceLow and referenceHigh
                          // without copying them. Both start as the input, and each is replaced in
                          // place by its own band.
                          juce::AudioBuffer<float> l (referenceLow.getArrayOfWritePointers(), 2, start, n);
                          juce::AudioBuffer<float> h (referenceHigh.getArrayOfWritePointers(), 2, start, n);
                          reference.process (l, h);
                      });

        // The reference is computed once per rate, outside this loop, and each instruction set is
        // measured against that same result.
        forEachSimdTarget (
            [&]
            {
                juce::AudioBuffer<float> low, high;
                splitWithFirCrossover (input, kernel, blockPatterns()[3], low, high);
                // As an amplitude ratio, -120 dB is one part in a million, loose enough for the
                // rounding of two different algorithms but far too tight for a wrong tap or a
                // shift by one sample.
                EXPECT_LT (differenceDb (referenceLow, low), -120.0);
                EXPECT_LT (differenceDb (referenceHigh, high), -120.0);
            });
    }
}

TEST (FirCrossover, OutputDoesNotDependOnTheBlockSizeAndBandsSumToTheDelayedInput)
{
    const auto kernel = CrossoverKernel::design (48000.0, TrivelleEngine::crossoverFrequency);
    const int centre = kernel.peakTap;
    const auto input = makeTestSignal (2, 6000, 48000.0);

    forEachSimdTarget (
        [&]
        {
            juce::AudioBuffer<float> firstLow, firstHigh;
            // One run serves as the yardstick for the others. The loop below covers its pattern as
            // well, which also shows that a second, freshly built crossover repeats the first
            // one's output.
            splitWithFirCrossover (input, kernel, blockPatterns()[3], firstLow, firstHigh);

            for (const auto& pattern : blockPatterns())
            {
                SCOPED_TRACE (std::string ("blocks of ") + pattern.name);
                juce::AudioBuffer<float> low, high;
                splitWithFirCrossover (input, kernel, pattern, low, high);
                EXPECT_EQ (countDifferentSamples (firstLow, low), 0);
                EXPECT_EQ (countDifferentSamples (firstHigh, high), 0);
            }

            // high = delayed input - low, so the sum gives the input back, centre samples late.
            double worst = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                {
                    // The crossover starts with an empty history, so the first centre samples of
                    // the sum should be zero. At i = centre the expected value is input sample 0.
                    const float delayed = i >= centre ? input.getSample (c, i - centre) : 0.0f;
                    // Checking the first pair of bands is enough, since the loop above has found
                    // the other patterns' bands identical to it. The largest error over both
                    // channels is kept.
                    worst = std::max (worst, (double)std::abs (firstLow.getSample (c, i) +
                                                               firstHigh.getSample (c, i) - delayed));
                }
            // Subtracting and adding back in float rounds, so the sum is close to the input but
            // need not equal it bit for bit.
            EXPECT_LT (worst, 1.0e-6);
        });
}

namespace
{
/** The cascade, cut into blocks as a host might, against a chain of the framework's filters in the same
    arithmetic run in blocks of the cascade's snap interval (the framework snaps its states at every
    block end), bit for bit: the cascade's snapping does not depend on where its blocks end. */
template <typename Value> void checkCascadeAgainstFrameworkFilters()
{
    using Coefficients = juce::dsp::IIR::Coefficients<Value>;
    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<Value>, Coefficients>;
    constexpr double rate = 48000.0;

    struct Case
    {
        const char* name;
        std::vector<typename Coefficients::Ptr> sections;
    };
    // The cases have one, three and two sections, and the last mixes a first-order with a
    // second-order one. The framework stores three coefficients for a first-order filter and five
    // for a second-order one, so both lengths reach setSection.
    const std::vector<Case> cases{
        {"emphasis", {Coefficients::makePeakFilter (rate, 125.0f, 0.71f, 2.0f)}},
        {"de-emphasis, high-pass, low-pass",
         {Coefficients::makePeakFilter (rate, 1650.0f, 0.71f, 0.5f),
          Coefficients::makeHighPass (rate, 14.7f, 0.707f),
          Coefficients::makeLowPass (rate, 17800.0f, 0.707f)}},
        {"first-order high-pass and shelf",
         {Coefficients::makeFirstOrderHighPass (rate, 60.0f),
          Coefficients::makeHighShelf (rate, 1500.0f, 0.707f, 1.585f)}},
    };

    for (const auto& testCase : cases)
        for (const int numChannels : {1, 2, 3})
            for (const auto& pattern : blockPatterns())
            {
                SCOPED_TRACE (std::string (testCase.name) + ", " + std::to_string (numChannels) +
                              " channels, blocks of " + pattern.name);
                // A burst, then silence, so the tails reach the range where states are snapped to zero.
                auto input = makeTestSignal (numChannels, 30000, rate);
                // The burst ends at sample 4000 and the other 26000 samples of the 30000 are zero,
                // leaving just the filters' own tails to compare.
                for (int c = 0; c < numChannels; ++c)
                    juce::FloatVectorOperations::clear (input.getWritePointer (c, 4000), 26000);

                std::vector<Filter> chain (testCase.sections.size());
                BiquadCascade<Value> cascade;
                cascade.prepare (numChannels, (int)testCase.sections.size());
                for (size_t s = 0; s < chain.size(); ++s)
                {
                    *chain[s].state = *testCase.sections[s];
                    // The duplicator runs one mono filter per channel, all sharing the
                    // coefficients assigned through state above. Assigning the values rather than
                    // the pointer keeps the coefficient objects in the case table separate from
                    // the chain.
                    chain[s].prepare ({rate, 512, (juce::uint32)numChannels});
                    // The coefficient count is passed along because it is what tells a first-order
                    // section from a second-order one.
                    cascade.setSection ((int)s, testCase.sections[s]->getRawCoefficients(),
                                        (int)testCase.sections[s]->coefficients.size());
                }

                // The framework's filters run on the block converted to Value; the result is rounded once.
                juce::AudioBuffer<Value> expectedInValue (numChannels, input.getNumSamples());
                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < input.getNumSamples(); ++i)
                        expectedInValue.setSample (c, i, input.getSample (c, i));
                juce::AudioBuffer<float> expected (numChannels, input.getNumSamples()), actual (input);
                // This covers both runs below. If one of them flushed denormals and the other did
                // not, the tails could differ for reasons that have nothing to do with the
                // filters.
                juce::ScopedNoDenormals noDenormals;
                forEachBlock ({"snap interval", {BiquadCascade<Value>::snapInterval}}, input.getNumSamples(),
                              [&] (int start, int n)
                              {
                                  juce::dsp::AudioBlock<Value> block (
                                      expectedInValue.getArrayOfWritePointers(), (size_t)numChannels,
                                      (size_t)start, (size_t)n);
                                  // Each filter replaces the block with its output, which the next
                                  // one then reads, so the sections run in series and in the same
                                  // order as in the cascade.
                                  for (auto& filter : chain)
                                      filter.process (juce::dsp::ProcessContextReplacing<Value> (block));
                              });
                forEachBlock (pattern, input.getNumSamples(),
                              [&] (int start, int n)
                              {
                                  std::vector<float*> channels;
                                  for (int c = 0; c < numChannels; ++c)
                                      channels.push_back (actual.getWritePointer (c, start));
                                  cascade.process (channels.data(), numChannels, n);
                              });
                // Rounding to float happens here, after the last section. In the double case,
                // rounding between sections would give other last bits than the cascade's.
                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < input.getNumSamples(); ++i)
                        expected.setSample (c, i, (float)expectedInValue.getSample (c, i));
                EXPECT_EQ (countDifferentSamples (expected, actual), 0);
            }
}
} // namespace

TEST (BiquadCascade, EqualsAChainOfFrameworkFiltersExactly)
{
    {
        SCOPED_TRACE ("float");
        checkCascadeAgainstFrameworkFilters<float>();
    }
    {
        SCOPED_TRACE ("double");
        checkCascadeAgainstFrameworkFilters<double>();
    }
}

TEST (BiquadCascade, DecayTimeIsThatOfTheSlowestPole)
{
    // Sections as (a1, a2); the slowest pole's radius r falls by -20 log10 r dB per sample.
    struct Case
    {
        const char* name;
        std::vector<std::array<double, 2>> sections;
        int samplesFor120Db;
    };
    // The poles are the roots of z² + a1 z + a2, and the count is rounded up. A pole at 0.5 needs
    // 120 / 6.02 = 19.93, so 20 samples; one at 0.9 needs 120 / 0.915 = 131.1, so 132. For a
    // complex pair the radius is the square root of a2. On the unit circle nothing decays, and the
    // largest int stands for that.
    const Case cases[] = {
        {"pass-through", {{0.0, 0.0}}, 0},
        {"real pole 0.5", {{-0.5, 0.0}}, 20},                // 6.02 dB per sample
        {"real poles 0.5 and 0.9", {{-1.4, 0.45}}, 132},     // the 0.9 decides
        {"complex pair of radius 0.9", {{-1.2, 0.81}}, 132}, // 0.915 dB per sample
        {"slowest of three sections", {{-0.5, 0.0}, {-1.2, 0.81}, {0.0, 0.25}}, 132},
        {"negative real pole -0.9", {{0.9, 0.0}}, 132},
        {"on the unit circle", {{-0.5, 0.0}, {0.0, 1.0}}, std::numeric_limits<int>::max()},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        BiquadCascade<double> cascade;
        cascade.prepare (1, (int)testCase.sections.size());
        for (size_t s = 0; s < testCase.sections.size(); ++s)
        {
            // The order is b0, b1, b2, a1, a2. The numerator is a plain 1, so the poles alone
            // shape the response.
            const double raw[] = {1.0, 0.0, 0.0, testCase.sections[s][0], testCase.sections[s][1]};
            cascade.setSection ((int)s, raw, 5);
        }
        EXPECT_EQ (cascade.getDecaySamples (120.0), testCase.samplesFor120Db);
    }
}

TEST (SampleDelay, DelaysByExactlyTheSetNumberOfSamples)
{
    const auto input = makeTestSignal (2, 5000, 48000.0);
    // The delays run from 0, where the signal must pass unchanged, to 1024, the most that prepare
    // allows below. Blocks of 1200 and 1500 samples are longer than even that longest delay.
    for (const int delay : {0, 1, 162, 1024})
        for (const auto& pattern :
             {BlockPattern{"1", {1}}, BlockPattern{"7", {7}}, BlockPattern{"512", {512}},
              BlockPattern{"1500", {1500}}, BlockPattern{"varying", {3, 1200, 1, 700}}})
        {
            SCOPED_TRACE ("delay " + std::to_string (delay) + ", blocks of " + pattern.name);
            SampleDelay line;
            line.prepare (2, 1024);
            line.setDelay (delay);
            juce::AudioBuffer<float> output (input);
            // The line works in place: output starts as the input and each block is overwritten
            // with its delayed version, so samples have to be saved before they are replaced.
            forEachBlock (pattern, input.getNumSamples(),
                          [&] (int start, int n)
                          {
                              float* channels[] = {output.getWritePointer (0, start),
                                                   output.getWritePointer (1, start)};
                              line.process (channels, 2, n);
                          });

            int wrong = 0;
            // Until delay samples have gone by, the line gives out the zeros it was prepared with.
            // With a delay of 162, output sample 162 is input sample 0.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    wrong += output.getSample (c, i) != (i >= delay ? input.getSample (c, i - delay) : 0.0f);
            EXPECT_EQ (wrong, 0);
        }
}

TEST (FastEngines, BlocksLongerThanPreparedGoThroughInPiecesWithTheSameResult)
{
    // A caller's mistake, but one that must neither write past the engines' buffers nor change the sound:
    // prepared for 64 samples, handed 1000 at a time, the output equals that of 64-sample blocks.
    constexpr int prepared = 64, longBlock = 1000, length = 3000;
    const auto input = makeTestSignal (2, length, 48000.0, 0.8f);
    const BlockPattern preparedBlocks{"64", {prepared}}, longBlocks{"1000", {longBlock}};

    forEachSimdTarget (
        [&]
        {
            // Each call builds its own oversampler, so both runs start from the same empty state
            // and differ in block length alone.
            const auto upAndDown = [&] (const BlockPattern& pattern)
            {
                HalfBandOversampler oversampler;
                oversampler.prepare ({0.0, prepared, 2});
                // The engine is prepared for 64 samples, but the caller's buffer must still hold a
                // whole long block after upsampling, which is 2000 samples.
                juce::AudioBuffer<float> output (2, length), up (2, 2 * longBlock);
                forEachBlock (pattern, length,
                              [&] (int start, int n)
                              {
                                  for (int c = 0; c < 2; ++c)
                                  {
                                      oversampler.upsample (c, input.getReadPointer (c, start),
                                                            up.getWritePointer (c), n);
                                      bend (up.getWritePointer (c), 2 * n);
                                      oversampler.downsample (c, up.getReadPointer (c),
                                                              output.getWritePointer (c, start), n);
                                  }
                              });
                return output;
            };
            // 1000 is not a multiple of 64 (15 x 64 = 960, with 40 left over), so block ends fall
            // in different places in the two runs. Equality therefore also needs state to carry
            // over correctly from short pieces.
            EXPECT_EQ (countDifferentSamples (upAndDown (preparedBlocks), upAndDown (longBlocks)), 0);

            const auto split = [&] (const BlockPattern& pattern)
            {
                const auto kernel = CrossoverKernel::design (48000.0, TrivelleEngine::crossoverFrequency);
                FirCrossover crossover;
                crossover.prepare ({0.0, prepared, 2});
                crossover.setKernel (kernel.lowPass.data(), (int)kernel.lowPass.size(), kernel.peakTap);
                juce::AudioBuffer<float> low (2, length), high (input);
                forEachBlock (
                    pattern, length,
                    [&] (int start, int n)
                    {
                        // in and hi point at the same samples, as in splitWithFirCrossover. When a
                        // long block is cut into pieces, writing the high band of one piece must
                        // not disturb input that a later piece has yet to read.
                        const float* in[] = {high.getReadPointer (0, start), high.getReadPointer (1, start)};
                        float* lo[] = {low.getWritePointer (0, start), low.getWritePointer (1, start)};
                        float* hi[] = {high.getWritePointer (0, start), high.getWritePointer (1, start)};
                        crossover.process (in, lo, hi, 2, n);
                    });
                return std::make_pair (low, high);
            };
            const auto [expectedLow, expectedHigh] = split (preparedBlocks);
            const auto [low, high] = split (longBlocks);
            EXPECT_EQ (countDifferentSamples (expectedLow, low), 0);
            EXPECT_EQ (countDifferentSamples (expectedHigh, high), 0);
        });
}
