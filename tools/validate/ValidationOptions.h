// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace trivelle::validate
{
/** Command line of trivelle-validate. */
struct ValidationOptions
{
    juce::String pluginPath;
    /** The same plug-in in the other format, for the cross-format state check; found next to the first
        bundle when not given. */
    juce::String otherPluginPath;
    juce::int64 seed = 20240611;
    int strictness = 10;
    double timeoutSeconds = 60.0;
    /** Only checks whose name contains this run (empty: all). */
    juce::String only;
    bool showHelp = false;
    bool showVersion = false;

    /** Parses argv; returns nothing and fills error on a bad command line. */
    static std::optional<ValidationOptions> parse (const juce::StringArray& args, juce::String& error);
    static juce::String usage();
    /** The usage line and what each option does, for --help (and the manual page made from it). */
    static juce::String helpText();
};
} // namespace trivelle::validate
