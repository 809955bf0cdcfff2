// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "PluginParameters.h"
#include "ValidationContext.h"

#include "processor/TrivelleAudioProcessor.h"

#include <cmath>

namespace trivelle::validate
{
namespace
{
// Holds the hosted plug-in against a processor built directly into the validator: name, latency
// and MIDI flags must agree with it, while buses, layouts and programs are tested against fixed
// rules. Deviations are collected so that one run reports them together; only a failed open
// returns early.
CheckResult openAndDescribe (ValidationContext& ctx)
{
    juce::StringArray problems;
    const auto referenceOwner = ValidationContext::makeDirect();
    auto& reference = *referenceOwner;
    AudioHarness::prepare (reference, 48000.0, 512);

    juce::String error;
    auto started = juce::Time::getMillisecondCounterHiRes();
    // The timer spans createHosted alone; the reference was built and prepared beforehand so that
    // its cost stays out of the figure.
    auto cold = ctx.createHosted (48000.0, 512, &error);
    const auto coldMs = juce::Time::getMillisecondCounterHiRes() - started;
    if (cold == nullptr)
        return CheckResult::fail ("cold open failed: " + error);

    started = juce::Time::getMillisecondCounterHiRes();
    // Opened while the first instance is still alive, so two instances have to coexist, and the
    // time is that of an open with the plug-in already in use.
    auto warm = ctx.createHosted (48000.0, 512, &error);
    const auto warmMs = juce::Time::getMillisecondCounterHiRes() - started;
    if (warm == nullptr)
        return CheckResult::fail ("warm open failed: " + error);
    // The remaining tests run on the second instance after the first is gone, so state shared
    // between instances that died with the first would show up here.
    cold.reset();

    auto& plugin = *warm;
    if (plugin.getName() != reference.getName())
        problems.add ("name \"" + plugin.getName() + "\", expected \"" + reference.getName() + "\"");

    juce::StringArray latencies;
    for (auto rate : {48000.0, 96000.0})
    {
        // On the second pass both processors are still prepared at 48 kHz, so they are released
        // before being prepared at 96 kHz. Both go through the same steps at the same rate, which
        // keeps their latencies comparable.
        plugin.releaseResources();
        AudioHarness::prepare (plugin, rate, 512);
        reference.releaseResources();
        AudioHarness::prepare (reference, rate, 512);
        // LV2 reports latency through an output port, written by the first run: play one block first.
        juce::AudioBuffer<float> silence (2, 512);
        juce::MidiBuffer midi;
        silence.clear();
        plugin.processBlock (silence, midi);
        // A re-prepared VST3 may still report the previous rate's latency until the host hears of the change.
        const auto latency = AudioHarness::settledLatency (plugin, reference.getLatencySamples());
        latencies.add (juce::String (latency) + " @" + juce::String (rate / 1000.0, 1) + "k");
        if (latency != reference.getLatencySamples())
            problems.add ("latency " + juce::String (latency) + " at " + juce::String (rate) +
                          " Hz, the processor reports " + juce::String (reference.getLatencySamples()));
    }

    // The layouts are looked at only when there is one bus each way, so a wrong bus count is
    // reported once and not followed by a misleading layout message.
    const auto inBuses = plugin.getBusCount (true), outBuses = plugin.getBusCount (false);
    if (inBuses != 1 || outBuses != 1)
        problems.add ("buses " + juce::String (inBuses) + " in / " + juce::String (outBuses) +
                      " out, expected 1/1");
    else if (plugin.getChannelLayoutOfBus (true, 0) != juce::AudioChannelSet::stereo() ||
             plugin.getChannelLayoutOfBus (false, 0) != juce::AudioChannelSet::stereo())
        problems.add ("default layout " + plugin.getChannelLayoutOfBus (true, 0).getDescription() + " -> " +
                      plugin.getChannelLayoutOfBus (false, 0).getDescription() + ", expected stereo");

    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add (juce::AudioChannelSet::mono());
    monoLayout.outputBuses.add (juce::AudioChannelSet::mono());
    // This asks about the layout without applying it, so the plug-in keeps its current buses for
    // the tests that follow.
    const auto monoOffered = plugin.checkBusesLayoutSupported (monoLayout);
    // A format that fixes its ports (LV2) cannot offer a second layout; only a VST3 must.
    if (!monoOffered && ctx.isVst3())
        problems.add ("mono layout refused, the processor supports it");

    if (plugin.acceptsMidi() != reference.acceptsMidi() || plugin.producesMidi() != reference.producesMidi())
        problems.add ("MIDI in/out " + juce::String ((int)plugin.acceptsMidi()) + "/" +
                      juce::String ((int)plugin.producesMidi()) + ", expected none");

    // Programs: whatever the format shows must be consistent and selecting one must not alter settings.
    const auto programs = plugin.getNumPrograms();
    const auto current = plugin.getCurrentProgram();
    // Having no programs is accepted whatever the current index says. With one program, 0 is the
    // only valid index and 1 is reported.
    if (programs < 0 || (programs > 0 && (current < 0 || current >= programs)))
        problems.add ("program " + juce::String (current) + " of " + juce::String (programs));
    // mix is dereferenced below, so the program test runs only when the parameters were found.
    auto params = PluginParameters::find (plugin);
    if (!params.complete())
        problems.add ("parameters missing: " + params.missing());
    else if (programs > 0)
    {
        AudioHarness::setParameter (*params.mix, 0.23f);
        // Read back instead of assuming 0.23, because a parameter may round what it is given; that
        // rounding must not count as a change made by the program.
        const auto before = params.mix->getValue();
        juce::String programName;
        ValidationContext::onMessageThread (
            [&]
            {
                // A negative current index was already reported above; the clamp makes the test go
                // on with program 0 instead of passing the bad index to the plug-in.
                programName = plugin.getProgramName (juce::jmax (0, current));
                plugin.setCurrentProgram (juce::jmax (0, current));
            });
        if (std::abs (params.mix->getValue() - before) > 1.0e-6f)
            problems.add ("selecting the current program changed \"mix\"");
    }

    const auto figure = "cold " + juce::String (coldMs, 0) + " ms, warm " + juce::String (warmMs, 0) +
                        " ms; \"" + plugin.getName() + "\"; latency " + latencies.joinIntoString (", ") +
                        "; buses " + juce::String (inBuses) + " in/" + juce::String (outBuses) +
                        " out stereo, mono " + (monoOffered ? "offered" : "not offered (fixed ports)") +
                        "; programs " + juce::String (programs) +
                        (problems.isEmpty() ? juce::String() : "; " + problems.joinIntoString ("; "));
    return CheckResult::passIf (problems.isEmpty(), figure);
}
/** The tail, on the hosted plug-in at every rate: a VST3 announces the engine's tail in whole samples
    (an LV2 has no way to announce one), and bursts followed by silence, mixed fully wet, come out below
    -120 dB of their peak from the latency plus that tail on. */
CheckResult tailAfterBursts (ValidationContext& ctx)
{
    juce::StringArray figures, problems;
    for (auto rate : ctx.sampleRates())
    {
        // Built anew for each rate, because the tail is counted in samples and is read after
        // preparing at that rate. It supplies the expected tail and latency, not the audio.
        const auto referenceOwner = ValidationContext::makeDirect();
        auto& reference = *referenceOwner;
        AudioHarness::prepare (reference, rate, 512);
        const auto announced = reference.getEngine().getTailSamples();
        const auto rateText = juce::String (rate / 1000.0, 2) + "k";

        juce::String error;
        auto plugin = ctx.createHosted (rate, 512, &error);
        if (plugin == nullptr)
            return CheckResult::fail ("could not open the plug-in at " + rateText + ": " + error);
        const auto channels = AudioHarness::prepare (*plugin, rate, 512);
        auto params = PluginParameters::find (*plugin);
        if (!params.complete())
            return CheckResult::fail ("parameters missing: " + params.missing());
        AudioHarness::setParameter (*params.mix, 1.0f);
        // One block first: the mix takes effect, and LV2 reports latency through a port written by run.
        juce::AudioBuffer<float> silence (channels, 512);
        juce::MidiBuffer midi;
        silence.clear();
        plugin->processBlock (silence, midi);
        const auto latency = AudioHarness::settledLatency (*plugin, reference.getLatencySamples());

        juce::String reported = "not announced";
        if (ctx.isVst3())
        {
            // The host interface gives seconds, so the product can land just beside a whole
            // number: a tail of 1000 samples may come back as 999.9999, which truncation would
            // turn into 999.
            const auto samples = juce::roundToInt (plugin->getTailLengthSeconds() * rate);
            reported = juce::String (samples);
            if (samples != announced)
                problems.add ("at " + rateText + " the tail reported is " + juce::String (samples) +
                              " samples, the engine's is " + juce::String (announced));
        }

        // The slowest ring is the high-passes' near 12 Hz: a low burst excites it most, noise everything.
        const auto burstLength = (int)(0.1 * rate);
        // Room for the burst, its delay, the announced tail and a further quarter second in which
        // an overlong tail can be seen. At 48 kHz with a latency of 300 and a tail of 5000 that is
        // 4800 + 300 + 5000 + 12000 = 22100 samples.
        juce::AudioBuffer<float> input (channels, burstLength + latency + announced + (int)(0.25 * rate)),
            output;
        // Clearing once is enough: both bursts write the same first burstLength samples, so the
        // second fully replaces the first and the rest stays silent.
        input.clear();
        auto random = ctx.random (30);
        int longest = 0;
        // Burst 0 is a 40 Hz sine, four whole cycles in 0.1 s and the same in each channel; burst
        // 1 is full-scale noise drawn separately for each channel.
        for (const auto burst : {0, 1})
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < burstLength; ++i)
                    input.setSample (
                        c, i,
                        burst == 0 ? (float)std::sin (juce::MathConstants<double>::twoPi * 40.0 * i / rate)
                                   : 2.0f * random.nextFloat() - 1.0f);
            // Clears what still rings from the previous burst, which would otherwise be counted in
            // this one's tail.
            plugin->reset();
            AudioHarness::run (*plugin, input, output, [] (int) { return 512; });

            const auto peak = output.getMagnitude (0, output.getNumSamples());
            // tailFloorDb is a positive number of decibels: 120 gives a factor of 1e-6, so a peak
            // of 0.5 sets the floor at 5e-7. The message below has -120 dB as fixed text and must
            // follow if the constant changes. Silent output makes the floor 0, which each sample
            // reaches, so a mute plug-in fails.
            const auto floor = peak * (float)std::pow (10.0, -TrivelleEngine::tailFloorDb / 20.0);
            const auto tailStart = burstLength + latency;
            // Starting one before the tail makes the length 0 when no sample reaches the floor.
            // With tailStart 5100 and the last loud sample at 5999, the length is 5999 + 1 - 5100
            // = 900.
            int last = tailStart - 1;
            for (int c = 0; c < channels; ++c)
                for (int i = tailStart; i < output.getNumSamples(); ++i)
                    if (std::abs (output.getSample (c, i)) >= floor)
                        last = juce::jmax (last, i);
            longest = juce::jmax (longest, last + 1 - tailStart);
        }

        figures.add (rateText + " " + reported + "/" + juce::String (announced) + " (measured " +
                     juce::String (longest) + ")");
        // A tail exactly as long as announced passes. The limit is the engine's figure, not the
        // plug-in's own report, so this also applies to an LV2, which reports none.
        if (longest > announced)
            problems.add ("at " + rateText + " the output stays above -120 dB of its peak for " +
                          juce::String (longest) + " samples past the latency, the tail is " +
                          juce::String (announced));
    }
    return CheckResult::passIf (
        problems.isEmpty(),
        "tail reported/engine's in samples: " + figures.joinIntoString (", ") +
            (problems.isEmpty() ? juce::String() : "; " + problems.joinIntoString ("; ")));
}
} // namespace

// --only matches parts of names, so "open" also selects the editor checks with "open" in their
// names.
std::vector<Check> openChecks()
{
    return {{"open", openAndDescribe}, {"tail", tailAfterBursts}};
}
} // namespace trivelle::validate
