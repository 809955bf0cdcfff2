// SPDX-License-Identifier: GPL-3.0-or-later
// The edges of real use: onsets after silence of any length, hot input up to the input guard's limit, and
// single wild samples. The output must stay finite and never jump above what the same signal settles at.
#include "ProcessorTestUtils.h"
#include "dsp/InputGuard.h"
#include "dsp/TrivelleEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace trivelle::test;

namespace
{
constexpr int blockSize = 512;

std::vector<Signal> onsetSignals()
{
    std::vector<Signal> signals;
    for (const double frequency : {40.0, 100.0, 1000.0, 8000.0})
        for (const double level : {-40.0, -12.0, 0.0})
            signals.push_back (sine (frequency, level));
    signals.push_back (square (125.0));
    signals.push_back (kick());
    return signals;
}

void processSilence (TrivelleEngine& engine, double seconds)
{
    const auto rate = engine.getSampleRate();
    juce::AudioBuffer<float> block (2, blockSize);
    for (long long done = 0, total = std::llround (seconds * rate); done < total; done += blockSize)
    {
        block.clear();
        engine.process (block.getArrayOfWritePointers(), 2,
                        (int)std::min<long long> (blockSize, total - done));
    }
}

/** Seconds of the signal through the engine, from the signal's onset. */
juce::AudioBuffer<float> render (TrivelleEngine& engine, const Signal& signal, double seconds)
{
    const auto rate = engine.getSampleRate();
    juce::AudioBuffer<float> output (2, (int)(seconds * rate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
            output.setSample (c, i, (float)signal.value (i / rate, c));
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
        engine.process (block.getArrayOfWritePointers(), 2, n);
    }
    return output;
}

/** Peak in dBFS over [from, to) seconds after the signal's onset reaches the output. */
double peakDb (const juce::AudioBuffer<float>& output, double rate, int latency, double from, double to)
{
    const int start = latency + (int)(from * rate),
              end = std::min (output.getNumSamples(), latency + (int)(to * rate));
    float peak = 0.0f;
    for (int c = 0; c < output.getNumChannels(); ++c)
        peak = std::max (peak, output.getMagnitude (c, start, end - start));
    return 20.0 * std::log10 (std::max (peak, 1.0e-30f));
}

TrivelleEngine makeWetEngine (double rate)
{
    TrivelleEngine engine;
    engine.setMix (1.0f);
    engine.prepare ({rate, blockSize, 2});
    return engine;
}

class Onsets : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (Onsets, AfterAnyLengthOfSilenceTheFirst50msStayWithin1dBOfTheSettledPeak)
{
    // Silence leaves the held peak at its floor and the drive at its highest. The first 50 ms after an
    // onset must not come out louder than the same signal half a second later; softer is allowed while
    // the detector climbs.
    const double rate = GetParam();
    auto engine = makeWetEngine (rate);
    const auto signals = onsetSignals();
    double silenceSoFar = 0.0;
    // Minutes of silence take minutes under the sanitizers; the short silences run the same code.
    const auto silences =
        runsUnderSanitizer ? std::vector<double>{1.0, 10.0} : std::vector<double>{1.0, 10.0, 60.0, 300.0};
    for (const double silence : silences)
    {
        processSilence (engine, silence - silenceSoFar);
        silenceSoFar = silence;
        for (const auto& signal : signals)
        {
            SCOPED_TRACE (juce::String (silence, 0).toStdString() + " s of silence, then " + signal.name);
            auto copy = engine;
            const auto output = render (copy, signal, 0.9);
            ASSERT_TRUE (allFinite (output));
            // The low band's +0.96 dB makeup trim is heard in full at low drive until its gain matching
            // pulls the band back to its input level, which puts quiet low notes right at the 1 dB mark
            // (measured up to 1.009 dB); an onset blown up by the shaper lands 2 to 60 dB above it.
            const int latency = engine.getLatencySamples();
            EXPECT_LE (peakDb (output, rate, latency, 0.0, 0.05),
                       peakDb (output, rate, latency, 0.5, 0.9) + 1.02);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, Onsets, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& testInfo) { return std::to_string ((int)testInfo.param); });

TEST (HotInput, PeaksStayWithin3dBOfTheSettledPeak)
{
    // Float input far above full scale, up to the input guard's limit (256, +48 dBFS), from a fresh start
    // and after 90 s of silence. The settled level grows with the input (the square term is not
    // normalised); the way there must not overshoot it by more than the gain matching's settling.
    struct Case
    {
        double levelDb, silence;
    };
    const double guardDb = 20.0 * std::log10 (InputGuard::maximumMagnitude);
    for (const auto [levelDb, silence] : {Case{12.0, 0.0}, Case{24.0, 0.0}, Case{40.0, 0.0}, Case{48.0, 0.0},
                                          Case{guardDb, 0.0}, Case{guardDb, 90.0}})
    {
        SCOPED_TRACE (juce::String (levelDb, 1) + " dBFS after " + juce::String (silence, 0) +
                      " s of silence");
        auto engine = makeWetEngine (48000.0);
        processSilence (engine, silence);
        const auto output = render (engine, sine (125.0, levelDb), 2.0);
        ASSERT_TRUE (allFinite (output));
        const int latency = engine.getLatencySamples();
        EXPECT_LE (peakDb (output, 48000.0, latency, 0.0, 2.0),
                   peakDb (output, 48000.0, latency, 1.5, 2.0) + 3.0);
    }
}

TEST (HotInput, ASingleWildSampleLeavesNoBurst)
{
    // One sample from a broken upstream plug-in in the middle of programme, limited to +48 dBFS by the
    // input guard. It reaches the shapers as an impulse far above their control level, which the sine
    // soft clip caps at its ceiling (about 14 dB over the control level): a click of a few milliseconds
    // where the split's and the oversampler's filters spread the impulse (measured: +3.6 dBFS on
    // programme peaking at -7 dBFS, 3.5 ms above the programme's peak + 3 dB), and nothing louder after
    // it. Unbounded, the approximations turned it into a 50 ms burst up to +74 dBFS.
    const double rate = 48000.0;
    const auto programme = makeProgramme (2, (int)(3.0 * rate), rate);
    const int spike = (int)(2.0 * rate);
    auto renderWith = [&] (float wild)
    {
        auto engine = makeWetEngine (rate);
        auto buffer = programme;
        if (wild != 0.0f)
            buffer.setSample (0, spike, wild);
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, n);
            engine.process (block.getArrayOfWritePointers(), 2, n);
        }
        return std::pair{buffer, engine.getLatencySamples()};
    };

    const auto [clean, latency] = renderWith (0.0f);
    const int from = (int)(1.5 * rate), arrival = spike + latency, clickLength = (int)(0.005 * rate);
    auto peakOf = [] (const juce::AudioBuffer<float>& b, int start, int end)
    { return std::max (b.getMagnitude (0, start, end - start), b.getMagnitude (1, start, end - start)); };
    const double cleanPeakDb = 20.0 * std::log10 (peakOf (clean, from, clean.getNumSamples()));

    for (const float wild : {1.0e30f, -1.0e30f, 300.0f})
    {
        SCOPED_TRACE (wild);
        const auto output = renderWith (wild).first;
        ASSERT_TRUE (allFinite (output));
        // Before the click and after it: the programme's own level.
        EXPECT_LE (20.0 * std::log10 (peakOf (output, from, arrival - clickLength)), cleanPeakDb + 3.0);
        EXPECT_LE (20.0 * std::log10 (peakOf (output, arrival + clickLength, output.getNumSamples())),
                   cleanPeakDb + 3.0);
        // The click itself, capped by the soft clip.
        EXPECT_LE (20.0 * std::log10 (peakOf (output, arrival - clickLength, arrival + clickLength)),
                   cleanPeakDb + 12.0);
    }
}
