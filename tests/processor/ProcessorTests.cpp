// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessorTestUtils.h"
#include "dsp/EngineTestSupport.h"
#include "dsp/LoudnessMeter.h"
#include "reference/ReferenceEngine.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace trivelle::test;

namespace
{
/** The latency at each rate: the split's peak tap plus 49 samples of the half-band pair below 120 kHz
    (the delay juce::dsp::Oversampling reports for that design). */
struct RateLatency
{
    double rate;
    int latency;
};
// At 48 kHz the split has 225 taps with its peak at tap 113, and 113 + 49 = 162. At 192 kHz the
// half-band pair is absent, so the peak tap of 449 is the whole latency.
constexpr RateLatency latencies[] = {{22050.0, 101}, {44100.0, 153},  {48000.0, 162},  {88200.0, 256},
                                     {96000.0, 274}, {176400.0, 413}, {192000.0, 449}, {384000.0, 898}};

// Evaluates the biquad's response through JUCE's coefficient class. The result is a linear gain,
// not decibels, so callers compare a -3 dB corner with 0.707 and a +6 dB centre with 1.995.
double magnitude (const BandSaturator::Biquad& biquad, double frequency, double rate)
{
    return juce::dsp::IIR::Coefficients<double> (biquad).getMagnitudeForFrequency (frequency, rate);
}

/** Index of the largest absolute sample of channel 0. */
int peakIndex (const juce::AudioBuffer<float>& buffer, int channel = 0)
{
    // Starting at 0 with a strict comparison means that the earliest of several equal peaks wins,
    // and that a silent or empty channel gives 0.
    int best = 0;
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}

/** Largest |a - b| over the samples of both buffers, b shifted right by delay. */
float maxDifferenceDelayed (const juce::AudioBuffer<float>& delayedOutput,
                            const juce::AudioBuffer<float>& input, int delay, int start = 0)
{
    // Starting at the larger of start and delay keeps i - delay from going negative. Output
    // samples before the delay are therefore not compared, so a caller that cares about the
    // lead-in has to check it separately.
    float worst = 0.0f;
    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = juce::jmax (start, delay); i < input.getNumSamples(); ++i)
            worst = juce::jmax (worst,
                                std::abs (delayedOutput.getSample (c, i) - input.getSample (c, i - delay)));
    return worst;
}
} // namespace

//==============================================================================
TEST (Crossover, KernelLengthAndPeakFollowTheRate)
{
    // round(2 rate / 428) | 1 taps, the peak one tap after the middle; unity gain at DC.
    struct RateCase
    {
        double rate;
        int length, peak;
    };
    // At 48 kHz, 2 * 48000 / 428 = 224.3 rounds to 224, and setting the lowest bit gives 225 taps.
    // Their middle is index 112, so the peak sits at 113. At 192 kHz the rounded 897 is already
    // odd and stays as it is.
    const RateCase cases[] = {{44100.0, 207, 104}, {48000.0, 225, 113},  {88200.0, 413, 207},
                              {96000.0, 449, 225}, {176400.0, 825, 413}, {192000.0, 897, 449}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        TrivelleAudioProcessor processor;
        prepare (processor, c.rate, 512);
        const auto& kernel = processor.getEngine().getCrossoverKernel();
        // The length is asserted because the peak index only has a meaning relative to it. A
        // failure here ends the whole test, so the rates after it are not run.
        ASSERT_EQ ((int)kernel.lowPass.size(), c.length);
        EXPECT_EQ (kernel.peakTap, c.peak);
        // The 0.0 start value makes accumulate sum in double; an integer 0 would truncate each
        // partial sum.
        EXPECT_NEAR (std::accumulate (kernel.lowPass.begin(), kernel.lowPass.end(), 0.0), 1.0, 1e-5);
    }
}

//==============================================================================
TEST (Latency, ReportedLatencyMatchesTheMeasuredDelayAtEveryRate)
{
    for (const auto [rate, expected] : latencies)
    {
        SCOPED_TRACE (rate);
        TrivelleAudioProcessor processor;
        // Bypass reduces the processor to its delay, so the impulse comes back as one unaltered
        // sample whose position is the latency. It is set before the first block, so no sample is
        // rendered with the default setting.
        setParameter (processor, "bypass", 1.0f);
        prepare (processor, rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), expected);

        // The reference has to report the same figure because the reference chain tests compare
        // both outputs sample by sample without realigning them.
        ReferenceEngine reference;
        reference.prepare ({rate, 512, 2});
        EXPECT_EQ (reference.getLatencySamples(), expected);

        // The impulse at 100 plus the longest latency in the table, 898, lands at sample 998, well
        // inside the 4096.
        juce::AudioBuffer<float> impulse (2, 4096);
        impulse.clear();
        impulse.setSample (0, 100, 1.0f);
        // A different size and sign on the second channel makes swapped channels or a lost sign
        // visible.
        impulse.setSample (1, 100, -0.5f);
        const auto out = render (processor, impulse, 512);

        EXPECT_EQ (peakIndex (out, 0), 100 + expected);
        EXPECT_FLOAT_EQ (out.getSample (0, 100 + expected), 1.0f);
        EXPECT_FLOAT_EQ (out.getSample (1, 100 + expected), -0.5f);
    }
}

TEST (Latency, DryAndWetLineUpSoHalfMixHasNoCombNotches)
{
    // White noise through mix 50 %: a misaligned dry path would carve notches into the transfer function.
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        TrivelleAudioProcessor processor;
        // Equal shares of dry and wet give the deepest cancellation if the two paths are out of
        // step. A lag of d samples puts notches at odd multiples of rate / (2 d): 10 samples at 48
        // kHz would cancel first at 2400 Hz.
        setParameter (processor, "mix", 50.0f);
        prepare (processor, rate, 512);

        const int numSamples = static_cast<int> (rate * 1.5);
        const auto input = makeNoise (2, numSamples, 0.05f, 11);
        const auto output = render (processor, input, 512);

        // Welch estimate of |H| = |Sxy| / Sxx on channel 0, after the first 0.5 s.
        constexpr int order = 12, size = 1 << order;
        juce::dsp::FFT fft (order);
        // The window is left unnormalised because its scale enters the cross spectrum and the
        // power spectrum alike and cancels in their ratio.
        juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
        // A real transform of 4096 samples has 2049 distinct bins, from DC up to and including
        // Nyquist.
        std::vector<std::complex<double>> cross (size / 2 + 1);
        std::vector<double> power (size / 2 + 1, 0.0);
        const int latency = processor.getLatencySamples();
        // Segments overlap by half. The bound includes the latency because the output is read that
        // much later than the input. At 48 kHz there are 72000 samples and starts run from 24000
        // in steps of 2048 up to at most 67742, which gives 22 segments to average.
        for (int start = static_cast<int> (rate * 0.5); start + size + latency <= numSamples;
             start += size / 2)
        {
            // JUCE's real-only transform works in place and needs room for twice the transform
            // size, since it writes its result as interleaved real and imaginary parts.
            std::vector<float> x (2 * size, 0.0f), y (2 * size, 0.0f);
            for (int i = 0; i < size; ++i)
            {
                x[(size_t)i] = input.getSample (0, start + i);
                // Reading the output later by the reported latency puts the same stretch of signal
                // under both windows. Without it the segments would only partly overlap and the
                // estimate would be biased low.
                y[(size_t)i] = output.getSample (0, start + i + latency);
            }
            window.multiplyWithWindowingTable (x.data(), size);
            window.multiplyWithWindowingTable (y.data(), size);
            fft.performRealOnlyForwardTransform (x.data());
            fft.performRealOnlyForwardTransform (y.data());
            for (int k = 0; k <= size / 2; ++k)
            {
                const std::complex<double> X (x[(size_t)(2 * k)], x[(size_t)(2 * k + 1)]);
                const std::complex<double> Y (y[(size_t)(2 * k)], y[(size_t)(2 * k + 1)]);
                // The complex products are summed before the magnitude is taken, so output content
                // unrelated to the input has random phase and averages towards zero. What remains
                // is the linear transfer from input to output.
                cross[(size_t)k] += Y * std::conj (X);
                power[(size_t)k] += std::norm (X);
            }
        }

        std::vector<double> magnitudeDb (size / 2 + 1);
        // Bin 0 keeps its initial 0 dB and is not used later, as the averaging below starts at bin
        // 1 or above. The small offset keeps the logarithm finite should a bin cancel completely.
        for (int k = 1; k <= size / 2; ++k)
            magnitudeDb[(size_t)k] =
                20.0 * std::log10 (std::abs (cross[(size_t)k]) / power[(size_t)k] + 1e-12);

        // Each bin against the mean of its third-octave neighbourhood.
        double deepestNotch = 0.0;
        // Starting at bin 4 matters at high rates, where bins are wide. At 192 kHz a bin spans
        // 46.9 Hz, so the first one examined is at 187.5 Hz; at 48 kHz the 60 Hz limit below
        // decides instead, and bin 6 at 70.3 Hz is the first.
        for (int k = 4; k < size / 2; ++k)
        {
            const double f = k * rate / size;
            if (f < 60.0 || f > 16000.0)
                continue;
            // The factor 1.12 is close to a sixth of an octave on either side. For k = 10 this
            // gives 8 to 12, five bins; the + 1 keeps at least one neighbour above even at the
            // lowest bins. The limits keep DC out and stay inside the array.
            const int lo = juce::jmax (1, static_cast<int> (k / 1.12)),
                      hi = juce::jmin (size / 2, static_cast<int> (k * 1.12) + 1);
            double mean = 0.0;
            for (int j = lo; j <= hi; ++j)
                mean += magnitudeDb[(size_t)j];
            mean /= (hi - lo + 1);
            // Measuring against the local mean ignores broad tilts from the voicing and the high
            // cut, so only narrow dips count. Peaks are ignored too, because the running value
            // starts at 0 and can only fall.
            deepestNotch = juce::jmin (deepestNotch, magnitudeDb[(size_t)k] - mean);
        }
        EXPECT_GT (deepestNotch, -1.0);
    }
}

//==============================================================================
TEST (NullTests, BypassAndZeroMixGiveExactlyTheDelayedInput)
{
    struct Case
    {
        const char* name;
        float mix;
        bool bypass;
        int channels;
    };
    // The bypass cases keep a non-zero mix, so the dry output there has to come from bypass and
    // not from the mix. The mono rows run the same two conditions with a single prepared channel.
    const Case cases[] = {{"bypass, mix 45", 45.0f, true, 2},
                          {"bypass, mix 100", 100.0f, true, 2},
                          {"mix 0", 0.0f, false, 2},
                          {"mono bypass", 45.0f, true, 1},
                          {"mono mix 0", 0.0f, false, 1}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrivelleAudioProcessor processor;
        setParameter (processor, "mix", c.mix);
        setParameter (processor, "bypass", c.bypass ? 1.0f : 0.0f);
        prepare (processor, 48000.0, 256, c.channels);
        const auto input = makeProgramme (c.channels, 48000, 48000.0);
        const auto output = render (processor, input, 256);
        // The comparison is exact: the dry path may not pass through a filter or a gain that
        // rounds, even when the wet path runs beside it.
        EXPECT_EQ (maxDifferenceDelayed (output, input, processor.getLatencySamples()), 0.0f);
        // The comparison above skips the first latency samples, so they are checked here. They
        // have to be exact zeros, since the delay starts out empty.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < processor.getLatencySamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), 0.0f);
    }
}

TEST (Processing, WetSignalIsWarmedNotJustDelayed)
{
    TrivelleAudioProcessor processor;
    setParameter (processor, "mix", 100.0f);
    prepare (processor, 48000.0, 512);
    const auto input = makeProgramme (2, 96000, 48000.0);
    const auto output = render (processor, input, 512);
    // This has to come before the difference is measured: comparisons with NaN are false, so a
    // running maximum would pass over such samples instead of reporting them.
    ASSERT_TRUE (allFinite (output));
    // The first second is left out so that the level matching's start-up does not count as
    // warming.
    const float difference = maxDifferenceDelayed (output, input, processor.getLatencySamples(), 48000);
    EXPECT_GT (difference, 1e-3f);
    // Loudness matched: the wet output stays within a few dB of the input.
    const float inRms = input.getRMSLevel (0, 48000, 48000);
    // The window is shifted by the latency to cover the same programme as the input's. It is
    // shorter because 48000 + 162 + 48000 would run past the 96000 rendered samples, while 47000
    // ends at 95162.
    const float outRms = output.getRMSLevel (0, 48000 + processor.getLatencySamples(), 47000);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (outRms / inRms), 0.0f, 3.0f);
}

TEST (Processing, OutputLoudnessReadOutIsWhatComesOut)
{
    // The output read-out is the loudness of what the listener hears at the mix, measured here on the
    // processor's output itself; dry it is the input's, and the mix really moves it (the matched wet
    // signal is not yet as loud as the input after one second).
    struct Case
    {
        float mixPercent;
        float toleranceDb;
    };
    // At 0 and 100 % only one path is heard, and the read-out is held to 0.05 dB. The blend of
    // both is allowed 0.25 dB.
    for (const auto [mixPercent, toleranceDb] : {Case{0.0f, 0.05f}, Case{50.0f, 0.25f}, Case{100.0f, 0.05f}})
    {
        SCOPED_TRACE (mixPercent);
        TrivelleAudioProcessor processor;
        setParameter (processor, "mix", mixPercent);
        prepare (processor, 48000.0, 512);
        const auto output = render (processor, makeProgramme (2, 48000, 48000.0), 512);

        // A separate meter, fed in the same 512-sample blocks as the processor, gives the figure
        // to compare with. It sees only the finished output and shares no state with the
        // processor.
        LoudnessMeter heard;
        heard.prepare ({48000.0, 512, 2});
        for (int start = 0; start < output.getNumSamples(); start += 512)
        {
            // The block refers to the output's memory without copying it. The cast is needed
            // because JUCE's referring constructor takes writable pointers. 48000 samples make 93
            // full blocks and a last one of 384.
            const juce::AudioBuffer<float> block (const_cast<float* const*> (output.getArrayOfReadPointers()),
                                                  2, start, juce::jmin (512, output.getNumSamples() - start));
            heard.process (block);
        }

        const float in = processor.lufsIn.load(), out = processor.lufsOut.load();
        // Shows that the input meter has left its idle value; otherwise two idle read-outs could
        // agree and prove nothing.
        EXPECT_GT (in, -60.0f);
        EXPECT_NEAR (out, heard.getLoudness(), toleranceDb);
        // Dry output is as loud as the input, so the two read-outs may only be required to differ
        // once some wet signal is mixed in.
        if (mixPercent > 0.0f)
        {
            EXPECT_GT (std::abs (out - in), 0.1f);
        }
    }
}

TEST (Processing, MidiBufferComesBackUnchanged)
{
    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 100), 300);
    // A copy is taken before processing because processBlock receives the buffer by non-const
    // reference and could change it.
    const juce::MidiBuffer before (midi);
    auto audio = makeNoise (2, 512, 0.1f);
    processor.processBlock (audio, midi);
    // Equal counts are asserted because the loop below advances a second iterator in step with the
    // first and would otherwise run past the end.
    ASSERT_EQ (midi.getNumEvents(), before.getNumEvents());
    auto a = midi.cbegin();
    for (const auto event : before)
    {
        EXPECT_EQ ((*a).samplePosition, event.samplePosition);
        EXPECT_EQ ((*a).getMessage().getRawDataSize(), event.getMessage().getRawDataSize());
        EXPECT_EQ (std::memcmp ((*a).data, event.data, (size_t)event.numBytes), 0);
        ++a;
    }
}

//==============================================================================
TEST (Preparation, SameSettingsChangeNothingNewSettingsPrepareAgain)
{
    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512);
    EXPECT_EQ (processor.getWaveSamplesPerEntry(), 4);
    EXPECT_EQ (processor.getLatencySamples(), 162);

    render (processor, makeProgramme (2, 48000, 48000.0), 512);
    const float lufsBefore = processor.getEngine().getOutputMatcher().getInputLoudness();
    const int indexBefore = processor.waveWriteIndex.load();
    // The checks that follow tell a kept meter from a reset one only if the programme has first
    // lifted the reading off its floor.
    ASSERT_GT (lufsBefore, -60.0f);

    // Same values: nothing is reset (the meters keep their rings, the history its position).
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getEngine().getOutputMatcher().getInputLoudness(), lufsBefore);
    EXPECT_EQ (processor.waveWriteIndex.load(), indexBefore);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    // processBlock needs a modifiable MIDI buffer, which a plain temporary cannot bind to.
    // Dereferencing the unique_ptr gives one that lives until the end of the statement.
    processor.processBlock (silence, *std::make_unique<juce::MidiBuffer>());
    // The reading is taken again after one more block because a kept read-out alone could hide
    // cleared rings. A meter that had lost its past would now measure nothing but silence.
    EXPECT_GT (processor.getEngine().getOutputMatcher().getInputLoudness(), -60.0f);

    // A new block size prepares everything again: the meters start from silence.
    processor.prepareToPlay (48000.0, 1024);
    EXPECT_EQ (processor.getEngine().getMaximumBlockSize(), 1024);
    // setSize does not promise cleared contents, so the buffer is cleared again afterwards.
    silence.setSize (2, 1024);
    silence.clear();
    processor.processBlock (silence, *std::make_unique<juce::MidiBuffer>());
    // Silence into an emptied meter reads exactly -200, which shows that no programme from before
    // the new preparation is left in it.
    EXPECT_EQ (processor.getEngine().getOutputMatcher().getInputLoudness(), -200.0f);
}

TEST (Preparation, SamplesPerHistoryEntryFollowTheRate)
{
    // The count follows from each rate itself, not from doubling the 48 kHz value: doubling 4
    // would give 8 at 96 kHz and 16 at 192 kHz, where 9 and 19 are expected.
    const std::pair<double, int> cases[] = {
        {44100.0, 4}, {48000.0, 4}, {88200.0, 8}, {96000.0, 9}, {192000.0, 19}};
    for (auto [rate, expected] : cases)
    {
        TrivelleAudioProcessor processor;
        prepare (processor, rate, 512);
        EXPECT_EQ (processor.getWaveSamplesPerEntry(), expected) << rate;
    }
}

TEST (Preparation, BandSettingsAreApplied)
{
    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512);
    const auto& engine = processor.getEngine();

    // Each band is voiced from its row of the shared table, down to the designed filters: -3 dB at the
    // high-pass and low-pass corners (Q 0.707), +6 dB at the emphasis centre.
    for (const auto& [band, settings] : {std::pair{&engine.getLowBand(), lowBandSettings},
                                         std::pair{&engine.getHighBand(), highBandSettings}})
    {
        // Both bands share the loop body, so the pointer is compared to name the one that failed.
        SCOPED_TRACE (band == &engine.getLowBand() ? "low band" : "high band");
        const auto& voicing = band->getSettings();
        EXPECT_EQ (voicing.tanhLevelDb, settings.tanhLevelDb);
        EXPECT_EQ (voicing.sineLevelDb, settings.sineLevelDb);
        EXPECT_EQ (voicing.evenOffsetDb, settings.evenOffsetDb);
        EXPECT_EQ (band->getLowPassFrequency(), settings.lowPassFrequency);
        EXPECT_TRUE (band->isOversampling());

        const auto& filters = band->getFilters();
        EXPECT_NEAR (magnitude (filters.highPass, settings.highPassFrequency, 48000.0), 0.707, 2e-3);
        EXPECT_NEAR (magnitude (filters.lowPass, settings.lowPassFrequency, 48000.0), 0.707, 2e-3);
        // 10^(6/20) = 1.99526 and 10^(-6/20) = 0.501187. Their product is 1, so the de-emphasis
        // takes back at the centre exactly what the pre-emphasis added.
        EXPECT_NEAR (magnitude (filters.preEmphasis, settings.emphasisFrequency, 48000.0), 1.99526, 1e-4);
        EXPECT_NEAR (magnitude (filters.deEmphasis, settings.emphasisFrequency, 48000.0), 0.501187, 1e-5);
    }

    EXPECT_NEAR (engine.getLowBand().getTrimDb(), 0.96194f, 1e-4f);
    EXPECT_NEAR (engine.getHighBand().getTrimDb(), 0.51627f, 1e-4f);
    // The parameter is in percent and the engine holds a fraction: the default of 45 arrives as
    // 0.45.
    EXPECT_NEAR (engine.getMix(), 0.45f, 1e-6f);

    // At 192 kHz the bands run without oversampling, so the 49 samples of the half-band pair drop
    // out and the latency is the crossover's peak tap alone.
    TrivelleAudioProcessor fast;
    prepare (fast, 192000.0, 512);
    EXPECT_FALSE (fast.getEngine().getLowBand().isOversampling());
    EXPECT_FALSE (fast.getEngine().getHighBand().isOversampling());
    EXPECT_EQ (fast.getLatencySamples(), 449);
}

//==============================================================================
TEST (WaveHistory, EntriesAdvanceEveryFourSamplesAndWrap)
{
    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> block (2, 8);
    block.clear();
    processor.processBlock (block, midi);
    // 8 samples at 4 per entry complete two entries.
    EXPECT_EQ (processor.waveWriteIndex.load(), 2);

    // 4000 samples more: 1000 entries, so the index wraps once and lands where it was.
    juce::AudioBuffer<float> longer (2, 500);
    longer.clear();
    int wraps = 0, previous = processor.waveWriteIndex.load();
    // Each block of 500 adds 125 entries: the index goes from 2 through 127 and 252 up to 877, and
    // the eighth block takes it past the end and back to 2. The final index alone would also fit a
    // shorter ring, such as one of 500 entries; the single wrap rules that out.
    for (int k = 0; k < 8; ++k)
    {
        processor.processBlock (longer, midi);
        const int now = processor.waveWriteIndex.load();
        if (now < previous)
            ++wraps;
        previous = now;
    }
    EXPECT_EQ (processor.waveWriteIndex.load(), 2);
    EXPECT_EQ (wraps, 1);
}

TEST (WaveHistory, EntriesHoldThePeakRangeOfTheirStretch)
{
    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512, 1);
    // The split's two impulse responses as the band signals: a positive and a negative peak in each,
    // every one of them at a different sample.
    const auto& kernel = processor.getEngine().getCrossoverKernel();
    const auto highPass = kernel.highPass();
    std::vector<float> low (512, 0.0f), high (512, 0.0f);
    // The offset of 10 puts the 225 taps at samples 10 to 234, inside the 512-sample block with
    // zeros on both sides.
    std::copy (kernel.lowPass.begin(), kernel.lowPass.end(), low.begin() + 10);
    std::copy (highPass.begin(), highPass.end(), high.begin() + 10);
    // The band signals go straight into the history, bypassing the split, so the expected extremes
    // are known exactly.
    processor.updateWaveHistoryForTesting (low.data(), high.data(), 512);

    // Rows 0 and 1 hold the maxima of the low and high band, rows 2 and 3 their minima. Starting
    // from 0 is enough because each signal has samples on both sides of zero.
    float lowMax = 0.0f, lowMin = 0.0f, highMax = 0.0f, highMin = 0.0f;
    for (int i = 0; i < TrivelleAudioProcessor::historyLength; ++i)
    {
        lowMax = juce::jmax (lowMax, processor.waveHistory[0][(size_t)i].load());
        highMax = juce::jmax (highMax, processor.waveHistory[1][(size_t)i].load());
        lowMin = juce::jmin (lowMin, processor.waveHistory[2][(size_t)i].load());
        highMin = juce::jmin (highMin, processor.waveHistory[3][(size_t)i].load());
    }
    // Equality is exact because the history stores sample values unchanged. An entry that kept
    // just one of its four samples could miss the peak.
    EXPECT_EQ (lowMax, *std::max_element (low.begin(), low.end()));
    EXPECT_EQ (lowMin, *std::min_element (low.begin(), low.end()));
    EXPECT_EQ (highMax, *std::max_element (high.begin(), high.end()));
    EXPECT_EQ (highMin, *std::min_element (high.begin(), high.end()));
}

TEST (WaveHistory, ABlockWhileTheEditorReadsIsSkipped)
{
    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512);
    juce::MidiBuffer midi;
    auto audio = makeNoise (2, 512, 0.5f);
    processor.processBlock (audio, midi);

    std::vector<float> before;
    for (auto& row : processor.waveHistory)
        for (auto& entry : row)
            before.push_back (entry.load());
    const int index = processor.waveWriteIndex.load();
    const int count = processor.getWaveSampleCount();

    // Raising this flag stands in for an editor in the middle of reading. The audio thread must
    // not wait for it, so the block's history is dropped while its audio is still processed.
    processor.waveReading.store (1);
    // 301 samples are 75 entries and one sample over, so recording this block would move the index
    // and also leave a partly filled entry behind.
    auto more = makeNoise (2, 301, 0.9f, 3);
    processor.processBlock (more, midi);
    processor.waveReading.store (0);

    std::vector<float> after;
    for (auto& row : processor.waveHistory)
        for (auto& entry : row)
            after.push_back (entry.load());
    EXPECT_EQ (before, after);
    EXPECT_EQ (processor.waveWriteIndex.load(), index);
    EXPECT_EQ (processor.getWaveSampleCount(), count);
    // The writer's own flag has to be down again after a skipped block as well as after a recorded
    // one.
    EXPECT_EQ (processor.waveWriting.load(), 0);
}

//==============================================================================
TEST (HostContract, NonFiniteInputIsTreatedAsSilenceAndTheOutputRecovers)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE (bad);
        TrivelleAudioProcessor processor;
        setParameter (processor, "mix", 100.0f);
        prepare (processor, 48000.0, 512);
        juce::MidiBuffer midi;

        // The bad samples arrive in block 5, and the 14 blocks after it show the recovery. A NaN
        // that entered a recursive filter or a running level would feed back into itself and stay
        // there for good.
        for (int k = 0; k < 20; ++k)
        {
            auto block = makeProgramme (2, 512, 48000.0);
            if (k == 5)
            {
                block.setSample (0, 100, bad);
                block.setSample (1, 200, bad);
            }
            processor.processBlock (block, midi);
            EXPECT_TRUE (allFinite (block)) << "block " << k;
        }
        // The read-outs are checked separately because a meter's sums could hold a non-finite
        // value while the audio itself is fine.
        EXPECT_TRUE (std::isfinite (processor.lufsIn.load()));
        EXPECT_TRUE (std::isfinite (processor.lufsOut.load()));
    }
}

TEST (HostContract, AbsurdlyLargeSamplesDoNotPoisonTheOutput)
{
    for (bool bypass : {false, true})
    {
        SCOPED_TRACE (bypass ? "bypassed" : "active");
        TrivelleAudioProcessor processor;
        setParameter (processor, "mix", 100.0f);
        setParameter (processor, "bypass", bypass ? 1.0f : 0.0f);
        prepare (processor, 48000.0, 512);
        juce::MidiBuffer midi;

        for (int k = 0; k < 20; ++k)
        {
            auto block = makeProgramme (2, 512, 48000.0);
            if (k == 3)
            {
                // The largest float is finite, so a test for NaN or infinity lets it through, yet
                // squaring it or adding it to its like overflows to infinity. The bad sample sits
                // in block 3, leaving 16 blocks to show that nothing of it lingers.
                block.setSample (0, 7, std::numeric_limits<float>::max());
                block.setSample (1, 7, -std::numeric_limits<float>::max());
            }
            processor.processBlock (block, midi);
            EXPECT_TRUE (allFinite (block)) << "block " << k;
        }
    }
}

TEST (HostContract, LongBlocksAreProcessedInPiecesOfThePreparedSize)
{
    // The 12 * 512 = 6144 samples equal 1536 + 2048 + 2560, so the three long blocks below use up
    // the input exactly.
    const auto input = makeProgramme (2, 512 * 12, 48000.0);

    TrivelleAudioProcessor reference;
    prepare (reference, 48000.0, 512);
    const auto expected = render (reference, input, 512);

    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512);
    // Host breaks its promise: blocks of 1536 and then 2048 + 2560.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    int start = 0;
    // The lengths are 3, 4 and 5 times the prepared 512, so the pieces begin where the reference's
    // blocks begin. That is what allows an exact comparison even for state that is updated once
    // per block.
    for (int length : {1536, 2048, 2560})
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        processor.processBlock (block, midi);
        start += length;
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), expected.getSample (c, i)) << c << ":" << i;
}

TEST (HostContract, ExtraChannelsAreLeftUntouched)
{
    TrivelleAudioProcessor processor;
    setParameter (processor, "bypass", 1.0f);
    prepare (processor, 48000.0, 512);
    juce::AudioBuffer<float> block (4, 512);
    block.clear();
    // Each channel gets its own level, so a copy from one channel into another would show as well
    // as an overwrite.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 512; ++i)
            block.setSample (c, i, 0.1f * (float)(c + 1));
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (block.getSample (c, i), 0.1f * (float)(c + 1));
    // The prepared channels were processed: delayed, so the first samples are silent.
    EXPECT_EQ (block.getSample (0, 0), 0.0f);
}

TEST (HostContract, ZeroSampleBlocksChangeNothing)
{
    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512);
    render (processor, makeProgramme (2, 4800, 48000.0), 512);
    const float in = processor.lufsIn.load(), out = processor.lufsOut.load();
    const int index = processor.waveWriteIndex.load();
    const float gain = processor.getEngine().getOutputMatcher().getGainDb();

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    // Repeating the empty block lets any step taken once per call, such as a smoothing update, add
    // up to a visible change.
    for (int k = 0; k < 10; ++k)
        processor.processBlock (empty, midi);

    EXPECT_EQ (processor.lufsIn.load(), in);
    EXPECT_EQ (processor.lufsOut.load(), out);
    EXPECT_EQ (processor.waveWriteIndex.load(), index);
    EXPECT_EQ (processor.getEngine().getOutputMatcher().getGainDb(), gain);
}

TEST (HostContract, AResetClearsWhatWasPlayedBefore)
{
    // A host's stop: whatever was played before must not be heard after it. Silence after the reset comes
    // out as exact silence, and anything played then comes out as from a freshly prepared processor.
    struct Case
    {
        double rate;
        int blockSize;
    };
    // The first two rates oversample and 384 kHz does not, so the reset is tested with and without
    // the half-band filters. One-sample blocks test state that carries over from call to call.
    for (const auto [rate, blockSize] :
         {Case{44100.0, 512}, Case{44100.0, 1}, Case{96000.0, 64}, Case{96000.0, 512}, Case{384000.0, 1},
          Case{384000.0, 64}, Case{384000.0, 512}})
    {
        SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
        TrivelleAudioProcessor played, fresh;
        prepare (played, rate, blockSize);
        prepare (fresh, rate, blockSize);
        render (played, makeNoise (2, (int)(0.3 * rate), 0.5f), blockSize);
        played.reset();

        // 0.05 s is 2205 samples at 44.1 kHz and 19200 at 384 kHz, far beyond the latencies of 153
        // and 898, so anything left in the delay or the split has time to come out.
        juce::AudioBuffer<float> silence (2, (int)(0.05 * rate));
        silence.clear();
        const auto afterReset = render (played, silence, blockSize);
        EXPECT_EQ (afterReset.getMagnitude (0, 0, silence.getNumSamples()), 0.0f);
        EXPECT_EQ (afterReset.getMagnitude (1, 0, silence.getNumSamples()), 0.0f);
        // The output is not needed. The fresh processor gets the same silence so that both have
        // run for the same number of samples before the programme starts.
        render (fresh, silence, blockSize);

        const auto programme = makeProgramme (2, (int)(0.1 * rate), rate);
        const auto a = render (played, programme, blockSize), b = render (fresh, programme, blockSize);
        EXPECT_EQ (countDifferentSamples (a, b), 0);
    }
}

TEST (HostContract, TheHostsBypassIsThePluginsOwnAndKeepsTheLatency)
{
    TrivelleAudioProcessor processor;
    auto* own = processor.apvts.getParameter ("bypass");
    // The same parameter object is required, not merely an equal value, so that the host's switch
    // and the plug-in's own cannot disagree.
    EXPECT_EQ (processor.getBypassParameter(), own);

    // A stream switched by the host's bypass (processBlockBypassed) and the same stream switched by the
    // parameter give the same samples: the input delayed by the latency while bypassed.
    const auto input = makeProgramme (2, 48000, 48000.0);
    auto run = [&] (bool hostBypass)
    {
        TrivelleAudioProcessor p;
        prepare (p, 48000.0, 512);
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        for (int start = 0, k = 0; start < output.getNumSamples(); start += 512, ++k)
        {
            // The 94 blocks alternate in groups of 20, with 20 to 39 and 60 to 79 bypassed, so the
            // switch is made in both directions. The first bypassed output, sample 10240, is input
            // sample 10078 from before the switch, so the dry delay has to be filled while the
            // effect is active too.
            const bool bypassed = (k / 20) % 2 == 1;
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start,
                                            std::min (512, output.getNumSamples() - start));
            if (hostBypass)
            {
                if (bypassed)
                    p.processBlockBypassed (block, midi);
                else
                    p.processBlock (block, midi);
            }
            else
            {
                setParameter (p, "bypass", bypassed ? 1.0f : 0.0f);
                p.processBlock (block, midi);
            }
        }
        return output;
    };
    const auto byHost = run (true), byParameter = run (false);
    EXPECT_EQ (countDifferentSamples (byHost, byParameter), 0);
    // Blocks 20 to 39 are bypassed: the input, 162 samples late.
    for (int c = 0; c < 2; ++c)
        for (int i = 20 * 512; i < 40 * 512; ++i)
            ASSERT_EQ (byHost.getSample (c, i), input.getSample (c, i - 162)) << i;
}

TEST (HostContract, UnpreparedProcessorPassesAudioThrough)
{
    TrivelleAudioProcessor processor;
    auto block = makeNoise (2, 256, 0.5f);
    // processBlock works in place, so the input has to be copied first.
    const juce::AudioBuffer<float> before (block);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    // The delay is 0 here: without preparation the audio passes unchanged and without latency.
    EXPECT_EQ (maxDifferenceDelayed (block, before, 0), 0.0f);
}

TEST (HostContract, HighCutAboveNyquistStaysValid)
{
    TrivelleAudioProcessor processor;
    // The parameter is in kHz, so this asks for 20 kHz at a rate whose Nyquist frequency is 11.025
    // kHz. A filter designed above Nyquist can be unstable.
    setParameter (processor, "highcut", 20.0f);
    setParameter (processor, "mix", 100.0f);
    prepare (processor, 22050.0, 256);
    const auto output = render (processor, makeProgramme (2, 22050, 22050.0), 256);
    EXPECT_TRUE (allFinite (output));
    // An unstable filter may still be finite after one second, so the peak is bounded as well.
    EXPECT_LT (output.getMagnitude (0, output.getNumSamples()), 4.0f);
}

//==============================================================================
TEST (Determinism, TwoRendersAreBitIdentical)
{
    const auto input = makeProgramme (2, 48000, 48000.0);
    // Each call builds its own processor, so a result that depended on uninitialised memory or on
    // state shared between instances could differ.
    auto once = [&input]
    {
        TrivelleAudioProcessor processor;
        setParameter (processor, "mix", 100.0f);
        prepare (processor, 48000.0, 512);
        return render (processor, input, 512);
    };
    const auto a = once();
    const auto b = once();
    // Comparing bytes is stricter than comparing values: it also tells 0.0 from -0.0.
    for (int c = 0; c < 2; ++c)
        ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c),
                                sizeof (float) * (size_t)a.getNumSamples()),
                   0);
}

TEST (RealTime, NothingIsAllocatedFromTheFirstBlockOn)
{
    // Shorter blocks, one-sample blocks, a block longer than prepared (processed in pieces) and resets.
    for (const auto& [rate, channels] :
         {std::pair{48000.0, 2}, std::pair{96000.0, 1}, std::pair{192000.0, 2}})
    {
        SCOPED_TRACE (rate);
        TrivelleAudioProcessor processor;
        prepare (processor, rate, 512, channels);
        std::vector<juce::AudioBuffer<float>> blocks;
        // The blocks are built before the counter exists, so their own memory is not counted. The
        // 1300-sample block exceeds the prepared 512 and is split into 512, 512 and 276.
        for (int length : {512, 512, 100, 512, 1, 333, 1300, 512})
            blocks.push_back (makeProgramme (channels, length, rate));
        juce::MidiBuffer midi;

        // Hosts reset between blocks, sometimes on the audio thread.
        trivelle::test::AllocationCounter counter;
        // There is no warm-up round, so memory obtained lazily in the first block would be counted
        // too. The blocks are processed in place and fed in again each round; only the allocations
        // matter here, not the sound.
        for (int round = 0; round < 20; ++round)
        {
            for (auto& block : blocks)
                processor.processBlock (block, midi);
            processor.reset();
        }
        EXPECT_EQ (counter.allocations(), 0u);
        // Freeing is checked as well as allocating, because either can take a lock inside the heap
        // and stall the audio thread.
        EXPECT_EQ (counter.deallocations(), 0u);
    }
}

TEST (RealTime, TheAllocationCounterSeesAllocations)
{
    // The no-allocation checks above are only as good as the counter.
    trivelle::test::AllocationCounter counter;
    // This makes two allocations, the vector object and its 1000 floats, which already meets the
    // lower bound below.
    auto vector = std::make_unique<std::vector<float>> (1000);
    juce::HeapBlock<float> block (64);
    EXPECT_GE (counter.allocations(), 2u);
    // Both blocks are released by hand because the counter is read before the end of the scope
    // would free them.
    vector.reset();
    block.free();
    EXPECT_GE (counter.deallocations(), 2u);
}
