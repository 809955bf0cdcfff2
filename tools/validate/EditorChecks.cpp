// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "EditorWindow.h"
#include "TestSignals.h"
#include "ValidationContext.h"

#include <atomic>
#include <clocale>
#include <cstdio>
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

/** Opens the editor on the message thread, waits, and closes it; returns the editor's size, empty if
    none. The close avoids the framework's faults (EditorWindow::close) unless asked to provoke them:
    then the window is deleted straight from a message, as a host would, which on JUCE 7.0.5 crashes when
    the embedded view still has a call queued (see quickCloseInProcess). */
juce::Rectangle<int> openAndClose (juce::AudioProcessor& processor, int dwellMs,
                                   bool avoidFrameworkFaults = true)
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
    if (avoidFrameworkFaults)
        EditorWindow::close (window);
    else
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

const juce::String quickCloseName{"editor closed while it opens, in this process"};

/** The framework's XEmbedComponent fault provoked: editors closed straight from a message 0 to 24 ms after
    opening, while the view's opening round trip (scale factor, then size) is in flight. Crashes the
    process on JUCE 7.0.5 (reliably with the LV2 host), so it runs only when named, in a child. */
CheckResult quickCloseInProcess (ValidationContext& ctx)
{
    if (!ValidationContext::hasDisplay())
        return noDisplay();
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    AudioHarness::prepare (*plugin, 48000.0, 512);

    const int times = 20 * ctx.options().strictness;
    int empty = 0;
    for (int i = 0; i < times; ++i)
        empty += openAndClose (*plugin, i % 25, false).isEmpty() ? 1 : 0;
    return CheckResult::passIf (empty == 0, juce::String (times) + " editors closed 0-24 ms after opening, " +
                                                juce::String (empty) + " without an editor");
}

/** Runs the check called childCheck in a child validator, so that a framework crash it provokes is
    reported rather than ending this run: KNOWN (with the child's backtrace) while the fault is there,
    PASS once a framework no longer has it. */
CheckResult runReproducerInChild (ValidationContext& ctx, const juce::String& childCheck,
                                  const juce::String& knownFigure)
{
    if (!ValidationContext::hasDisplay())
        return noDisplay();

    const auto& options = ctx.options();
    juce::StringArray command{
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        "--only",
        childCheck,
        "--seed",
        juce::String (options.seed),
        "--strictness",
        juce::String (options.strictness),
        "--timeout",
        juce::String (options.timeoutSeconds)};
    if (options.otherPluginPath.isNotEmpty())
        command.addArray ({"--other", options.otherPluginPath});
    command.add (options.pluginPath);

    juce::ChildProcess child;
    if (!child.start (command))
        return CheckResult::fail ("could not start " + command[0]);
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (10000);
    const auto exitCode = child.getExitCode();

    const auto childLine = [&] (const juce::String& status)
    {
        return output.fromFirstOccurrenceOf (status + " " + childCheck + ": ", false, false)
            .upToFirstOccurrenceOf ("\n", false, false)
            .upToLastOccurrenceOf (" [", false, false);
    };
    if (exitCode == 0 && output.contains ("SKIP " + childCheck))
        return CheckResult::skip (childLine ("SKIP"));
    if (exitCode == 0 && output.contains ("PASS " + childCheck))
        return CheckResult::pass (childLine ("PASS") + " without a crash: the framework fault did not show");

    const auto crashLine = "FAIL " + childCheck + ": the plug-in crashed";
    if (exitCode == 3 && output.contains (crashLine))
    {
        auto lines = juce::StringArray::fromLines (output.fromFirstOccurrenceOf (crashLine, false, false));
        lines.removeEmptyStrings();
        std::printf ("  child: %s%s\n", crashLine.toRawUTF8(),
                     lines.joinIntoString ("\n  child: ").toRawUTF8());
        std::fflush (stdout);
        return CheckResult::knownFrameworkFault (knownFigure);
    }

    return CheckResult::fail ("the child validator ended with " + juce::String (exitCode) + ": " +
                              output.getLastCharacters (600));
}

CheckResult quickClose (ValidationContext& ctx)
{
    return runReproducerInChild (
        ctx, quickCloseName,
        "JUCE 7.0.5's XEmbedComponent crashed the host when an editor was deleted during its opening round "
        "trip (a queued callAsync holding a raw this, juce_linux_XEmbedComponent.cpp "
        "Pimpl::handleX11Event); the other editor checks close the way that avoids it");
}

} // namespace

std::vector<Check> editorChecks()
{
    return {{"editor open/close", openClose},
            {"editor lifecycle", lifecycle},
            {"editor closed while it opens", quickClose},
            {quickCloseName, quickCloseInProcess, true}};
}
} // namespace trivelle::validate
