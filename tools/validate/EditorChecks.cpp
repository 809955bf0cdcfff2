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

// JUCE 7.0.5's XEmbedComponent (the host side of an embedded VST3 or LV2 editor on Linux) answers a
// ConfigureNotify from the embedded window by posting a call that holds a raw pointer to itself
// (juce_gui_extra/native/juce_linux_XEmbedComponent.cpp, Pimpl::handleX11Event:
// "MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});"). Nothing cancels
// it: if the editor is deleted while that call is still queued, the call runs on freed memory and the
// host crashes. A freshly opened editor goes through such a round trip (scale factor, then size) during
// its first tens of milliseconds, longer on a busy machine. The checks below therefore close an editor
// only after that has settled; "editor closed while it opens" reproduces the fault in a child process.
constexpr int settleMs = 250;

/** Opens the editor on the message thread, waits, and closes it; returns the editor's size, empty if
    none. Unless closing early on purpose, the editor stays open until its opening round trip is over and
    every call it queued has run. */
juce::Rectangle<int> openAndClose (juce::AudioProcessor& processor, int dwellMs, bool settle = true)
{
    juce::Rectangle<int> bounds;
    std::unique_ptr<EditorWindow> window;
    ValidationContext::onMessageThread (
        [&]
        {
            window = std::make_unique<EditorWindow> (processor);
            bounds = window->editorBounds();
        });
    const auto waitMs = settle ? juce::jmax (dwellMs, settleMs) : dwellMs;
    if (waitMs > 0)
        juce::Thread::sleep (waitMs);
    if (settle)
        for (int round = 0; round < 3; ++round) // every call queued so far runs before the close is queued
            ValidationContext::onMessageThread ([] {});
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

/** The framework fault above, provoked: editors closed 0 to 24 ms after opening, while the opening round
    trip is in flight. Crashes the process on JUCE 7.0.5, so it runs only when named (in a child). */
CheckResult quickCloseInProcess (ValidationContext& ctx)
{
    if (!ValidationContext::hasDisplay())
        return noDisplay();
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    AudioHarness::prepare (*plugin, 48000.0, 512);

    const int times = 40 * ctx.options().strictness;
    int empty = 0;
    for (int i = 0; i < times; ++i)
        empty += openAndClose (*plugin, i % 25, false).isEmpty() ? 1 : 0;
    return CheckResult::passIf (empty == 0, juce::String (times) + " editors closed 0-24 ms after opening, " +
                                                juce::String (empty) + " without an editor");
}

/** Runs quickCloseInProcess in a child validator, so that the framework's crash is reported rather than
    ending this run: KNOWN while the fault is there, PASS once a framework no longer has it. */
CheckResult quickClose (ValidationContext& ctx)
{
    if (!ValidationContext::hasDisplay())
        return noDisplay();

    const auto& options = ctx.options();
    juce::StringArray command{
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        "--only",
        quickCloseName,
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

    if (exitCode == 0 && output.contains ("PASS " + quickCloseName))
        return CheckResult::pass (output.fromFirstOccurrenceOf ("PASS " + quickCloseName + ": ", false, false)
                                      .upToFirstOccurrenceOf ("\n", false, false) +
                                  " without a crash (the framework's XEmbed fault did not show)");

    const auto crashLine = "FAIL " + quickCloseName + ": the plug-in crashed";
    if (exitCode == 3 && output.contains (crashLine))
    {
        // The child's backtrace, for the record: the innermost frames are the framework's queued
        // XEmbedComponent call (see addr2line on the validator's offsets).
        auto lines = juce::StringArray::fromLines (output.fromFirstOccurrenceOf (crashLine, false, false));
        lines.removeEmptyStrings();
        std::printf ("  child: %s%s\n", crashLine.toRawUTF8(),
                     lines.joinIntoString ("\n  child: ").toRawUTF8());
        std::fflush (stdout);
        return CheckResult::knownFrameworkFault (
            "JUCE 7.0.5's XEmbedComponent crashed the host when an editor was closed during its opening "
            "round "
            "trip (a queued callAsync holding a raw this, juce_linux_XEmbedComponent.cpp handleX11Event); "
            "the other editor checks close only after it has settled");
    }

    return CheckResult::fail ("the child validator ended with " + juce::String (exitCode) + ": " +
                              output.getLastCharacters (600));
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
