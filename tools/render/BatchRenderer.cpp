// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRenderer.h"

#include "ProgressBar.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

BatchRenderer::BatchRenderer (const RenderOptions& o)
    : options (o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& path : options.inputs)
        inputs.add (cwd.getChildFile (path));
}

juce::File BatchRenderer::defaultOutputFor (const juce::File& input)
{
    return input.getSiblingFile (input.getFileNameWithoutExtension() + "-trivelle" +
                                 input.getFileExtension());
}

juce::String BatchRenderer::planOutputs()
{
    outputs.clearQuick();
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (options.outputPath.isEmpty())
    {
        for (const auto& input : inputs)
            outputs.add (defaultOutputFor (input));
        return {};
    }

    const auto outputPath = cwd.getChildFile (options.outputPath);
    const bool namesFolder = outputPath.isDirectory() || options.outputPath.endsWithChar ('/');

    if (inputs.size() == 1 && !namesFolder)
    {
        outputs.add (outputPath);
        return {};
    }

    if (outputPath.existsAsFile())
        return "-o " + options.outputPath + " is a file; with several inputs it must name a folder";

    // A missing folder is reported per file (exit 1) like any other output problem.
    for (const auto& input : inputs)
        outputs.add (outputPath.getChildFile (input.getFileName()));
    return {};
}

int BatchRenderer::run()
{
    const int count = inputs.size();
    reports.assign (static_cast<size_t> (count), RenderReport{});

    // Two inputs with the same name would race for one output; the later one is refused.
    std::vector<juce::String> duplicateOf (static_cast<size_t> (count));
    std::map<juce::String, int> firstUse;
    for (int i = 0; i < count; ++i)
    {
        const auto key = outputs[i].getFullPathName();
        if (auto found = firstUse.find (key); found != firstUse.end())
            duplicateOf[(size_t)i] = inputs[found->second].getFullPathName();
        else
            firstUse.emplace (key, i);
    }

    ProgressBar progressBar (!options.quiet && ProgressBar::stderrIsTerminal());
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    AudioFileRenderer::Progress progress = [&progressBar] (double seconds) { progressBar.advance (seconds); };

    auto worker = [&]
    {
        AudioFileRenderer renderer (options);
        for (int i = next++; i < count; i = next++)
        {
            auto& report = reports[(size_t)i];
            if (duplicateOf[(size_t)i].isNotEmpty())
            {
                report.input = inputs[i];
                report.output = outputs[i];
                report.error = "output " + outputs[i].getFullPathName() + " would also be written from " +
                               duplicateOf[(size_t)i];
            }
            else
            {
                // Announce the file's length first so the bar knows the work ahead.
                juce::AudioFormatManager formats;
                formats.registerBasicFormats();
                if (std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor (inputs[i])};
                    reader != nullptr && reader->sampleRate > 0.0)
                    progressBar.addWork ((double)reader->lengthInSamples / reader->sampleRate);

                report = renderer.render (inputs[i], outputs[i], progress);
            }

            progressBar.printCleanly (
                [&]
                {
                    if (!report.ok())
                    {
                        std::fprintf (stderr, "trivelle-render: %s: %s\n",
                                      report.input.getFullPathName().toRawUTF8(), report.error.toRawUTF8());
                        std::fflush (stderr);
                    }
                    else if (!options.quiet)
                    {
                        std::fputs (report.summary().toRawUTF8(), stdout);
                        std::fflush (stdout);
                    }
                });
            progressBar.fileFinished();

            if (!report.ok())
                ++failures;
        }
    };

    const int numThreads = juce::jlimit (1, juce::jmax (1, count), options.effectiveJobs());
    std::vector<std::thread> threads;
    for (int t = 1; t < numThreads; ++t)
        threads.emplace_back (worker);
    worker();
    for (auto& thread : threads)
        thread.join();

    progressBar.clear();
    return failures.load() == 0 ? 0 : 1;
}
