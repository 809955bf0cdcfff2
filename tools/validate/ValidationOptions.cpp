// SPDX-License-Identifier: GPL-3.0-or-later
#include "ValidationOptions.h"

namespace trivelle::validate
{
// Turns the command line into a set of options and supplies the short and long help texts. The
// parser goes through the arguments once from left to right, so options and the plug-in path may
// come in either order and a repeated option keeps its last value. It returns the options, or
// nullopt with the reason in error. Whether a path exists is not checked here.
juce::String ValidationOptions::usage()
{
    return "usage: trivelle-validate [--seed N] [--strictness 1..10] [--timeout SECONDS] [--other PATH]\n"
           "                         [--only TEXT] <plugin.vst3 | plugin.lv2>\n";
}

juce::String ValidationOptions::helpText()
{
    // The defaults and limits are typed into this text, not read from the options, so a change to
    // either has to be made in both places. Line breaks and indentation are printed as they stand.
    return R"(Usage: trivelle-validate [options] PLUGIN

Loads a Trivelle VST3 or LV2 bundle (PLUGIN is the .vst3 or .lv2 folder) through a plug-in host's
code and checks it as hosts use it: parameters, processing at every rate and block size, automation,
saved state, real-time safety, latency, determinism and, with a display, the editor. Prints one line
per check (PASS, FAIL, SKIP, or KNOWN for a known fault of the framework) and a summary.

Options:
  --strictness N     1 to 10: how many rates, block sizes and rounds each check covers (default 10)
  --seed N           seed of the random values and signals (default 20240611)
  --timeout SECONDS  time limit of each check (default 60)
  --other PATH       the same plug-in in the other format, for the state check across formats
                     (default: the sibling bundle of the build tree, when there is one)
  --only TEXT        run only the checks whose name contains TEXT, e.g. --only "editor lifecycle"
  -h, --help         show this text
  --version          show the version

Exit status: 0 every check passed, 1 a check failed, 2 bad usage, 3 a crash, 4 a check timed out.
)";
}

std::optional<ValidationOptions> ValidationOptions::parse (const juce::StringArray& args, juce::String& error)
{
    // Options not given on the command line keep the struct's initial values.
    ValidationOptions options;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Returns at once, before the check for a path, and ignores what follows. Errors in
        // earlier arguments still count: --help --strictness 0 shows the help, while --strictness
        // 0 --help fails.
        if (arg == "-h" || arg == "--help")
        {
            options.showHelp = true;
            return options;
        }
        if (arg == "--version")
        {
            options.showVersion = true;
            return options;
        }

        // Each option that reads args[++i] below must be listed here, since this check is what
        // guarantees the value exists. The next argument is taken as it is, even with dashes:
        // --only --seed filters for the text "--seed".
        const auto needsValue = arg == "--seed" || arg == "--strictness" || arg == "--timeout" ||
                                arg == "--other" || arg == "--only";
        if (needsValue && i + 1 >= args.size())
        {
            error = arg + " needs a value";
            return std::nullopt;
        }

        if (arg == "--seed")
        {
            // The increment also consumes the value, so the loop does not take it for a path.
            const auto text = args[++i];
            // containsOnly is true for an empty string, so that case needs its own test.
            if (!text.containsOnly ("-0123456789") || text.isEmpty())
            {
                error = "--seed takes an integer, got \"" + text + "\"";
                return std::nullopt;
            }
            options.seed = text.getLargeIntValue();
        }
        else if (arg == "--strictness")
        {
            const auto text = args[++i];
            options.strictness = text.getIntValue();
            // getIntValue stops at the first non-digit, so "5x" would pass as 5 without the
            // character test. Empty text reads as 0 and fails the range.
            if (!text.containsOnly ("0123456789") || options.strictness < 1 || options.strictness > 10)
            {
                error = "--strictness takes 1..10, got \"" + text + "\"";
                return std::nullopt;
            }
        }
        else if (arg == "--timeout")
        {
            options.timeoutSeconds = args[++i].getDoubleValue();
            // Written as a negation so that NaN is refused too. Text without a number reads as 0
            // and is also refused.
            if (!(options.timeoutSeconds > 0.0))
            {
                error = "--timeout takes a positive number of seconds";
                return std::nullopt;
            }
        }
        else if (arg == "--other")
            options.otherPluginPath = args[++i];
        else if (arg == "--only")
            options.only = args[++i];
        else if (arg.startsWith ("--"))
        {
            // Known options have been matched by now, so a remaining argument with two dashes is
            // an error and not a path.
            error = "unknown option " + arg;
            return std::nullopt;
        }
        else if (options.pluginPath.isEmpty())
            options.pluginPath = arg;
        else
        {
            error = "more than one plug-in path given";
            return std::nullopt;
        }
    }

    // Can only be decided after the loop, because the path may be the last argument.
    if (options.pluginPath.isEmpty())
    {
        error = "no plug-in path given";
        return std::nullopt;
    }
    return options;
}
} // namespace trivelle::validate
