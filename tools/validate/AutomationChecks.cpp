// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "EditorWindow.h"
#include "PluginParameters.h"
#include "TestSignals.h"
#include "ValidationContext.h"

#include <atomic>
#include <thread>

namespace trivelle::validate
{
namespace
{
// Changes parameters from inside the block-length callback of AudioHarness::run. The callback is
// called just before each block is filled and processed, so every change falls on a block boundary
// and on the same thread as the audio.
CheckResult automationEvery32 (ValidationContext& ctx)
{
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    const auto channels = AudioHarness::prepare (*plugin, 48000.0, 512);
    auto params = PluginParameters::find (*plugin);
    if (!params.complete())
        return CheckResult::fail ("parameters missing: " + params.missing());

    auto random = ctx.random (5);
    // Multiplies before dividing, so small strictness values keep their precision: 5 gives 48000
    // samples, one second or 1500 blocks of 32, and 1 gives 9600 samples.
    juce::AudioBuffer<float> input (channels, 48000 * ctx.options().strictness / 5), output;
    TestSignals::sweep (input, 48000.0, 0.8f);
    int changes = 0;
    AudioHarness::run (*plugin, input, output,
                       [&] (int)
                       {
                           // Before every 32-sample block: a new value for one or all of the parameters.
                           for (auto* p : params.all())
                               if (p != params.bypass || random.nextInt (16) == 0)
                               {
                                   // A boolean parameter gets exactly 0 or 1, any other a value
                                   // across the normalised range.
                                   AudioHarness::setParameter (*p, p->isBoolean() ? (float)random.nextInt (2)
                                                                                  : random.nextFloat());
                                   ++changes;
                               }
                           return 32;
                       });
    const auto scan = TestSignals::scan (output, channels, 0, output.getNumSamples());
    // The output is loudness-matched to a 0.8-peak input; far above full scale means the changes misbehave.
    const auto ok = scan.clean() && scan.peak < 8.0f;
    return CheckResult::passIf (
        ok, juce::String (changes) + " changes over " + juce::String (output.getNumSamples()) +
                " samples in 32-sample blocks: " + juce::String (scan.nonFinite) + " non-finite, " +
                juce::String (scan.subnormal) + " subnormal, peak " + juce::String (scan.peak, 2));
}

// Runs three parties at once: a thread of its own processes noise without pause, the message
// thread sets parameters and, with a display, an editor is open on the same plug-in. At the end
// the parameters must hold the values set last.
CheckResult messageThreadStorm (ValidationContext& ctx)
{
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    const auto channels = AudioHarness::prepare (*plugin, 48000.0, 256);
    auto params = PluginParameters::find (*plugin);
    // All early returns come before the audio thread starts; leaving the function with that thread
    // unjoined would terminate the process.
    if (!params.complete())
        return CheckResult::fail ("parameters missing: " + params.missing());

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, badSamples{0};
    std::thread audio (
        [&]
        {
            // Each thread draws from its own generator, since juce::Random must not be shared
            // between threads without a lock.
            auto random = ctx.random (51);
            juce::AudioBuffer<float> buffer (channels, 256);
            juce::MidiBuffer midi;
            while (!stop)
            {
                // processBlock works in place, so the buffer holds the last output by now and
                // needs fresh noise each round. The scan below then sees output only.
                TestSignals::whiteNoise (buffer, random, 0.5f);
                plugin->processBlock (buffer, midi);
                const auto scan = TestSignals::scan (buffer, channels, 0, 256);
                badSamples += scan.nonFinite + scan.subnormal;
                ++blocks;
            }
        });

    const auto withEditor = ValidationContext::hasDisplay();
    std::unique_ptr<EditorWindow> window;
    if (withEditor)
        ValidationContext::onMessageThread ([&] { window = std::make_unique<EditorWindow> (*plugin); });

    auto random = ctx.random (52);
    const int iterations = 50 * ctx.options().strictness;
    float last[3] = {};
    // One call per round rather than one for the whole loop, so the sets are spread over many
    // visits to the message thread. A strictness of 5 makes 250 rounds, or 750 sets.
    for (int i = 0; i < iterations; ++i)
        ValidationContext::onMessageThread (
            [&]
            {
                for (int k = 0; k < 3; ++k)
                {
                    auto* p = params.all()[k];
                    last[k] = p->isBoolean() ? (float)random.nextInt (2) : random.nextFloat();
                    AudioHarness::setParameter (*p, last[k]);
                }
            });

    // Let the editor's timers and the parameter notifications run a while longer with audio going.
    juce::Thread::sleep (200);
    // The editor goes first, while audio is still running, so closing it during processing is
    // exercised too. The join must come before the results are read and before the plug-in, which
    // the thread uses by reference, is destroyed.
    EditorWindow::close (window);
    stop = true;
    audio.join();

    int mismatched = 0;
    // Compares with a tolerance of 0.01 in normalised units, so small rounding on the way through
    // the plug-in does not count as a lost change.
    for (int k = 0; k < 3; ++k)
        if (std::abs (params.all()[k]->getValue() - last[k]) > 0.01f)
            ++mismatched;

    // Requiring at least one block keeps the check from passing when the audio thread never got to
    // process anything.
    const auto ok = badSamples == 0 && mismatched == 0 && blocks > 0;
    return CheckResult::passIf (
        ok, juce::String (iterations) + " x 3 parameter sets on the message thread, " +
                juce::String (blocks.load()) + " blocks processed meanwhile, editor " +
                (withEditor ? "open" : "not opened (no display)") + ": " + juce::String (badSamples.load()) +
                " bad samples, " + juce::String (mismatched) + " parameters not at their last value");
}
} // namespace

std::vector<Check> automationChecks()
{
    return {{"automation every 32 samples", automationEvery32},
            {"parameter storm while processing", messageThreadStorm}};
}
} // namespace trivelle::validate
