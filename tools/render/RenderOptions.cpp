// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
// Whole-string numbers only: "12k", "", "nan" and "1e400" are refused.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return std::nullopt;
    const std::string utf8 = s.toStdString();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<int> parseInteger (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty() || !s.containsOnly ("0123456789") || s.length() > 9)
        return std::nullopt;
    return s.getIntValue();
}

juce::String rangeText (double low, double high)
{
    return juce::String (low) + " to " + juce::String (high);
}
} // namespace

std::optional<RenderOptions> RenderOptions::parse (const juce::StringArray& arguments, juce::String& error)
{
    RenderOptions options;
    bool onlyInputsFollow = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        juce::String argument = arguments[i];

        if (onlyInputsFollow || !argument.startsWith ("-") || argument == "-")
        {
            options.inputs.add (argument);
            continue;
        }

        if (argument == "--")
        {
            onlyInputsFollow = true;
            continue;
        }

        // "--name=value" is accepted as well as "--name value", and "-j4" as well as "-j 4".
        juce::String inlineValue;
        bool hasInlineValue = false;
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            inlineValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }
        else if ((argument.startsWith ("-j") || argument.startsWith ("-o")) && argument.length() > 2 &&
                 !argument.startsWith ("--"))
        {
            inlineValue = argument.substring (2);
            argument = argument.substring (0, 2);
            hasInlineValue = true;
        }

        auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (hasInlineValue)
                return inlineValue;
            if (i + 1 >= arguments.size())
            {
                error = "option " + argument + " needs a value";
                return std::nullopt;
            }
            return arguments[++i];
        };

        auto refuseInlineValue = [&]
        {
            if (hasInlineValue)
                error = "option " + argument + " takes no value";
            return hasInlineValue;
        };

        if (argument == "--highcut")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            const auto number = parseNumber (*value);
            if (!number || *number < minHighCutKHz || *number > maxHighCutKHz)
            {
                error = "--highcut must be a number of kHz from " + rangeText (minHighCutKHz, maxHighCutKHz) +
                        ", not \"" + *value + "\"";
                return std::nullopt;
            }
            options.highCutKHz = static_cast<float> (*number);
        }
        else if (argument == "--mix")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            const auto number = parseNumber (value->trimCharactersAtEnd ("%"));
            if (!number || *number < minMixPercent || *number > maxMixPercent)
            {
                error = "--mix must be a percentage from " + rangeText (minMixPercent, maxMixPercent) +
                        ", not \"" + *value + "\"";
                return std::nullopt;
            }
            options.mixPercent = static_cast<float> (*number);
        }
        else if (argument == "--block")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            const auto number = parseInteger (*value);
            if (!number || *number < minBlockSize || *number > maxBlockSize)
            {
                error = "--block must be a whole number of samples from " +
                        rangeText (minBlockSize, maxBlockSize) + ", not \"" + *value + "\"";
                return std::nullopt;
            }
            options.blockSize = *number;
        }
        else if (argument == "-j" || argument == "--jobs")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            const auto number = parseInteger (*value);
            if (!number || *number < 1 || *number > maxJobs)
            {
                error = argument + " must be a whole number of jobs from 1 to " + juce::String (maxJobs) +
                        ", not \"" + *value + "\"";
                return std::nullopt;
            }
            options.jobs = *number;
        }
        else if (argument == "-o" || argument == "--output")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            if (value->isEmpty())
            {
                error = argument + " needs a path";
                return std::nullopt;
            }
            options.outputPath = *value;
        }
        else if (argument == "--format")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            if (*value == "same")
                options.format = SampleFormat::same;
            else if (*value == "pcm16")
                options.format = SampleFormat::pcm16;
            else if (*value == "pcm24")
                options.format = SampleFormat::pcm24;
            else if (*value == "pcm32")
                options.format = SampleFormat::pcm32;
            else if (*value == "float32")
                options.format = SampleFormat::float32;
            else
            {
                error = "--format must be one of same, pcm16, pcm24, pcm32, float32, not \"" + *value + "\"";
                return std::nullopt;
            }
        }
        else if (argument == "--bypass")
        {
            if (refuseInlineValue())
                return std::nullopt;
            options.bypass = true;
        }
        else if (argument == "--no-dither" || argument == "--no-clip-warning" ||
                 argument == "--allow-truncated")
        {
            if (refuseInlineValue())
                return std::nullopt;
            (argument == "--no-dither"         ? options.noDither
             : argument == "--no-clip-warning" ? options.noClipWarning
                                               : options.allowTruncated) = true;
        }
        else if (argument == "-q" || argument == "--quiet")
        {
            if (refuseInlineValue())
                return std::nullopt;
            options.quiet = true;
        }
        else if (argument == "-h" || argument == "--help")
        {
            options.showHelp = true;
        }
        else if (argument == "--version")
        {
            options.showVersion = true;
        }
        else
        {
            error = "unknown option " + argument + " (see --help)";
            return std::nullopt;
        }
    }

    return options;
}

int RenderOptions::effectiveJobs() const
{
    return jobs > 0 ? jobs : juce::jmax (1, juce::SystemStats::getNumCpus());
}

juce::String RenderOptions::versionText()
{
    return juce::String ("trivelle-render ") + TRIVELLE_VERSION_STRING;
}

juce::String RenderOptions::helpText()
{
    return R"(Usage: trivelle-render [options] INPUT...
       trivelle-render [options]            (no INPUT: render the built-in demo)

Renders audio files through the Trivelle processor, offline. The output keeps the input's sample rate
and channel count, is aligned to it sample for sample and has exactly its length.

Inputs: WAV (also RF64 and streamed), AIFF or FLAC, recognised by their content; mono or stereo;
22.05 to 384 kHz. "-" reads standard input (needs -o).

Options:
  --highcut KHZ     high band's low-pass, 10 to 20 kHz in 0.1 kHz steps (default 17.8)
  --mix PERCENT     dry/wet, 0 to 100 % in whole percent (default 45)
                    A value between steps is used as the nearest step, with a note saying so.
  --bypass          pass the input through the processor's latency-matched dry path
  --block N         samples per processing block, as a host would use (default 512)
  -o PATH           output file for one input, output folder (must exist) for several.
                    Without -o, each INPUT is written beside itself as NAME-trivelle.EXT.
                    In a folder, each output keeps its input's file name.
                    "-o -" writes to standard output (WAV).
                    For the demo: the folder to write into (default ./trivelle-demo, created).
  -j N              files rendered in parallel (default: the number of cores)
  --format F        same (default), pcm16, pcm24, pcm32 or float32 (float: WAV or AIFF only)
  --no-dither       no TPDF dither on 16- and 8-bit output
  --no-clip-warning do not report samples clipped by an integer output
  --allow-truncated render a file whose audio ends before its header says, with a warning
  -q, --quiet       no summaries, notes or progress; warnings and errors only
  -h, --help        show this text
  --version         show the version
  Values may be attached: --mix=50, -j1.

Sample formats: "same" keeps the input's (float into FLAC becomes 24-bit). With --bypass or --mix 0
into a format that holds the input's samples, the output is the input, bit for bit, undithered.
Any other 16- or 8-bit output is dithered (seeded: the same render gives the same file). An integer
output that clips is reported on stderr.

The output's container follows its extension: .wav, .aif/.aiff/.aifc or .flac; any other name is
written as WAV (RF64 past 4 GiB; AIFF stops at 2 GiB). A file is written to a temporary file beside
it, synced and renamed into place when complete: an existing file is replaced only by a complete
render (keeping its permissions; a symbolic link keeps pointing to it), never by the input itself,
and never by a failed or interrupted one. Devices and FIFOs are written in place.

Exit status: 0 all files rendered, 1 at least one file failed, 2 bad usage; killed by SIGINT,
SIGTERM or SIGHUP (shell status 130, 143, 129) after removing its temporary files.
)";
}
