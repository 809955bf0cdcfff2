// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "PluginParameters.h"
#include "TestSignals.h"
#include "ValidationContext.h"

#include "processor/TrivelleAudioProcessor.h"

#include <cstring>

namespace trivelle::validate
{
namespace
{
/** Two fresh instances, the same settings, input and block lengths: the outputs must be bit-identical. */
CheckResult twoRuns (ValidationContext& ctx, bool direct)
{
    // All random choices are made before the first render and only read by it. Drawing any of them
    // inside render would give the two instances different work.
    auto random = ctx.random (10);
    const double rate = 48000.0;
    juce::AudioBuffer<float> input (2, (int)rate * ctx.options().strictness / 5);
    TestSignals::whiteNoise (input, random, 0.3f);
    juce::AudioBuffer<float> sweep (2, input.getNumSamples());
    TestSignals::sweep (sweep, rate, 0.5f);
    for (int c = 0; c < 2; ++c)
        input.addFrom (c, 0, sweep, c, 0, input.getNumSamples());

    std::vector<int> lengths;
    // Lengths from 1 to 512 are drawn until they cover the input. The last one may reach past the
    // end, where AudioHarness::run shortens it.
    for (int total = 0; total < input.getNumSamples(); total += lengths.back())
        lengths.push_back (1 + random.nextInt (512));
    const float settings[] = {random.nextFloat(), random.nextFloat()};

    // Builds, prepares and sets up a new instance on each call, so no state carries over from the
    // first run. An empty buffer signals that the instance or a parameter was missing.
    auto render = [&]() -> juce::AudioBuffer<float>
    {
        std::shared_ptr<juce::AudioProcessor> processor;
        if (direct)
            processor = ValidationContext::makeDirect();
        else
            processor = std::shared_ptr<juce::AudioProcessor> (ctx.createHosted (rate, 512));
        juce::AudioBuffer<float> out;
        if (processor == nullptr)
            return out;
        // 512 is the largest length that can be drawn, so no block exceeds the announced maximum.
        AudioHarness::prepare (*processor, rate, 512);
        auto params = PluginParameters::find (*processor);
        if (!params.complete())
            return out;
        AudioHarness::setParameter (*params.highCut, settings[0]);
        AudioHarness::setParameter (*params.mix, settings[1]);
        size_t next = 0;
        // The index starts at 0 in each render, so block n has the same length in both.
        AudioHarness::run (*processor, input, out, [&] (int) { return lengths[next++ % lengths.size()]; });
        return out;
    };

    const auto first = render();
    const auto second = render();
    // Checked before comparing, because two empty buffers would have no differing samples and
    // pass.
    if (first.getNumSamples() == 0 || second.getNumSamples() == 0)
        return CheckResult::fail ("could not render (plug-in or parameters missing)");

    int differing = 0, firstAt = -1;
    for (int c = 0; c < first.getNumChannels(); ++c)
        for (int i = 0; i < first.getNumSamples(); ++i)
            if (std::memcmp (first.getReadPointer (c, i), second.getReadPointer (c, i), sizeof (float)) != 0)
            {
                ++differing;
                // Channels are scanned one after the other, so the minimum is needed for the
                // earliest position: first differences at 900 on the left and 300 on the right
                // give 300.
                firstAt = firstAt < 0 ? i : juce::jmin (firstAt, i);
            }
    return CheckResult::passIf (differing == 0,
                                juce::String (first.getNumSamples()) + " samples x 2 channels in " +
                                    juce::String ((int)lengths.size()) +
                                    " blocks of 1..512: " + juce::String (differing) + " samples differ" +
                                    (differing > 0 ? " (first at " + juce::String (firstAt) + ")" : ""));
}
} // namespace

std::vector<Check> determinismChecks()
{
    // Comparing the two results narrows a fault down: if only the hosted run differs, the cause
    // lies outside the processor class used directly.
    return {{"determinism (direct)", [] (ValidationContext& ctx) { return twoRuns (ctx, true); }},
            {"determinism", [] (ValidationContext& ctx) { return twoRuns (ctx, false); }}};
}
} // namespace trivelle::validate
