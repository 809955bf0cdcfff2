// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "EditorWindow.h"
#include "TestSignals.h"
#include "ValidationContext.h"

#include <atomic>
#include <clocale>
#include <thread>

namespace trivelle::validate
{
namespace
{
struct LocaleSnapshot
{
    std::string all, decimalPoint;

    static LocaleSnapshot take()
    {
        const auto* all = std::setlocale (LC_ALL, nullptr);
        return {all != nullptr ? all : "", std::localeconv()->decimal_point};
    }
    bool operator== (const LocaleSnapshot& other) const
    {
        return all == other.all && decimalPoint == other.decimalPoint;
    }
};

CheckResult noDisplay()
{
    return CheckResult::skip ("no DISPLAY set; editors need one (run under xvfb-run)");
}

/** Opens and closes the editor on the message thread; returns the editor's size, empty if none. */
juce::Rectangle<int> openAndClose (juce::AudioProcessor& processor, int dwellMs)
{
    juce::Rectangle<int> bounds;
    std::unique_ptr<EditorWindow> window;
    ValidationContext::onMessageThread (
        [&]
        {
            window = std::make_unique<EditorWindow> (processor);
            bounds = window->editorBounds();
        });
    if (dwellMs > 0)
        juce::Thread::sleep (dwellMs);
    ValidationContext::onMessageThread ([&] { window.reset(); });
    return bounds;
}

CheckResult openClose (ValidationContext& ctx)
{
    if (!ValidationContext::hasDisplay())
        return noDisplay();
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    AudioHarness::prepare (*plugin, 48000.0, 512);

    const LocaleSnapshot before{ctx.startupLocale(), ctx.startupDecimalPoint()};
    const int times = 5 * ctx.options().strictness;
    int empty = 0;
    juce::Rectangle<int> size;
    for (int i = 0; i < times; ++i)
    {
        size = openAndClose (*plugin, i % 10 == 0 ? 200 : 60);
        empty += size.isEmpty() ? 1 : 0;
    }
    LocaleSnapshot after;
    ValidationContext::onMessageThread ([&] { after = LocaleSnapshot::take(); });
    const auto ok = empty == 0 && before == after;
    return CheckResult::passIf (
        ok, juce::String (times) + " open/close, editor " + juce::String (size.getWidth()) + "x" +
                juce::String (size.getHeight()) + ", " + juce::String (empty) +
                " without an editor; locale \"" + juce::String (after.all) + "\" decimal point '" +
                juce::String (after.decimalPoint) + "'" +
                (before == after ? " unchanged" : " CHANGED from \"" + juce::String (before.all) + "\""));
}

CheckResult lifecycle (ValidationContext& ctx)
{
    if (!ValidationContext::hasDisplay())
        return noDisplay();
    juce::StringArray problems;

    // Before prepareToPlay: a host may show the editor of a plug-in that never played.
    {
        auto plugin = ctx.createHosted();
        if (plugin == nullptr)
            return CheckResult::fail ("could not open the plug-in");
        if (openAndClose (*plugin, 100).isEmpty())
            problems.add ("no editor before prepare");
        // After releaseResources.
        AudioHarness::prepare (*plugin, 44100.0, 256);
        plugin->releaseResources();
        if (openAndClose (*plugin, 100).isEmpty())
            problems.add ("no editor after releaseResources");
    }

    // While processing on another thread.
    auto plugin = ctx.createHosted();
    const auto channels = AudioHarness::prepare (*plugin, 48000.0, 128);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, bad{0};
    std::thread audio (
        [&]
        {
            auto random = ctx.random (71);
            juce::AudioBuffer<float> buffer (channels, 128);
            juce::MidiBuffer midi;
            while (!stop)
            {
                TestSignals::whiteNoise (buffer, random, 0.5f);
                plugin->processBlock (buffer, midi);
                bad += TestSignals::scan (buffer, channels, 0, 128).nonFinite;
                ++blocks;
            }
        });
    const int times = ctx.options().strictness;
    for (int i = 0; i < times; ++i)
        if (openAndClose (*plugin, 50).isEmpty())
            problems.add ("no editor while processing");
    stop = true;
    audio.join();
    if (bad > 0)
        problems.add (juce::String (bad.load()) + " non-finite samples while the editor opened");

    return CheckResult::passIf (
        problems.isEmpty(), "opened before prepare, after releaseResources, and " + juce::String (times) +
                                " times while " + juce::String (blocks.load()) + " blocks were processed" +
                                (problems.isEmpty() ? "" : "; " + problems.joinIntoString ("; ")));
}
} // namespace

std::vector<Check> editorChecks()
{
    return {{"editor open/close", openClose}, {"editor lifecycle", lifecycle}};
}
} // namespace trivelle::validate
