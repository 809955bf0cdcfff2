// SPDX-License-Identifier: GPL-3.0-or-later
// A host's stop and start, and its own bypass switch, through the built plug-in. The VST3 goes through the
// framework's hosting classes; the LV2 through our own small host, which reaches the instance's
// activate()/deactivate() and its enabled port directly (the framework's LV2 hosting makes a new instance
// on every prepareToPlay).
#include "AudioHarness.h"
#include "Checks.h"
#include "Lv2TestHost.h"
#include "PluginParameters.h"
#include "TestSignals.h"
#include "ValidationContext.h"

#include <cstring>

namespace trivelle::validate
{
namespace
{
using trivelle::test::Lv2TestHost;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** How two renders differ, sample by sample and bit by bit. */
struct Difference
{
    int samples = 0;
    int first = -1;
    float largest = 0.0f;

    bool none() const noexcept { return samples == 0; }
    juce::String describe() const
    {
        return none() ? juce::String ("bit-identical")
                      : juce::String (samples) + " samples differ, the first at " + juce::String (first) +
                            ", by up to " + juce::String (largest, 6);
    }
};

Difference compare (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    Difference d;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        {
            const auto x = a.getSample (c, i), y = b.getSample (c, i);
            if (std::memcmp (&x, &y, sizeof (float)) == 0)
                continue;
            ++d.samples;
            d.first = d.first < 0 ? i : juce::jmin (d.first, i);
            const auto gap = std::abs (x - y);
            d.largest =
                std::isfinite (gap) ? juce::jmax (d.largest, gap) : std::numeric_limits<float>::infinity();
        }
    return d;
}

/** Two seconds of noise, then two seconds of programme: a sweep under quieter noise. */
struct Signals
{
    explicit Signals (juce::Random random)
        : noise (2, (int)(2 * rate))
        , programme (2, (int)(2 * rate))
    {
        TestSignals::whiteNoise (noise, random, 0.5f);
        TestSignals::sweep (programme, rate, 0.5f);
        juce::AudioBuffer<float> under (2, programme.getNumSamples());
        TestSignals::whiteNoise (under, random, 0.1f);
        for (int c = 0; c < 2; ++c)
            programme.addFrom (c, 0, under, c, 0, under.getNumSamples());
    }
    juce::AudioBuffer<float> noise, programme;
};

/** Runs input through the LV2 host in blocks; before each block, beforeBlock (if given) sees its index. */
juce::AudioBuffer<float> runLv2 (Lv2TestHost& host, const juce::AudioBuffer<float>& input,
                                 const std::function<void (int)>& beforeBlock = {})
{
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    for (int start = 0, index = 0; start < input.getNumSamples(); start += blockSize, ++index)
    {
        const auto length = juce::jmin (blockSize, input.getNumSamples() - start);
        if (beforeBlock)
            beforeBlock (index);
        const float* in[] = {input.getReadPointer (0, start), input.getReadPointer (1, start)};
        float* out[] = {output.getWritePointer (0, start), output.getWritePointer (1, start)};
        host.run (length, in, out);
    }
    return output;
}

std::unique_ptr<Lv2TestHost> openLv2 (ValidationContext& ctx, juce::String& problem)
{
    auto host =
        std::make_unique<Lv2TestHost> (ctx.options().pluginPath.toStdString(),
                                       ctx.description().fileOrIdentifier.toStdString(), rate, blockSize);
    if (!host->ok())
    {
        problem = "our LV2 host could not open the plug-in: " + juce::String (host->error());
        return nullptr;
    }
    return host;
}

/** Noise, a stop and a start, then programme: the output must be a fresh instance's, bit for bit. */
CheckResult resetAfterStop (ValidationContext& ctx)
{
    const Signals signals (ctx.random (70));
    juce::AudioBuffer<float> played, fresh;
    juce::String how;

    if (ctx.isVst3())
    {
        auto first = ctx.createHosted (rate, blockSize);
        auto second = ctx.createHosted (rate, blockSize);
        if (first == nullptr || second == nullptr)
            return CheckResult::fail ("could not open the plug-in");
        AudioHarness::prepare (*first, rate, blockSize);
        AudioHarness::prepare (*second, rate, blockSize);
        AudioHarness::process (*first, signals.noise, blockSize);
        // The framework's VST3 host: setProcessing (false), setActive (false), setActive (true),
        // setProcessing (true).
        first->reset();
        played = AudioHarness::process (*first, signals.programme, blockSize);
        fresh = AudioHarness::process (*second, signals.programme, blockSize);
        how = "host stop and start (setProcessing/setActive off and on)";
    }
    else
    {
        juce::String problem;
        auto first = openLv2 (ctx, problem);
        auto second = openLv2 (ctx, problem);
        if (first == nullptr || second == nullptr)
            return CheckResult::fail (problem);
        first->activate();
        second->activate();
        runLv2 (*first, signals.noise);
        first->deactivate();
        first->activate();
        played = runLv2 (*first, signals.programme);
        fresh = runLv2 (*second, signals.programme);
        how = "deactivate() and activate()";
    }

    const auto difference = compare (played, fresh);
    return CheckResult::passIf (difference.none(), "2 s of noise, " + how +
                                                       ", 2 s of programme against a fresh "
                                                       "instance: " +
                                                       difference.describe());
}

/** An impulse, with the host's bypass switched on: it must come out at the reported latency, exactly. */
CheckResult hostBypassLatency (ValidationContext& ctx)
{
    // A block of silence first, so the bypass is in force, then the impulse.
    juce::AudioBuffer<float> input (2, blockSize * 8), output;
    input.clear();
    for (int c = 0; c < 2; ++c)
        input.setSample (c, blockSize, 1.0f);
    int latency = 0;
    juce::String how;

    if (ctx.isVst3())
    {
        auto plugin = ctx.createHosted (rate, blockSize);
        if (plugin == nullptr)
            return CheckResult::fail ("could not open the plug-in");
        AudioHarness::prepare (*plugin, rate, blockSize);
        auto* hostBypass = plugin->getBypassParameter();
        if (hostBypass == nullptr)
            return CheckResult::fail ("the VST3 offers the host no bypass parameter");
        AudioHarness::setParameter (*hostBypass, 1.0f);
        AudioHarness::run (*plugin, input, output, [] (int) { return blockSize; });
        latency = AudioHarness::settledLatency (*plugin);
        how = "the host's bypass parameter (\"" + hostBypass->getName (64) + "\") on";
    }
    else
    {
        juce::String problem;
        auto host = openLv2 (ctx, problem);
        if (host == nullptr)
            return CheckResult::fail (problem);
        host->setEnabled (0.0f);
        host->activate();
        output = runLv2 (*host, input);
        latency = juce::roundToInt (host->latency());
        how = "enabled = 0";
    }

    juce::AudioBuffer<float> expected (2, input.getNumSamples());
    expected.clear();
    for (int c = 0; c < 2; ++c)
        expected.setSample (c, blockSize + latency, 1.0f);
    const auto difference = compare (output, expected);
    int cameOutAt = -1;
    for (int i = 0; i < output.getNumSamples() && cameOutAt < 0; ++i)
        if (output.getSample (0, i) != 0.0f)
            cameOutAt = i - blockSize;
    return CheckResult::passIf (difference.none(), "impulse with " + how + ": first non-zero output at " +
                                                       juce::String (cameOutAt) + ", reported latency " +
                                                       juce::String (latency) +
                                                       "; against the impulse "
                                                       "delayed by the latency: " +
                                                       difference.describe());
}

/** Programme with the bypass switched on and off mid-stream, by the host's switch and by the plug-in's own
    parameter: both must give the same output, bit for bit. */
CheckResult hostBypassMidStream (ValidationContext& ctx)
{
    const Signals signals (ctx.random (71));
    const auto on = [] (int block) { return block >= 40 && block < 120; };
    juce::AudioBuffer<float> byHost, byOwn;
    juce::String how;

    if (ctx.isVst3())
    {
        auto run = [&] (bool useHostSwitch, juce::AudioBuffer<float>& out) -> juce::String
        {
            auto plugin = ctx.createHosted (rate, blockSize);
            if (plugin == nullptr)
                return "could not open the plug-in";
            AudioHarness::prepare (*plugin, rate, blockSize);
            auto params = PluginParameters::find (*plugin);
            auto* hostBypass = plugin->getBypassParameter();
            auto* which = useHostSwitch ? hostBypass : params.bypass;
            if (which == nullptr)
                return useHostSwitch ? "the VST3 offers the host no bypass parameter" : "no bypass parameter";
            AudioHarness::run (
                *plugin, signals.programme, out, [] (int) { return blockSize; },
                [&] (int start, int length)
                {
                    const auto next = (start + length) / blockSize;
                    if (on (next) != on (next - 1))
                        AudioHarness::setParameter (*which, on (next) ? 1.0f : 0.0f);
                });
            return {};
        };
        for (auto problem : {run (true, byHost), run (false, byOwn)})
            if (problem.isNotEmpty())
                return CheckResult::fail (problem);
        how = "the host's bypass parameter";
    }
    else
    {
        juce::String problem;
        auto hostSwitch = openLv2 (ctx, problem);
        auto ownSwitch = openLv2 (ctx, problem);
        if (hostSwitch == nullptr || ownSwitch == nullptr)
            return CheckResult::fail (problem);
        const auto bypass = ctx.description().fileOrIdentifier.toStdString() + ":bypass";
        hostSwitch->activate();
        ownSwitch->activate();
        byHost = runLv2 (*hostSwitch, signals.programme,
                         [&] (int block) { hostSwitch->setEnabled (on (block) ? 0.0f : 1.0f); });
        byOwn = runLv2 (*ownSwitch, signals.programme,
                        [&] (int block)
                        {
                            if (on (block) != on (block - 1))
                                ownSwitch->sendSet (bypass, on (block) ? 1.0f : 0.0f);
                        });
        how = "the enabled port";
    }

    const auto difference = compare (byHost, byOwn);
    return CheckResult::passIf (difference.none(),
                                "programme bypassed from block 40 to 120 by " + how +
                                    " against the plug-in's own bypass: " + difference.describe());
}

/** VST3 hosts show the parameters by name: one Bypass, the host's switch and the plug-in's own at once. */
CheckResult oneBypass (ValidationContext& ctx)
{
    // An LV2 always has its lv2:enabled port besides its parameters, and hosts show that port as their
    // own switch (the framework's hosting names it Bypass too).
    if (!ctx.isVst3())
        return CheckResult::skip ("VST3 only: the LV2's host switch is its enabled port");
    auto plugin = ctx.createHosted (rate, blockSize);
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    juce::StringArray names;
    int bypasses = 0;
    for (auto* p : plugin->getParameters())
    {
        names.add (p->getName (64));
        bypasses += p->getName (64).equalsIgnoreCase ("Bypass") ? 1 : 0;
    }
    return CheckResult::passIf (bypasses == 1, juce::String (bypasses) + " parameter(s) named Bypass among " +
                                                   names.joinIntoString (", "));
}
} // namespace

std::vector<Check> resetAndBypassChecks()
{
    return {{"reset after stop", resetAfterStop},
            {"host bypass keeps the latency", hostBypassLatency},
            {"host bypass switched mid-stream", hostBypassMidStream},
            {"one Bypass parameter", oneBypass}};
}
} // namespace trivelle::validate
