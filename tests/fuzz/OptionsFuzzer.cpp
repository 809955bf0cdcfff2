// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "options": the renderer's command line. The input is argv after the program name, each
// argument ended by a zero byte as the system hands it over, taken as main takes it (as bytes). Everything
// main does before it reads a file runs: the parse, the notes on snapped values and the choice of outputs.
// The outcome must be a parsed result within the documented ranges or a usage error with a cause, never a
// crash.
#include "FuzzSupport.h"

#include "AudioFileRenderer.h"
#include "BatchRenderer.h"
#include "RenderOptions.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using trivelle::fuzz::require;

bool isOneLine (const juce::String& text)
{
    return text.isNotEmpty() && !text.containsAnyOf ("\r\n");
}

bool within (const std::optional<float>& value, float low, float high)
{
    return !value || (std::isfinite (*value) && *value >= low && *value <= high);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    trivelle::fuzz::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The system's bytes, as main takes them: a path need not be UTF-8.
    std::vector<std::string> arguments;
    for (size_t start = 0; start < size;)
    {
        const auto* end = static_cast<const std::uint8_t*> (std::memchr (data + start, 0, size - start));
        const auto length = end != nullptr ? static_cast<size_t> (end - data) - start : size - start;
        arguments.emplace_back (reinterpret_cast<const char*> (data + start), length);
        start += length + 1;
    }

    juce::String error;
    const auto options = RenderOptions::parseArguments (arguments, error);
    if (!options)
    {
        require (isOneLine (error), "the command line was refused without a one-line cause");
        return 0;
    }
    require (within (options->highCutKHz, RenderOptions::minHighCutKHz, RenderOptions::maxHighCutKHz),
             "--highcut outside its range was accepted");
    require (within (options->mixPercent, RenderOptions::minMixPercent, RenderOptions::maxMixPercent),
             "--mix outside its range was accepted");
    require (options->blockSize >= RenderOptions::minBlockSize &&
                 options->blockSize <= RenderOptions::maxBlockSize,
             "--block outside its range was accepted");
    require (options->jobs >= 0 && options->jobs <= RenderOptions::maxJobs,
             "-j outside its range was accepted");
    require (options->effectiveJobs() >= 1, "no job to render with");
    if (options->showHelp || options->showVersion)
        return 0;

    for (const auto& note : AudioFileRenderer::parameterNotes (*options))
        require (isOneLine (note), "a note on a parameter is not one line");
    if (options->inputs.empty())
        return 0;

    BatchRenderer batch (*options);
    const auto usage = batch.planOutputs();
    if (usage.isEmpty())
        require (batch.getOutputs().size() == batch.getInputs().size(),
                 "an input was left without an output");
    else
        require (isOneLine (usage), "a usage error is not one line");
    return 0;
}
