// SPDX-License-Identifier: GPL-3.0-or-later
#include "ValidationOptions.h"

namespace trivelle::validate
{
juce::String ValidationOptions::usage()
{
    return "usage: trivelle-validate [--seed N] [--strictness 1..10] [--timeout SECONDS] [--other PATH]\n"
           "                         [--only TEXT] <plugin.vst3 | plugin.lv2>\n"
           "  --seed N          seed of the random test signals and values (default 20240611)\n"
           "  --strictness S    1..10: how many rates, block sizes and repetitions (default 10)\n"
           "  --timeout SECONDS per check; a check that overruns ends the run (default 60)\n"
           "  --other PATH      the same plug-in in the other format (default: found next to the first)\n"
           "  --only TEXT       run only the checks whose name contains TEXT, e.g. --only \"editor "
           "lifecycle\"\n";
}

std::optional<ValidationOptions> ValidationOptions::parse (const juce::StringArray& args, juce::String& error)
{
    ValidationOptions options;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto needsValue = arg == "--seed" || arg == "--strictness" || arg == "--timeout" ||
                                arg == "--other" || arg == "--only";
        if (needsValue && i + 1 >= args.size())
        {
            error = arg + " needs a value";
            return std::nullopt;
        }

        if (arg == "--help" || arg == "-h")
        {
            options.showHelp = true;
            return options;
        }
        if (arg == "--seed")
        {
            const auto text = args[++i];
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
            if (!text.containsOnly ("0123456789") || options.strictness < 1 || options.strictness > 10)
            {
                error = "--strictness takes 1..10, got \"" + text + "\"";
                return std::nullopt;
            }
        }
        else if (arg == "--timeout")
        {
            options.timeoutSeconds = args[++i].getDoubleValue();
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

    if (options.pluginPath.isEmpty())
    {
        error = "no plug-in path given";
        return std::nullopt;
    }
    return options;
}
} // namespace trivelle::validate
