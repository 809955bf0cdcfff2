// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileRenderer.h"
#include "BatchRenderer.h"
#include "DemoRenderer.h"
#include "RenderOptions.h"
#include "TemporaryFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

int main (int argc, char* argv[])
{
    // Before any thread exists, so that every thread leaves the signals to the cleanup.
    TemporaryFiles::installSignalHandling();

    // The system's bytes: a path need not be UTF-8.
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    juce::String error;
    const auto options = RenderOptions::parseArguments (arguments, error);
    if (!options)
    {
        std::fprintf (stderr, "trivelle-render: %s\n", error.toRawUTF8());
        return 2;
    }
    if (options->showHelp)
    {
        std::fputs (RenderOptions::helpText().toRawUTF8(), stdout);
        return 0;
    }
    if (options->showVersion)
    {
        std::printf ("%s\n", RenderOptions::versionText().toRawUTF8());
        return 0;
    }

    // The whole run is planned, and checked against its inputs, before anything else happens.
    std::optional<BatchRenderer> batch;
    if (!options->inputs.empty())
    {
        batch.emplace (*options);
        if (auto usage = batch->planOutputs(); usage.isNotEmpty())
        {
            std::fprintf (stderr, "trivelle-render: %s\n", usage.toRawUTF8());
            return 2;
        }
    }

    // Fonts and images for the demo's pictures; works without a display.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (!options->quiet)
        for (const auto& note : AudioFileRenderer::parameterNotes (*options))
            std::fprintf (stderr, "trivelle-render: note: %s\n", note.toRawUTF8());

    if (!batch)
        return DemoRenderer (*options).run();
    return batch->run();
}
