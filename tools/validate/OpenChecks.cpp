// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "PluginParameters.h"
#include "ValidationContext.h"

#include "processor/TrivelleAudioProcessor.h"

namespace trivelle::validate
{
namespace
{
CheckResult openAndDescribe (ValidationContext& ctx)
{
    juce::StringArray problems;
    TrivelleAudioProcessor reference;
    AudioHarness::prepare (reference, 48000.0, 512);

    juce::String error;
    auto started = juce::Time::getMillisecondCounterHiRes();
    auto cold = ctx.createHosted (48000.0, 512, &error);
    const auto coldMs = juce::Time::getMillisecondCounterHiRes() - started;
    if (cold == nullptr)
        return CheckResult::fail ("cold open failed: " + error);

    started = juce::Time::getMillisecondCounterHiRes();
    auto warm = ctx.createHosted (48000.0, 512, &error);
    const auto warmMs = juce::Time::getMillisecondCounterHiRes() - started;
    if (warm == nullptr)
        return CheckResult::fail ("warm open failed: " + error);
    cold.reset();

    auto& plugin = *warm;
    if (plugin.getName() != reference.getName())
        problems.add ("name \"" + plugin.getName() + "\", expected \"" + reference.getName() + "\"");

    juce::StringArray latencies;
    for (auto rate : {48000.0, 96000.0})
    {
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

    if (std::abs (plugin.getTailLengthSeconds() - reference.getTailLengthSeconds()) > 1.0e-3)
        problems.add ("tail " + juce::String (plugin.getTailLengthSeconds()) + " s, expected " +
                      juce::String (reference.getTailLengthSeconds()));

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
    if (programs < 0 || (programs > 0 && (current < 0 || current >= programs)))
        problems.add ("program " + juce::String (current) + " of " + juce::String (programs));
    auto params = PluginParameters::find (plugin);
    if (!params.complete())
        problems.add ("parameters missing: " + params.missing());
    else if (programs > 0)
    {
        AudioHarness::setParameter (*params.mix, 0.23f);
        const auto before = params.mix->getValue();
        juce::String programName;
        ValidationContext::onMessageThread (
            [&]
            {
                programName = plugin.getProgramName (juce::jmax (0, current));
                plugin.setCurrentProgram (juce::jmax (0, current));
            });
        if (std::abs (params.mix->getValue() - before) > 1.0e-6f)
            problems.add ("selecting the current program changed \"mix\"");
    }

    const auto figure = "cold " + juce::String (coldMs, 0) + " ms, warm " + juce::String (warmMs, 0) +
                        " ms; \"" + plugin.getName() + "\"; latency " + latencies.joinIntoString (", ") +
                        "; tail " + juce::String (plugin.getTailLengthSeconds(), 3) + " s; buses " +
                        juce::String (inBuses) + " in/" + juce::String (outBuses) + " out stereo, mono " +
                        (monoOffered ? "offered" : "not offered (fixed ports)") + "; programs " +
                        juce::String (programs) +
                        (problems.isEmpty() ? juce::String() : "; " + problems.joinIntoString ("; "));
    return CheckResult::passIf (problems.isEmpty(), figure);
}
} // namespace

std::vector<Check> openChecks()
{
    return {{"open", openAndDescribe}};
}
} // namespace trivelle::validate
