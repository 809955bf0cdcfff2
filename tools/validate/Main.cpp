// SPDX-License-Identifier: GPL-3.0-or-later
// trivelle-validate: loads a built plug-in (.vst3 or .lv2 bundle) through the framework's hosting classes,
// runs host-grade checks on it, one line each, and exits non-zero when any fails.
#include "CheckRunner.h"
#include "Checks.h"
#include "PluginLocator.h"
#include "ValidationContext.h"
#include "ValidationOptions.h"
#include "XErrorHandler.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

using namespace trivelle::validate;

// Returns 0 when no check failed or when help or the version was asked for, 1 when loading or a
// check failed, and 2 when the arguments could not be parsed.
int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String error;
    const auto options = ValidationOptions::parse (args, error);
    if (!options.has_value())
    {
        std::fprintf (stderr, "trivelle-validate: %s\n%s", error.toRawUTF8(),
                      ValidationOptions::usage().toRawUTF8());
        return 2;
    }
    // Help and version are answered before the display, the framework or a plug-in is touched, so
    // they work on a machine without any of these.
    if (options->showHelp)
    {
        std::fputs (ValidationOptions::helpText().toRawUTF8(), stdout);
        return 0;
    }
    if (options->showVersion)
    {
        std::printf ("trivelle-validate %s\n", TRIVELLE_VERSION_STRING);
        return 0;
    }

    // Before the framework opens the display: editors under Xvfb without a window manager raise BadAtom.
    if (ValidationContext::hasDisplay())
        ignoreXErrors();
    // Installed before the load step, since opening the bundle already runs plug-in code.
    CheckRunner::installCrashHandler();

    // Makes this thread the message thread. It is declared before the format manager, runner and
    // context so that they are destroyed while the framework is still up.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    std::printf ("trivelle-validate: %s, seed %lld, strictness %d, timeout %.0f s\n",
                 options->pluginPath.toRawUTF8(), (long long)options->seed, options->strictness,
                 options->timeoutSeconds);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    CheckRunner runner (options->timeoutSeconds);
    // Filled in by the load step through its by-reference captures. An empty other is a valid
    // outcome; an empty description is not.
    std::optional<juce::PluginDescription> description, other;
    const auto load = runner.run (
        "load",
        [&]
        {
            PluginLocator::Result found;
            // found is filled on the message thread and read right after, so this call has to
            // block until the lambda has run.
            ValidationContext::onMessageThread (
                [&] { found = PluginLocator::locate (formats, options->pluginPath); });
            if (!found.description.has_value())
                return CheckResult::fail (found.problem);
            description = found.description;

            // A path given with --other wins over the bundle found beside the plug-in. Whichever
            // is used, a missing or unusable one changes the note and leaves the load step
            // passing.
            const auto otherPath = options->otherPluginPath.isNotEmpty()
                                       ? options->otherPluginPath
                                       : PluginLocator::siblingBundle (options->pluginPath);
            juce::String otherNote = "no other format found";
            if (otherPath.isNotEmpty() && juce::File (otherPath).exists())
            {
                PluginLocator::Result second;
                ValidationContext::onMessageThread ([&]
                                                    { second = PluginLocator::locate (formats, otherPath); });
                other = second.description;
                otherNote = other.has_value() ? "other format " + other->pluginFormatName + " at " + otherPath
                                              : "other format unusable: " + second.problem;
            }
            return CheckResult::pass (description->pluginFormatName + " \"" + description->name + "\" " +
                                      description->fileOrIdentifier + "; " + otherNote);
        });
    // Anything but a pass stops here, because the context below dereferences description, which is
    // set on the passing path.
    if (load.status != CheckResult::Status::pass)
        return 1;

    // In the loop below, a check marked onlyWhenNamed needs its full name in --only, others a part
    // of theirs. So "editor closed while it opens" selects the check that starts a child, not the
    // in-process one whose name merely begins with those words.
    ValidationContext context (*options, formats, *description, other);
    // The editor checks come last: a crash in the framework's window code must not hide the other results.
    for (const auto& group :
         {openChecks(), parameterChecks(), processingChecks(), automationChecks(), stateChecks(),
          realtimeChecks(), latencyChecks(), resetAndBypassChecks(), determinismChecks(), editorChecks()})
        for (const auto& check : group)
            if (check.onlyWhenNamed
                    ? check.name.equalsIgnoreCase (options->only)
                    : options->only.isEmpty() || check.name.containsIgnoreCase (options->only))
                runner.run (check.name, [&] { return check.run (context); });

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    std::printf ("%s: %d check(s) failed, %d known framework fault(s), %.1f s\n",
                 runner.failures() == 0 ? "PASSED" : "FAILED", runner.failures(), runner.knownFaults(),
                 seconds);
    std::fflush (stdout);
    // Known framework faults are printed in the summary but do not affect the exit code by
    // themselves.
    return runner.failures() == 0 ? 0 : 1;
}
