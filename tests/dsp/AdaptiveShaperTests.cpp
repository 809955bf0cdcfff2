// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/AdaptiveShaper.h"
#include "dsp/BandSaturator.h"
#include "dsp/EngineTestSupport.h"
#include "reference/ReferenceBandSaturator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace trivelle::test;

namespace
{
// The detector's coefficients for a band at 48 kHz running at twice the rate, as the band computes them.
constexpr double shaperRate = 96000.0;
const float attackCoefficient = (float)(1.0 - std::exp (-1.0 / (0.01 * shaperRate)));
const float smoothingCoefficient = (float)(1.0 - std::exp (-1.0 / (0.05 * shaperRate)));
const float releasePerSample = -20.0f * std::log10 (1.0f - 650.0f / 48000.0f) / 2.0f;
const float holdDecayPerSample = 0.4f / (float)shaperRate;

double padeTanh (double x)
{
    const double x2 = x * x;
    return x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2))) /
           (135135.0 + x2 * (62370.0 + x2 * (3150.0 + 28.0 * x2)));
}

double padeSin (double x)
{
    const double x2 = x * x;
    return -x * (-11511339840.0 + x2 * (1640635920.0 + x2 * (-52785432.0 + x2 * 479249.0))) /
           (11511339840.0 + x2 * (277920720.0 + x2 * (3177720.0 + x2 * 18361.0)));
}

/** The shaper written out plainly in double, sample by sample, from its definition. */
std::vector<double> shapeInDouble (const std::vector<float>& input, double tanhDb, double sineDb,
                                   double evenWeight)
{
    double envelope = -200.0, hold = -25.0, control = -25.0;
    std::vector<double> output;
    for (const float sample : input)
    {
        const double x = sample;
        const double level = 20.0 * std::log10 (std::max (std::abs (x), 1.0e-21));
        envelope = level >= envelope ? envelope * (1.0 - attackCoefficient) + level * attackCoefficient
                                     : envelope - releasePerSample;
        envelope = std::max (envelope, -200.0);
        if (envelope >= hold)
        {
            control += envelope - hold;
            hold = envelope;
        }
        else
        {
            hold -= holdDecayPerSample;
        }
        hold = std::max (hold, -60.0);
        control = hold > control ? control + smoothingCoefficient * (hold - control) : hold;

        const double g1 = std::pow (10.0, (tanhDb - control) / 20.0);
        const double g2 = std::pow (10.0, (sineDb - control) / 20.0);
        // Each approximation only where it follows its curve: tanh within +-5, the sine up to its peak.
        const double y =
            (padeTanh (std::clamp (g1 * x, -5.0, 5.0)) / std::max (g1, 1.0e-6) + evenWeight * x * x) * g2;
        output.push_back (padeSin (std::clamp (y, -M_PI / 2.0, M_PI / 2.0)) / std::max (g2, 1.0e-6));
    }
    return output;
}

/** Quiet, then a loud stretch, then a quieter one: attack, held peak and release all take part. The
    length leaves a partial vector at the end on every instruction set (4, 8 and 16 lanes). */
std::vector<float> fixtureSignal()
{
    std::vector<float> x;
    for (int i = 0; i < 487; ++i)
    {
        const double amplitude = i < 120 ? 0.01 : i < 300 ? 0.8 : 0.05;
        x.push_back ((float)(amplitude * std::sin (0.07 * i + 0.3) + 0.1 * amplitude * std::sin (0.31 * i)));
    }
    return x;
}

AdaptiveShaper makeShaper (int numChannels, float tanhDb, float sineDb, float evenWeight)
{
    AdaptiveShaper shaper;
    shaper.prepare ({0.0, 1024, numChannels});
    shaper.getDetector().setCoefficients (
        {attackCoefficient, releasePerSample, holdDecayPerSample, smoothingCoefficient});
    shaper.setCurve (tanhDb, sineDb, evenWeight);
    return shaper;
}
} // namespace

TEST (AdaptiveShaper, FollowsTheShaperFormulaEvaluatedInDouble)
{
    struct Curve
    {
        float tanhDb, sineDb, evenWeight;
    };
    const auto input = fixtureSignal();

    forEachSimdTarget (
        [&]
        {
            for (const auto curve : {Curve{-13.0f, -14.0f, 0.033497f}, Curve{-16.0f, -17.0f, 0.023714f},
                                     Curve{0.0f, 6.0f, 0.5f}})
            {
                SCOPED_TRACE (curve.tanhDb);
                const auto expected = shapeInDouble (input, curve.tanhDb, curve.sineDb, curve.evenWeight);
                auto shaper = makeShaper (1, curve.tanhDb, curve.sineDb, curve.evenWeight);
                auto samples = input;
                float* channels[] = {samples.data()};
                shaper.process (channels, 1, (int)samples.size());

                double worst = 0.0;
                for (size_t i = 0; i < samples.size(); ++i)
                    worst = std::max (worst, std::abs (samples[i] - expected[i]) /
                                                 std::max (1.0, std::abs (expected[i])));
                EXPECT_LT (worst, 1.0e-5);
                // The curve does something: the output is not the input.
                EXPECT_GT (std::abs (expected[200] - input[200]), 1.0e-3);
            }
        });
}

TEST (AdaptiveShaper, ChannelsAreShapedIndependently)
{
    const auto left = fixtureSignal();
    std::vector<float> right;
    for (size_t i = 0; i < left.size(); ++i)
        right.push_back (0.3f * left[left.size() - 1 - i]);

    forEachSimdTarget (
        [&]
        {
            for (const int numChannels : {2, 3})
            {
                std::vector<std::vector<float>> together (3);
                together[0] = left;
                together[1] = right;
                together[2] = left;
                float* channels[] = {together[0].data(), together[1].data(), together[2].data()};
                auto shaper = makeShaper (numChannels, -13.0f, -14.0f, 0.033497f);
                shaper.process (channels, numChannels, (int)left.size());

                for (int c = 0; c < numChannels; ++c)
                {
                    auto alone = c == 1 ? right : left;
                    float* one[] = {alone.data()};
                    auto single = makeShaper (1, -13.0f, -14.0f, 0.033497f);
                    single.process (one, 1, (int)alone.size());
                    EXPECT_EQ (alone, together[(size_t)c]) << "channel " << c << " of " << numChannels;
                }
            }
        });
}

namespace
{
/** The control level after a loud second and a quiet one, and the held peak's fall over the last quarter
    in dB per second, for a band of type Band fed in blocks of blockSize. */
template <typename Band> std::pair<double, double> detectorAfterLoudThenQuiet (double rate, int blockSize)
{
    const int length = (int)(2.0 * rate);
    Band band;
    band.prepare ({rate, 4096, 1});
    band.applySettings (lowBandSettings);
    band.setOversampling (rate < 120000.0);

    juce::AudioBuffer<float> block (1, blockSize);
    double holdAtMark = 0.0;
    int mark = 0;
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        block.setSize (1, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const int k = start + i;
            const double amplitude = k < length / 2 ? 0.5 : 0.02;
            block.setSample (0, i, (float)(amplitude * std::sin (2.0 * M_PI * 220.0 * k / rate)));
        }
        band.process (block);
        if (start < length * 3 / 4 && start + n >= length * 3 / 4)
        {
            holdAtMark = band.getPeakHoldDb (0);
            mark = start + n;
        }
    }
    return {band.getControlLevelDb (0), (holdAtMark - band.getPeakHoldDb (0)) * rate / (length - mark)};
}

template <typename Band> void checkDetectorDoesNotDependOnTheBlockSize()
{
    for (const double rate : {48000.0, 384000.0})
    {
        SCOPED_TRACE (std::to_string ((int)rate));
        std::vector<std::pair<double, double>> results;
        for (const int blockSize : {1, 7, 64, 4096})
            results.push_back (detectorAfterLoudThenQuiet<Band> (rate, blockSize));

        for (size_t k = 1; k < results.size(); ++k)
            EXPECT_NEAR (results[k].first, results[0].first, 1.0e-6) << "block size index " << k;
        // The held peak falls at 0.4 dB per second whatever the block size.
        for (const auto& result : results)
            EXPECT_NEAR (result.second, 0.4, 0.001);
    }
}
} // namespace

TEST (BandSaturator, DetectorDoesNotDependOnTheBlockSize)
{
    // A loud second, then a quiet one: the control level ends on the slow fall of the held peak, where
    // rounding the state to float between blocks used to bend (or, at high rates and tiny blocks, stop)
    // the fall. The reference band keeps the same promise.
    checkDetectorDoesNotDependOnTheBlockSize<BandSaturator>();
    checkDetectorDoesNotDependOnTheBlockSize<ReferenceBandSaturator>();
}
