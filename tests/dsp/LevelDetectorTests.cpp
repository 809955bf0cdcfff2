// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/EngineTestSupport.h"
#include "dsp/LevelDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace trivelle::test;

namespace
{
/** Loud, quiet, silent long enough for the envelope to reach its floor, then a loud onset: every branch
    of the recurrence takes part. */
constexpr int onset = 7000;

juce::AudioBuffer<float> loudQuietSilenceOnset (int numChannels)
{
    auto signal = makeTestSignal (numChannels, onset + 2000, 48000.0, 0.8f);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const float gain = i < 1500 ? 1.0f : i < 3000 ? 0.06f : i < onset ? 0.0f : 0.6f;
            signal.setSample (c, i, gain * signal.getSample (c, i));
        }
    return signal;
}

/** Every channel's control levels, sample after sample, and the detector's state at the end. */
struct DetectorRun
{
    std::vector<std::vector<float>> controlLevels;
    std::vector<double> finalState;

    explicit DetectorRun (int numChannels)
        : controlLevels ((size_t)numChannels)
    {
    }

    void collect (const LevelDetector& detector, int numChannels, int numSamples)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const auto* levels = detector.getControlLevelsDb (c);
            controlLevels[(size_t)c].insert (controlLevels[(size_t)c].end(), levels, levels + numSamples);
        }
    }

    void finish (const LevelDetector& detector, int numChannels)
    {
        for (int c = 0; c < numChannels; ++c)
            finalState.insert (finalState.end(), {detector.getEnvelopeDb (c), detector.getPeakHoldDb (c),
                                                  detector.getControlLevelDb (c)});
    }
};

/** The first sample at which two runs' control levels differ in any channel, or -1. */
int firstDifference (const DetectorRun& a, const DetectorRun& b)
{
    for (size_t c = 0; c < a.controlLevels.size(); ++c)
    {
        const auto& x = a.controlLevels[c];
        const auto& y = b.controlLevels[c];
        const auto mismatch = std::mismatch (x.begin(), x.end(), y.begin(), y.end());
        if (mismatch.first != x.end() || mismatch.second != y.end())
            return (int)(mismatch.first - x.begin());
    }
    return -1;
}

LevelDetector makeDetector (const LevelDetector::Coefficients& coefficients, int numChannels, int blockSize)
{
    LevelDetector detector;
    detector.prepare ({0.0, blockSize, numChannels});
    detector.setCoefficients (coefficients);
    return detector;
}
} // namespace

TEST (LevelDetector, ControlLevelsAreTheSameBitsHoweverTheAudioIsCutAndWhetherPairedOrAlone)
{
    // The two detectors of a pair with different voicings, so each lane must take its own coefficients.
    const auto firstVoicing = LevelDetector::makeCoefficients (48000.0, 2);
    const auto secondVoicing = LevelDetector::makeCoefficients (44100.0, 1);

    // 1 and 2 channels run as four lanes when paired; 3 do not, and the third runs in a pair of its own.
    for (const int numChannels : {1, 2, 3})
    {
        SCOPED_TRACE (std::to_string (numChannels) + " channels");
        const auto input = loudQuietSilenceOnset (numChannels);
        const auto length = input.getNumSamples();
        const auto* const* channels = input.getArrayOfReadPointers();

        forEachSimdTarget (
            [&]
            {
                // Each detector alone, the whole signal in two blocks split where the silence ends.
                std::vector<DetectorRun> expected;
                for (const auto& voicing : {firstVoicing, secondVoicing})
                {
                    auto detector = makeDetector (voicing, numChannels, length);
                    expected.emplace_back (numChannels);
                    detector.process (channels, numChannels, 0, onset);
                    expected.back().collect (detector, numChannels, onset);
                    // The envelope has reached its floor: every branch of the recurrence has run.
                    EXPECT_EQ (detector.getEnvelopeDb (numChannels - 1), LevelDetector::envelopeFloorDb);
                    detector.process (channels, numChannels, onset, length - onset);
                    expected.back().collect (detector, numChannels, length - onset);
                    expected.back().finish (detector, numChannels);
                }

                for (const auto& pattern : blockPatterns())
                {
                    SCOPED_TRACE (std::string ("blocks ") + pattern.name);
                    auto aloneFirst = makeDetector (firstVoicing, numChannels, 512);
                    auto pairedFirst = makeDetector (firstVoicing, numChannels, 512);
                    auto pairedSecond = makeDetector (secondVoicing, numChannels, 512);
                    DetectorRun alone (numChannels), first (numChannels), second (numChannels);

                    forEachBlock (pattern, length,
                                  [&] (int start, int n)
                                  {
                                      aloneFirst.process (channels, numChannels, start, n);
                                      alone.collect (aloneFirst, numChannels, n);
                                      LevelDetector::processPair (pairedFirst, channels, pairedSecond,
                                                                  channels, numChannels, start, n);
                                      first.collect (pairedFirst, numChannels, n);
                                      second.collect (pairedSecond, numChannels, n);
                                  });
                    alone.finish (aloneFirst, numChannels);
                    first.finish (pairedFirst, numChannels);
                    second.finish (pairedSecond, numChannels);

                    const std::pair<const DetectorRun*, const DetectorRun*> comparisons[] = {
                        {&alone, &expected[0]}, {&first, &expected[0]}, {&second, &expected[1]}};
                    for (const auto& [run, reference] : comparisons)
                    {
                        EXPECT_EQ (firstDifference (*run, *reference), -1);
                        EXPECT_EQ (run->finalState, reference->finalState);
                    }
                }
            });
    }
}
