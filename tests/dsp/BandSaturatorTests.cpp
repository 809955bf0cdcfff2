// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/BandSaturator.h"
#include "dsp/EngineTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <limits>
#include <thread>
#include <vector>

namespace
{

/** The order the engine uses: prepare, voicing, oversampling below 120 kHz. */
void configure (BandSaturator& band, const BandSettings& s, int channels, int blockSize, double rate)
{
    band.prepare ({rate, blockSize, channels});
    band.applySettings (s);
    band.setOversampling (rate < 120000.0);
}

/** Runs a generator through the band block by block; returns the output of the last `keepSeconds`. */
template <typename Generator>
std::vector<float> run (BandSaturator& band, int channels, int blockSize, double rate, double seconds,
                        double keepSeconds, Generator&& generator)
{
    const auto total = (long long)std::llround (seconds * rate);
    const auto keepFrom = total - (long long)std::llround (keepSeconds * rate);
    std::vector<float> kept;
    juce::AudioBuffer<float> buffer (channels, blockSize);

    for (long long done = 0; done < total; done += blockSize)
    {
        const auto n = (int)std::min<long long> (blockSize, total - done);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, generator (c, done + i));
        band.process (buffer);
        for (int i = 0; i < n; ++i)
            if (done + i >= keepFrom)
                kept.push_back (buffer.getSample (0, i));
    }
    return kept;
}

double magnitude (const BandSaturator::Biquad& biquad, double frequency, double rate)
{
    return juce::dsp::IIR::Coefficients<double> (biquad).getMagnitudeForFrequency (frequency, rate);
}

/** True if both poles of a biquad lie inside the unit circle. */
bool isStable (const BandSaturator::Biquad& biquad)
{
    const std::complex<double> a1 (biquad[4] / biquad[3]), a2 (biquad[5] / biquad[3]);
    const auto root = std::sqrt (a1 * a1 - 4.0 * a2);
    return std::abs ((-a1 + root) / 2.0) < 1.0 && std::abs ((-a1 - root) / 2.0) < 1.0;
}
} // namespace

TEST (BandSaturator, MakeupGainAndTrim)
{
    struct Case
    {
        float tanhDb, sineDb;
        double expected;
    };
    for (auto [t, s, expected] : {
             Case{-13.0f, -14.0f, 0.96194},
             Case{-16.0f, -17.0f, 0.51627},
             Case{0.0f, 0.0f, 0.5 * std::pow (1.6, 4.5) + 1.9 * std::pow (1.2, 4.5)},
             Case{-40.0f, -30.0f, 0.5 * std::pow (4.0e-6, 4.5) + 1.9 * std::pow (4.0e-6, 4.5)},
             Case{-80.0f, -90.0f, 0.5 * std::pow (4.0e-6, 4.5) + 1.9 * std::pow (4.0e-6, 4.5)},
         })
        EXPECT_NEAR (BandSaturator::makeupGainDb (t, s), expected, 1.0e-4 + 1.0e-6 * expected)
            << t << " " << s;

    for (auto [settings, expected] :
         {std::pair{lowBandSettings, 0.96194f}, std::pair{highBandSettings, 0.51627f}})
    {
        BandSaturator band;
        configure (band, settings, 2, 512, 48000.0);
        EXPECT_NEAR (band.getTrimDb(), expected, 1.0e-4f);
    }
}

TEST (BandSaturator, OversamplingAddsTheHalfBandPairsLatency)
{
    // 49 base-rate samples: the framework's equiripple half-band pair as juce::dsp::Oversampling reports
    // it for this design, at every rate.
    for (const auto rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        BandSaturator band;
        configure (band, lowBandSettings, 2, 512, rate);
        EXPECT_EQ (band.isOversampling(), rate < 120000.0) << rate;
        EXPECT_EQ (band.getLatencyInSamples(), rate < 120000.0 ? 49.0f : 0.0f) << rate;

        // Whatever the rate, a signal comes through finite and of a sensible size.
        const auto out = run (band, 2, 512, rate, 0.2, 0.1,
                              [&] (int, long long i) {
                                  return 0.3f * (float)std::sin (juce::MathConstants<double>::twoPi * 200.0 *
                                                                 (double)i / rate);
                              });
        float peak = 0.0f;
        for (auto v : out)
        {
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_GT (peak, 0.05f) << rate;
        EXPECT_LT (peak, 1.0f) << rate;
    }
}

TEST (BandSaturator, SilenceGivesExactSilenceAndTheDetectorSettlesAtItsFloors)
{
    BandSaturator band;
    configure (band, lowBandSettings, 2, 512, 48000.0);

    // The held peak starts at -25 dB and falls 0.4 dB/s to its -60 dB floor: 87.5 s.
    juce::AudioBuffer<float> buffer (2, 512);
    for (int k = 0; k < 90 * 48000 / 512; ++k)
    {
        buffer.clear();
        band.process (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "block " << k;
    }

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (band.getEnvelopeDb (c), -200.0f);
        EXPECT_EQ (band.getPeakHoldDb (c), -60.0f);
        EXPECT_EQ (band.getControlLevelDb (c), -60.0f);
    }
}

TEST (BandSaturator, HeldPeakKeepsTheDriveLowAfterALoudPassage)
{
    BandSaturator band;
    configure (band, lowBandSettings, 1, 512, 48000.0);
    auto sine = [] (float amplitude)
    {
        return [amplitude] (int, long long i) {
            return amplitude *
                   (float)std::sin (juce::MathConstants<double>::twoPi * 200.0 * (double)i / 48000.0);
        };
    };

    run (band, 1, 512, 48000.0, 1.0, 0.0, sine (0.5f));
    const auto loudControl = band.getControlLevelDb (0);
    ASSERT_GT (loudControl, -30.0f);

    // 40 dB quieter for two seconds: the control level falls 0.4 dB/s, not with the signal.
    run (band, 1, 512, 48000.0, 2.0, 0.0, sine (0.005f));
    EXPECT_NEAR (band.getControlLevelDb (0), loudControl - 0.8f, 0.02f);
    EXPECT_NEAR (band.getPeakHoldDb (0), band.getControlLevelDb (0), 1.0e-3f);
}

TEST (BandSaturator, DriveIsIndependentOfTheInputLevelOnceSettled)
{
    // Scaling a steady signal by +-12 dB must scale the output by the same factor. With the square term
    // switched off (its weight 10^(-200/20)) that holds to float rounding; with the real settings the
    // square term, which grows with the level, leaves a difference of a few percent. A detector stuck at
    // one control level would move the tanh drive by 24 dB between the quiet and the loud run (g1 x from
    // about 0.06 to 4 at the peaks), i.e. from nearly linear to hard clipping: differences of tens of
    // percent. The runs are long because the held peak starts at -25 dB and falls only 0.4 dB/s to the
    // level of the quiet run.
    struct Case
    {
        float evenOffsetDb;
        double tolerance;
    };
    for (auto [evenOffset, tolerance] : {Case{-200.0f, 3.0e-3}, Case{-6.5f, 0.03}})
    {
        auto settings = lowBandSettings;
        settings.evenOffsetDb = evenOffset;

        auto normalisedOutput = [&] (float amplitude, float& controlLevel)
        {
            BandSaturator band;
            configure (band, settings, 1, 512, 48000.0);
            auto out = run (
                band, 1, 512, 48000.0, 25.0, 0.1,
                [amplitude] (int, long long i)
                {
                    const auto t = (double)i / 48000.0;
                    return amplitude *
                           (float)(0.7 * std::sin (juce::MathConstants<double>::twoPi * 90.0 * t) +
                                   0.3 * std::sin (juce::MathConstants<double>::twoPi * 270.0 * t + 0.4));
                });
            for (auto& v : out)
                v /= amplitude;
            controlLevel = (float)band.getControlLevelDb (0);
            return out;
        };

        float referenceControl = 0.0f;
        const auto reference = normalisedOutput (0.25f, referenceControl);
        for (const auto amplitude : {1.0f, 0.0625f})
        {
            float control = 0.0f;
            const auto other = normalisedOutput (amplitude, control);

            // The whole detector shifts by the change of level.
            EXPECT_NEAR (control - referenceControl, 20.0f * std::log10 (amplitude / 0.25f), 0.01f);

            // Compared in shape: the band gain may have settled a few hundredths of a dB apart, since the
            // quiet run spent its first seconds at a lower drive.
            ASSERT_EQ (other.size(), reference.size());
            double cross = 0.0, otherEnergy = 0.0, energy = 0.0;
            for (size_t i = 0; i < reference.size(); ++i)
            {
                cross += (double)other[i] * reference[i];
                otherEnergy += (double)other[i] * other[i];
                energy += (double)reference[i] * reference[i];
            }
            ASSERT_GT (energy, 0.0);
            const auto scale = cross / otherEnergy;
            EXPECT_NEAR (scale, 1.0, 0.02);
            double difference = 0.0;
            for (size_t i = 0; i < reference.size(); ++i)
                difference += std::pow (scale * other[i] - reference[i], 2.0);
            EXPECT_LT (std::sqrt (difference / energy), tolerance)
                << "amplitude " << amplitude << ", even offset " << evenOffset;
        }
    }
}

TEST (BandSaturator, HighPassRemovesTheSquareTermsOffset)
{
    BandSaturator band;
    configure (band, lowBandSettings, 1, 512, 48000.0);
    // 4 s of a loud 100 Hz sine; the last second is a whole number of periods.
    const auto out = run (band, 1, 512, 48000.0, 4.0, 1.0,
                          [] (int, long long i) {
                              return 0.8f * (float)std::sin (juce::MathConstants<double>::twoPi * 100.0 *
                                                             (double)i / 48000.0);
                          });
    double sum = 0.0, squares = 0.0;
    for (auto v : out)
    {
        sum += v;
        squares += (double)v * v;
    }
    const auto mean = sum / (double)out.size();
    const auto rms = std::sqrt (squares / (double)out.size());
    // Before the high-pass the square term alone puts an offset of several percent of the RMS here
    // (evenWeight times the mean square of the emphasised signal, ~0.04).
    EXPECT_GT (rms, 0.1);
    EXPECT_LT (std::abs (mean), 1.0e-3 * rms);
}

TEST (BandSaturator, EmphasisPairCancelsAndIsIdentityAtZeroGain)
{
    // |H| of the high band's pre-emphasis (peak at 1650 Hz, Q 0.71) at 48 kHz, from the cookbook peaking
    // equaliser (A = 10^(gain / 40), alpha = sin(w0) / 2Q) evaluated in double precision outside this
    // project: +6 dB at the centre, 1.25 dB at 5 kHz, nearly flat far away.
    struct Point
    {
        double frequency, at6Db;
    };
    const Point points[] = {
        {20.0, 1.000216}, {300.0, 1.049023}, {1650.0, 1.995262}, {5000.0, 1.154564}, {20000.0, 1.001251}};

    for (const auto gainDb : {0.0f, 6.0f})
    {
        BandSaturator band;
        auto settings = highBandSettings;
        settings.emphasisGainDb = gainDb;
        configure (band, settings, 2, 512, 48000.0);

        const auto& pre = band.getFilters().preEmphasis;
        const auto& de = band.getFilters().deEmphasis;
        for (const auto& point : points)
        {
            SCOPED_TRACE (point.frequency);
            EXPECT_NEAR (magnitude (pre, point.frequency, 48000.0), gainDb == 0.0f ? 1.0 : point.at6Db,
                         1.0e-5);
            EXPECT_NEAR (magnitude (pre, point.frequency, 48000.0) * magnitude (de, point.frequency, 48000.0),
                         1.0, 1.0e-5);
        }

        if (gainDb == 0.0f)
        {
            // b == a: the filter passes the signal through.
            EXPECT_EQ (pre[0], pre[3]);
            EXPECT_EQ (pre[1], pre[4]);
            EXPECT_EQ (pre[2], pre[5]);
            EXPECT_EQ (pre, de);
        }
    }
}

TEST (BandSaturator, FiltersAreDesignedBelowNyquistWhateverFrequencyIsAsked)
{
    struct Case
    {
        double rate;
        float lowPass, designed;
    };
    for (auto [rate, lowPass, designed] :
         {Case{22050.0, 20000.0f, 0.49f * 22050.0f}, Case{32000.0, 20000.0f, 0.49f * 32000.0f},
          Case{44100.0, 20000.0f, 20000.0f}, Case{48000.0, 17800.0f, 17800.0f}})
    {
        BandSaturator band;
        auto settings = highBandSettings;
        settings.lowPassFrequency = lowPass;
        configure (band, settings, 2, 256, rate);

        EXPECT_EQ (band.getLowPassFrequency(), lowPass);
        const auto& lp = band.getFilters().lowPass;
        EXPECT_TRUE (isStable (lp)) << rate;
        for (const auto coefficient : lp)
            EXPECT_TRUE (std::isfinite (coefficient));
        // Q 0.707: -3 dB at the designed corner, unity in the pass band.
        EXPECT_NEAR (magnitude (lp, designed, rate), 0.707, 2.0e-3) << rate;
        EXPECT_NEAR (magnitude (lp, 1000.0, rate), 1.0, 1.0e-2) << rate;

        juce::Random random (11);
        const auto out = run (band, 2, 256, rate, 1.0, 1.0,
                              [&] (int, long long) { return 0.25f * (random.nextFloat() * 2.0f - 1.0f); });
        float peak = 0.0f;
        for (auto v : out)
        {
            ASSERT_TRUE (std::isfinite (v)) << rate;
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_GT (peak, 0.01f) << rate;
        EXPECT_LT (peak, 2.0f) << rate;
    }
}

TEST (BandSaturator, LowPassChangeFromAnotherThreadIsDesignedAtTheNextBlock)
{
    BandSaturator band;
    configure (band, highBandSettings, 2, 512, 48000.0);
    EXPECT_FALSE (band.areFiltersDirty());
    EXPECT_NEAR (magnitude (band.getFilters().lowPass, 17800.0, 48000.0), 0.707, 2.0e-3);

    std::thread ([&] { band.setLowPassFrequency (12000.0f); }).join();
    EXPECT_TRUE (band.areFiltersDirty());
    // Not before the next block.
    EXPECT_NEAR (magnitude (band.getFilters().lowPass, 17800.0, 48000.0), 0.707, 2.0e-3);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    {
        // The redesign happens on the audio thread, so it must not allocate either.
        trivelle::test::AllocationCounter counter;
        band.process (buffer);
        EXPECT_EQ (counter.allocations(), 0u);
    }
    EXPECT_FALSE (band.areFiltersDirty());
    EXPECT_NEAR (magnitude (band.getFilters().lowPass, 12000.0, 48000.0), 0.707, 2.0e-3);
}

TEST (BandSaturator, ProcessAllocatesNothing)
{
    for (const auto rate : {48000.0, 192000.0})
    {
        BandSaturator band;
        configure (band, lowBandSettings, 2, 512, rate);
        juce::AudioBuffer<float> full (2, 512), shorter (2, 100), single (2, 1);
        juce::Random random (5);
        for (auto* b : {&full, &shorter, &single})
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < b->getNumSamples(); ++i)
                    b->setSample (c, i, random.nextFloat() - 0.5f);

        trivelle::test::AllocationCounter counter;
        for (auto* b : {&full, &shorter, &single, &full})
            band.process (*b);
        EXPECT_EQ (counter.allocations(), 0u) << rate;
    }
}

TEST (BandSaturator, LeavesNoSubnormalsEvenIfTheCallerDoesNotFlushThem)
{
    // The caller here has not flushed denormals; the band must do it itself.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);

    BandSaturator band;
    configure (band, lowBandSettings, 2, 512, 48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random random (9);

    auto countSubnormals = [&]
    {
        int count = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                count += std::fpclassify (buffer.getSample (c, i)) == FP_SUBNORMAL ? 1 : 0;
        return count;
    };

    // A loud burst, then a long silence in which every tail decays.
    int subnormals = 0;
    for (int k = 0; k < 30 * 48000 / 512; ++k)
    {
        const auto burst = k < 48000 / 512;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, burst ? random.nextFloat() * 2.0f - 1.0f : 0.0f);
        band.process (buffer);
        subnormals += countSubnormals();
    }
    EXPECT_EQ (subnormals, 0);
    // The tails have died out completely rather than lingering in the subnormal range.
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);

    // Subnormal input (a 1 kHz sine of amplitude 1e-39), which every stage would otherwise pass on.
    for (int k = 0; k < 10; ++k)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i,
                                  1.0e-39f * (float)std::sin (juce::MathConstants<double>::twoPi * 1000.0 *
                                                              (k * 512 + i) / 48000.0));
        band.process (buffer);
        subnormals += countSubnormals();
    }
    EXPECT_EQ (subnormals, 0);

    for (int c = 0; c < 2; ++c)
        for (const auto v : {band.getEnvelopeDb (c), band.getPeakHoldDb (c), band.getControlLevelDb (c),
                             (double)band.getLevelMatcher().getGainDb (c)})
            EXPECT_NE (std::fpclassify (v), FP_SUBNORMAL);
}

TEST (BandSaturator, RepreparingKeepsOnlyTheControlLevel)
{
    BandSaturator band;
    configure (band, lowBandSettings, 2, 512, 48000.0);
    run (band, 2, 512, 48000.0, 0.5, 0.0,
         [] (int, long long i) {
             return 0.5f * (float)std::sin (juce::MathConstants<double>::twoPi * 200.0 * (double)i / 48000.0);
         });
    const auto control = band.getControlLevelDb (0);
    ASSERT_GT (control, -20.0f);

    band.prepare ({48000.0, 512, 3});
    EXPECT_EQ (band.getControlLevelDb (0), control);
    EXPECT_EQ (band.getControlLevelDb (2), -25.0f);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ (band.getEnvelopeDb (c), -200.0f);
        EXPECT_EQ (band.getPeakHoldDb (c), -25.0f);
    }
}

TEST (BandSaturator, BlocksLongerThanPreparedAreProcessedInPiecesOfThePreparedSize)
{
    // The oversampler's and shaper's scratch holds the prepared block; a longer one must not run past it.
    auto makeInput = []
    {
        juce::AudioBuffer<float> input (2, 1300);
        juce::Random random (4);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        return input;
    };

    BandSaturator whole, pieces;
    configure (whole, lowBandSettings, 2, 512, 48000.0);
    configure (pieces, lowBandSettings, 2, 512, 48000.0);
    auto once = makeInput(), inPieces = makeInput();
    whole.process (once);
    for (int start = 0; start < inPieces.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> piece (inPieces.getArrayOfWritePointers(), 2, start,
                                        std::min (512, inPieces.getNumSamples() - start));
        pieces.process (piece);
    }

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < once.getNumSamples(); ++i)
            ASSERT_EQ (once.getSample (c, i), inPieces.getSample (c, i)) << c << ", " << i;
}

TEST (BandSaturator, PairGivesEachBandExactlyWhatItGivesAlone)
{
    // The pair runs the two bands' filters and detectors as four lanes; a lane taken from the wrong band
    // or channel, a mono channel shaped twice, or a state written back to the wrong place shows here.
    // Blocks up to 512 against a band prepared for 256, so pieces are cut too; the high band's low-pass
    // moves halfway, as the high cut does.
    struct Case
    {
        const char* name;
        int channels;
        double rate;
    };
    const Case cases[] = {{"stereo, oversampled", 2, 48000.0},
                          {"mono, oversampled", 1, 44100.0},
                          {"stereo at the base rate", 2, 192000.0}};
    const auto& pattern = trivelle::test::blockPatterns().back();

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const int length = (int)(0.25 * test.rate);
        const auto input = trivelle::test::makeTestSignal (test.channels, length, test.rate, 0.8f);

        trivelle::test::forEachSimdTarget (
            [&]
            {
                BandSaturator lowAlone, highAlone, lowPaired, highPaired;
                for (auto* band : {&lowAlone, &lowPaired})
                    configure (*band, lowBandSettings, test.channels, 256, test.rate);
                for (auto* band : {&highAlone, &highPaired})
                    configure (*band, highBandSettings, test.channels, 256, test.rate);

                juce::AudioBuffer<float> lowA (input), highA (input), lowB (input), highB (input);
                trivelle::test::forEachBlock (
                    pattern, length,
                    [&] (int start, int n)
                    {
                        if (start <= length / 2 && length / 2 < start + n)
                            for (auto* band : {&highAlone, &highPaired})
                                band->setLowPassFrequency (11000.0f);
                        const auto piece = [&] (juce::AudioBuffer<float>& buffer) {
                            return juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), test.channels,
                                                             start, n);
                        };
                        auto a = piece (lowA), b = piece (highA), c = piece (lowB), d = piece (highB);
                        lowAlone.process (a);
                        highAlone.process (b);
                        BandSaturator::processPair (lowPaired, c, highPaired, d);
                    });

                EXPECT_EQ (trivelle::test::countDifferentSamples (lowA, lowB), 0);
                EXPECT_EQ (trivelle::test::countDifferentSamples (highA, highB), 0);
                for (int c = 0; c < test.channels; ++c)
                {
                    EXPECT_EQ (lowAlone.getControlLevelDb (c), lowPaired.getControlLevelDb (c));
                    EXPECT_EQ (highAlone.getControlLevelDb (c), highPaired.getControlLevelDb (c));
                    EXPECT_EQ (highAlone.getLevelMatcher().getGainDb (c),
                               highPaired.getLevelMatcher().getGainDb (c));
                }
            });
    }
}
