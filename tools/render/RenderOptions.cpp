// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderOptions.h"

#include "BytePath.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
// Plain decimals only, the whole string: an optional sign, digits, and an optional fraction. "12k", "",
// "nan", "0x10" (which strtod would read as 16) and "1e3" are refused.
std::optional<double> parseNumber (const std::string& text)
{
    // Digits on both sides of the point share one count, so "5." and ".5" pass with one digit
    // each, while "." and "-" end with none and are refused.
    size_t i = 0, digits = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            ++digits;
    // The scan must have reached the end of the text: "12k" stops at i = 2 of 3 and fails here,
    // before strtod sees it. The limit of 30 digits also bounds what strtod is given.
    if (digits == 0 || i != text.size() || digits > 30)
        return std::nullopt;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would otherwise look like a failure of this one.
    errno = 0;
    const double value = std::strtod (text.c_str(), nullptr);
    if (errno == ERANGE || !std::isfinite (value))
        return std::nullopt;
    return value;
}

// Unsigned whole numbers: a sign, a space or a point refuses the text. Leading zeros are accepted
// and count towards the length, so "007" gives 7.
std::optional<int> parseInteger (const std::string& text)
{
    // Nine digits make at most 999999999, which fits a 32-bit int, so atoi below cannot overflow;
    // a tenth digit could.
    if (text.empty() || text.size() > 9 || text.find_first_not_of ("0123456789") != std::string::npos)
        return std::nullopt;
    return std::atoi (text.c_str());
}

bool startsWith (const std::string& text, const char* prefix)
{
    // With 0 as the last position allowed, rfind can match at the start and nowhere else, so a
    // long argument is not searched through.
    return text.rfind (prefix, 0) == 0;
}

/** An argument as text for a message (escaped, as paths are). */
juce::String shown (const std::string& text)
{
    return BytePath::display (text);
}

// Takes doubles so that the float limits of --highcut and --mix and the int limits of --block can
// share it; all of these convert exactly.
juce::String rangeText (double low, double high)
{
    return juce::String (low) + " to " + juce::String (high);
}
} // namespace

std::optional<RenderOptions> RenderOptions::parse (const juce::StringArray& arguments, juce::String& error)
{
    std::vector<std::string> bytes;
    // toStdString gives UTF-8, so text arguments go through the same byte parser and meet the same
    // rules and messages.
    for (const auto& argument : arguments)
        bytes.push_back (argument.toStdString());
    return parseArguments (bytes, error);
}

// One pass from left to right that stops at the first error. The options are built in a local
// object, so a caller gets either a complete set or nothing. A repeated option overwrites its
// earlier value, while inputs add up in the order given.
std::optional<RenderOptions> RenderOptions::parseArguments (const std::vector<std::string>& arguments,
                                                            juce::String& error)
{
    RenderOptions options;
    bool onlyInputsFollow = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        // A copy, because an attached value is cut off it below while the caller's list stays as
        // it was.
        std::string argument = arguments[i];

        // A lone "-" is an input, not an option. An option's separate value does not reach this
        // test, since takeValue has already moved i past it.
        if (onlyInputsFollow || !startsWith (argument, "-") || argument == "-")
        {
            options.inputs.push_back (argument);
            continue;
        }

        if (argument == "--")
        {
            // From here on a name such as "-take1.wav" is an input, and so is a second "--".
            onlyInputsFollow = true;
            continue;
        }

        // "--name=value" is accepted as well as "--name value", and "-j4" as well as "-j 4".
        std::string inlineValue;
        // Kept apart from the text because an attached value may be empty: "--mix=" has the value
        // "", and must not take the next argument instead.
        bool hasInlineValue = false;
        if (startsWith (argument, "--") && argument.find ('=') != std::string::npos)
        {
            // The first equals sign splits, so "--output=a=b.wav" gives the name "--output" and
            // the value "a=b.wav".
            const auto equals = argument.find ('=');
            inlineValue = argument.substr (equals + 1);
            argument = argument.substr (0, equals);
            hasInlineValue = true;
        }
        else if ((startsWith (argument, "-j") || startsWith (argument, "-o")) && argument.size() > 2 &&
                 !startsWith (argument, "--"))
        {
            // Everything after the letter is the value, an equals sign included: "-j=4" yields
            // "=4", which parseInteger refuses.
            inlineValue = argument.substr (2);
            argument = argument.substr (0, 2);
            hasInlineValue = true;
        }
        // Taken after the split, so messages name the option without its attached value.
        const auto name = shown (argument);

        // Gives the attached value or else consumes the next argument, moving the loop's own
        // index. Call it once per option: a second call would swallow another argument. On
        // nothing, error is already set and the caller just returns.
        auto takeValue = [&]() -> std::optional<std::string>
        {
            if (hasInlineValue)
                return inlineValue;
            if (i + 1 >= arguments.size())
            {
                error = "option " + name + " needs a value";
                return std::nullopt;
            }
            // The next argument is taken whatever it starts with. That lets "-o -" name standard
            // output, and lets "--mix -5" reach the range check and be refused there with its
            // value shown.
            return arguments[++i];
        };

        // Returns true when the option must be refused, with error set; the caller has to return
        // nothing then.
        auto refuseInlineValue = [&]
        {
            if (hasInlineValue)
                error = "option " + name + " takes no value";
            return hasInlineValue;
        };

        if (argument == "--highcut")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            const auto number = parseNumber (*value);
            // Both limits are allowed. The comparison is made in double, before the cast to float:
            // 20.0000001 is refused here, though as a float it would round to 20.
            if (!number || *number < minHighCutKHz || *number > maxHighCutKHz)
            {
                error = "--highcut must be a number of kHz from " + rangeText (minHighCutKHz, maxHighCutKHz) +
                        ", not \"" + shown (*value) + "\"";
                return std::nullopt;
            }
            // Stored as given, without rounding to the 0.1 kHz steps that the help text describes.
            options.highCutKHz = static_cast<float> (*number);
        }
        else if (argument == "--mix")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            auto text = *value;
            // One trailing percent sign is dropped: "50%" becomes "50", but "50%%" leaves "50%",
            // which is refused. The empty test comes first because back() needs a character; a
            // lone "%" leaves "", refused as well.
            if (!text.empty() && text.back() == '%')
                text.pop_back();
            const auto number = parseNumber (text);
            if (!number || *number < minMixPercent || *number > maxMixPercent)
            {
                // Shows the value as typed, with its percent sign, not the trimmed copy.
                error = "--mix must be a percentage from " + rangeText (minMixPercent, maxMixPercent) +
                        ", not \"" + shown (*value) + "\"";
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
                        rangeText (minBlockSize, maxBlockSize) + ", not \"" + shown (*value) + "\"";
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
            // 0 is refused here, so a jobs field of 0 can only mean that the option was not given;
            // effectiveJobs relies on that.
            if (!number || *number < 1 || *number > maxJobs)
            {
                error = name + " must be a whole number of jobs from 1 to " + juce::String (maxJobs) +
                        ", not \"" + shown (*value) + "\"";
                return std::nullopt;
            }
            options.jobs = *number;
        }
        else if (argument == "-o" || argument == "--output")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            // outputPath is empty when there is no -o, so an explicit empty path, as in
            // "--output=", could not be told apart from a missing option later.
            if (value->empty())
            {
                error = name + " needs a path";
                return std::nullopt;
            }
            options.outputPath = *value;
        }
        else if (argument == "--format")
        {
            const auto value = takeValue();
            if (!value)
                return std::nullopt;
            // The names match exactly, so "PCM16" is refused. A new format needs a branch here, a
            // place in the error message and a line in helpText.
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
                error = "--format must be one of same, pcm16, pcm24, pcm32, float32, not \"" +
                        shown (*value) + "\"";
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
                 argument == "--allow-truncated" || argument == "--allow-damaged")
        {
            // "--no-dither=0" is an error rather than a way to say off. The conditional chain
            // below yields the chosen field itself, which is then set; its last arm stands for
            // --allow-damaged, so a flag added to the condition above needs an arm of its own.
            if (refuseInlineValue())
                return std::nullopt;
            (argument == "--no-dither"         ? options.noDither
             : argument == "--no-clip-warning" ? options.noClipWarning
             : argument == "--allow-truncated" ? options.allowTruncated
                                               : options.allowDamaged) = true;
        }
        else if (argument == "-q" || argument == "--quiet")
        {
            if (refuseInlineValue())
                return std::nullopt;
            options.quiet = true;
        }
        else if (argument == "-h" || argument == "--help")
        {
            // Parsing goes on, so main sees this flag only if the rest of the line is accepted:
            // "--help --bogus" ends as a usage error.
            options.showHelp = true;
        }
        else if (argument == "--version")
        {
            options.showVersion = true;
        }
        else
        {
            // Short options are not bundled, so "-qj4" ends up here.
            error = "unknown option " + name + " (see --help)";
            return std::nullopt;
        }
    }

    // Rules that span several options are not checked here. An empty input list is valid: main
    // runs the demo for it.
    return options;
}

int RenderOptions::effectiveJobs() const
{
    // The lower bound of 1 keeps the result usable as a job count whatever the system reports.
    // maxJobs limits the option's value, not the number of cores.
    return jobs > 0 ? jobs : juce::jmax (1, juce::SystemStats::getNumCpus());
}

juce::String RenderOptions::versionText()
{
    // The first literal is made a juce::String because two plain character arrays cannot be joined
    // with +. There is no line break at the end; main prints one.
    return juce::String ("trivelle-render ") + TRIVELLE_VERSION_STRING;
}

juce::String RenderOptions::helpText()
{
    // Printed as it stands, with its own final line break, since fputs adds none. The ranges and
    // the default block size are typed by hand and do not follow the constants in RenderOptions,
    // so change both together. A closing parenthesis directly followed by a double quote would end
    // the raw string early.
    return R"(Usage: trivelle-render [options] INPUT...
       trivelle-render [options]            (no INPUT: render the built-in demo)

Renders audio files through the Trivelle processor, offline. The output keeps the input's sample rate
and channel count, is aligned to it sample for sample and has exactly its length.

Inputs: WAV (also RF64, big-endian RIFX and streamed), AIFF, FLAC or Ogg Vorbis, recognised by
their content; mono or stereo; 22.05 to 384 kHz. "-" reads standard input (needs -o). A pipe or
device is read into an unnamed temporary file in $TMPDIR, once its header shows audio, and no further
than its header promises (plus 16 MiB); an AIFF whose common chunk follows its audio is kept whole
first, when $TMPDIR has room for it.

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
  --allow-truncated render a file cut short (its audio ends before its header says it does) as far
                    as it goes, with a warning
  --allow-damaged   render damaged audio (a FLAC frame failing its checksum, missing Ogg pages,
                    audio lost while it is read) with the lost stretches as silence of exactly
                    their length, with a warning that counts them
  -q, --quiet       no summaries, notes or progress; warnings and errors only
  -h, --help        show this text
  --version         show the version
  Values may be attached: --mix=50, -j1. Numbers are plain decimals (no 0x10, no 1e3).

Sample formats: "same" keeps the input's (float into FLAC becomes 24-bit). With --bypass or --mix 0
into a format that holds the input's samples, the output is the input, bit for bit, undithered;
except float samples that are not audio: NaN and infinities become 0, values beyond +-256 become
+-256, and with --mix 0 (not --bypass) denormals become 0 and -0 becomes +0.
Any other 16- or 8-bit output is dithered (seeded: the same render gives the same file). An integer
output that clips is reported on stderr.

Metadata: an output in the input's container keeps its text, marker and loop metadata byte for
byte (WAV: LIST INFO and adtl, bext, iXML, axml, XMP, cue, smpl, inst, acid, cart, id3, umid; AIFF:
NAME, AUTH, (c), ANNO, COMT, MARK, INST, ID3; FLAC: Vorbis comments). Nothing else is added.
Loudness the render makes stale is not kept as if true: a bext chunk's loudness fields (version 2)
are marked not computed, and the REPLAYGAIN_* and R128_* tags of FLAC's comments and of id3 chunks
are dropped, each with a note. A metadata chunk that claims more
than its file holds is dropped with a warning. A RIFX file's metadata is not copied (its numbers
are big-endian).

The output's container follows its extension: .wav, .aif/.aiff/.aifc or .flac; any other name is
written as WAV (RF64 past 4 GiB; AIFF stops at 2 GiB). A file is written to an unnamed temporary
file beside it, synced and given its name when complete: an existing file is replaced only by a
complete render (keeping its permissions; a symbolic link keeps pointing to it), never by a failed
or interrupted one, and not at all when you may not write it. Devices and FIFOs are written in
place. Before anything is rendered, every output is compared with every input (also through links):
an output that is an input of the same run, or two inputs with one output, stop the whole run.

Exit status: 0 all files rendered, 1 at least one file failed, 2 bad usage (nothing rendered);
killed by SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 or SIGPIPE (shell status 128 + its number)
after removing its temporary files.
)";
}
