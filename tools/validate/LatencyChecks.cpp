// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "PluginParameters.h"
#include "TestSignals.h"
#include "TransferFunction.h"
#include "ValidationContext.h"

#include "processor/TrivelleAudioProcessor.h"

namespace trivelle::validate
{
namespace
{
using Factory = std::function<std::shared_ptr<juce::AudioProcessor> (double rate)>;

// The returned function holds ctx by reference, so it must not outlive the context; latencyChecks
// builds it inside the check's own call. Moving the plug-in into a shared_ptr gives both factories
// one return type, and a failed open stays null for the caller to test.
Factory hostedFactory (ValidationContext& ctx)
{
    return [&ctx] (double rate) -> std::shared_ptr<juce::AudioProcessor>
    {
        auto plugin = ctx.createHosted (rate, 512);
        return std::shared_ptr<juce::AudioProcessor> (std::move (plugin));
    };
}

// Ignores the rate it is given: the processor learns it from AudioHarness::prepare, which both
// checks call right after the factory.
Factory directFactory()
{
    return [] (double) -> std::shared_ptr<juce::AudioProcessor> { return ValidationContext::makeDirect(); };
}

/** The bypassed impulse response at every rate: exactly one unit sample, at the reported latency. */
CheckResult bypassedImpulse (ValidationContext& ctx, const Factory& make)
{
    // A rate that misses the rule adds to problems and the loop goes on, so one run shows which
    // rates are affected. A plug-in that does not open or lacks parameters ends the check at once.
    juce::StringArray figures, problems;
    for (auto rate : ctx.sampleRates())
    {
        auto processor = make (rate);
        if (processor == nullptr)
            return CheckResult::fail ("could not open the plug-in");
        const auto channels = AudioHarness::prepare (*processor, rate, 512);
        auto params = PluginParameters::find (*processor);
        if (!params.complete())
            return CheckResult::fail ("parameters missing: " + params.missing());
        AudioHarness::setParameter (*params.bypass, 1.0f);
        // One block first: the bypass takes effect, and LV2 reports latency through a port written by run.
        juce::AudioBuffer<float> silence (channels, 512);
        juce::MidiBuffer midi;
        silence.clear();
        processor->processBlock (silence, midi);
        const auto latency = AudioHarness::settledLatency (*processor);

        // A block of silence first so the bypass is in force, then the impulse.
        juce::AudioBuffer<float> input (channels, 512 + latency + 1024), output;
        // With a latency of 300 the buffer holds 512 + 300 + 1024 = 1836 samples: the impulse goes
        // in at 512, is due out at 812, and leaves 1023 samples in which an echo or a late impulse
        // would show.
        input.clear();
        for (int c = 0; c < channels; ++c)
            input.setSample (c, 512, 1.0f);
        AudioHarness::run (*processor, input, output, [] (int) { return 512; });

        // Positions count from the impulse's place in the input, so peakAt compares directly with
        // the latency. Silent output leaves peak at 0 and fails the level test below.
        int peakAt = -1;
        float peak = 0.0f, rest = 0.0f;
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (std::abs (output.getSample (0, i)) > peak)
            {
                peak = std::abs (output.getSample (0, i));
                peakAt = i - 512;
            }
        // The peak position comes from channel 0, but this scan covers all channels: one that puts
        // its impulse a sample elsewhere adds the full 1.0 to rest.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                if (i - 512 != peakAt)
                    rest = juce::jmax (rest, std::abs (output.getSample (c, i)));

        figures.add (juce::String (rate / 1000.0, 2) + "k " + juce::String (peakAt) + "/" +
                     juce::String (latency));
        // The position must match to the sample, while level and residue may be off by 1e-4 (-80
        // dB): with 300 reported, a perfect impulse at 301 still fails.
        if (peakAt != latency || std::abs (peak - 1.0f) > 1.0e-4f || rest > 1.0e-4f)
            problems.add ("at " + juce::String (rate) + " Hz the impulse comes out at " +
                          juce::String (peakAt) + " (peak " + juce::String (peak, 5) + ", elsewhere up to " +
                          juce::String (rest, 5) + "), latency reported " + juce::String (latency));
    }
    return CheckResult::passIf (problems.isEmpty(),
                                "measured/reported: " + figures.joinIntoString (", ") +
                                    (problems.isEmpty() ? "" : "; " + problems.joinIntoString ("; ")));
}

/** At 50 % mix the dry and wet paths must line up: no comb notch in the transfer function on noise. */
CheckResult halfMixComb (ValidationContext& ctx, const Factory& make)
{
    juce::StringArray figures, problems;
    auto random = ctx.random (9);
    double worst = 0.0;
    for (auto rate : ctx.sampleRates())
    {
        auto processor = make (rate);
        if (processor == nullptr)
            return CheckResult::fail ("could not open the plug-in");
        const auto channels = AudioHarness::prepare (*processor, rate, 512);
        auto params = PluginParameters::find (*processor);
        if (!params.complete())
            return CheckResult::fail ("parameters missing: " + params.missing());
        // Half dry and half wet turns a misalignment into a comb: paths of equal level 10 samples
        // apart at 48 kHz cancel first at 48000 / 20 = 2400 Hz.
        AudioHarness::setParameter (*params.mix, 0.5f);
        AudioHarness::setParameter (*params.bypass, 0.0f);

        juce::AudioBuffer<float> silence (channels, 512);
        juce::MidiBuffer midi;
        silence.clear();
        processor->processBlock (silence, midi);
        const auto latency = AudioHarness::settledLatency (*processor);
        const auto length = (int)(rate * (ctx.options().strictness >= 8 ? 2.0 : 1.0));
        // The extra latency samples let the output be read from skip + latency for length - skip
        // samples, ending exactly at the buffer's end.
        juce::AudioBuffer<float> input (channels, length + latency), output;
        TestSignals::whiteNoise (input, random, 0.25f);
        AudioHarness::run (*processor, input, output, [] (int) { return 512; });

        // Skip the first half second (the loudness matching settles), compensate the reported latency.
        const auto skip = (int)(rate * 0.5);
        TransferFunction h (input.getReadPointer (0, skip), output.getReadPointer (0, skip + latency),
                            length - skip, rate, rate > 100000.0 ? 13 : 12);
        // The upper limit stays under half the sample rate: 16 kHz holds from about 35.6 kHz
        // upwards, while a 32 kHz rate would give 14.4 kHz.
        const auto notch = h.deepestNotch (60.0, juce::jmin (16000.0, 0.45 * rate));
        worst = juce::jmax (worst, notch.depthDb);
        figures.add (juce::String (rate / 1000.0, 2) + "k " + juce::String (notch.depthDb, 2) + " dB");
        if (notch.depthDb > 1.0)
            problems.add ("notch of " + juce::String (notch.depthDb, 2) + " dB at " +
                          juce::String (notch.frequency, 0) + " Hz at " + juce::String (rate) + " Hz");
    }
    return CheckResult::passIf (problems.isEmpty(),
                                "deepest notch 60 Hz-16 kHz " + juce::String (worst, 2) + " dB (" +
                                    figures.joinIntoString (", ") + ")" +
                                    (problems.isEmpty() ? "" : "; " + problems.joinIntoString ("; ")));
}
} // namespace

// Names double as the --only filter, which matches part of a name: "latency 50% mix comb" runs the
// direct variant too.
std::vector<Check> latencyChecks()
{
    return {{"latency bypassed impulse (direct)",
             [] (ValidationContext& ctx) { return bypassedImpulse (ctx, directFactory()); }},
            {"latency bypassed impulse",
             [] (ValidationContext& ctx) { return bypassedImpulse (ctx, hostedFactory (ctx)); }},
            {"latency 50% mix comb (direct)",
             [] (ValidationContext& ctx) { return halfMixComb (ctx, directFactory()); }},
            {"latency 50% mix comb",
             [] (ValidationContext& ctx) { return halfMixComb (ctx, hostedFactory (ctx)); }}};
}
} // namespace trivelle::validate
