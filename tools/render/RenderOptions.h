// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

/** What the command line asked for. parse() accepts exactly the documented options; a value outside its
    range is refused rather than clamped, so a typo never renders with settings nobody chose. */
class RenderOptions
{
public:
    enum class SampleFormat
    {
        same,
        pcm16,
        pcm24,
        pcm32,
        float32
    };

    /** Unset parameters keep the processor's defaults. */
    std::optional<float> highCutKHz;
    std::optional<float> mixPercent;
    bool bypass = false;
    int blockSize = 512;
    /** Byte paths, exactly as given. */
    std::string outputPath;
    /** 0 means one job per core. */
    int jobs = 0;
    SampleFormat format = SampleFormat::same;
    /** 16- and 8-bit outputs are dithered unless this is set. */
    bool noDither = false;
    bool noClipWarning = false;
    /** Render a file whose data ends before its header says, with a warning, instead of refusing it. */
    bool allowTruncated = false;
    /** Render damaged audio with the lost stretches as silence, with a warning, instead of refusing it. */
    bool allowDamaged = false;
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;
    std::vector<std::string> inputs;

    static constexpr float minHighCutKHz = 10.0f, maxHighCutKHz = 20.0f;
    static constexpr float minMixPercent = 0.0f, maxMixPercent = 100.0f;
    static constexpr int minBlockSize = 1, maxBlockSize = 65536;
    static constexpr int maxJobs = 256;

    /** Parses the arguments after the program name, as the system's bytes (paths need not be UTF-8). On
        failure returns nothing and sets error to one line that names the offending argument. Numbers are
        plain decimals: "0x10", "1e3", "inf" and "12k" are refused. */
    static std::optional<RenderOptions> parseArguments (const std::vector<std::string>& arguments,
                                                        juce::String& error);
    /** The same, for arguments given as text. */
    static std::optional<RenderOptions> parse (const juce::StringArray& arguments, juce::String& error);

    static juce::String helpText();
    static juce::String versionText();

    /** The job count to use: the option's, or the number of cores. */
    int effectiveJobs() const;
};
