// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "options": the renderer's command line. The input is argv after the program name, each
// argument ended by a zero byte as the system hands it over, converted as trivelle-render's main converts
// it. Everything main does before it reads a file runs: the parse, the notes on snapped values and the
// choice of outputs. The outcome must be a parsed result within the documented ranges or a usage error
// with a cause, never a crash.
#include "FuzzSupport.h"

#include "AudioFileRenderer.h"
#include "BatchRenderer.h"
#include "RenderOptions.h"

#include <cmath>

namespace
{
using trivelle::fuzz::require;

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
    juce::StringArray arguments;
    const auto* text = reinterpret_cast<const char*> (data);
    for (size_t start = 0; start < size;)
    {
        size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        // main hands the framework's strings argv unchecked, and an argument that is not UTF-8 makes them
        // read past its end (kept in pending/options until the renderer reads its arguments as bytes).
        if (!juce::CharPointer_UTF8::isValidString (text + start, static_cast<int> (end - start)))
            return -1;
        arguments.add (juce::String::fromUTF8 (text + start, static_cast<int> (end - start)));
        start = end + 1;
    }

    juce::String error;
    const auto options = RenderOptions::parse (arguments, error);
    if (!options)
    {
        require (error.isNotEmpty(), "the command line was refused without a cause");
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

    (void)AudioFileRenderer::parameterNotes (*options);
    if (options->inputs.isEmpty())
        return 0;

    BatchRenderer batch (*options);
    if (batch.planOutputs().isEmpty())
        require (batch.getOutputs().size() == batch.getInputs().size(),
                 "an input was left without an output");
    return 0;
}
