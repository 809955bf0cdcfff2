// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRenderer.h"

#include "ProgressBar.h"

#include "AudioFileWriter.h"
#include "InputFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
juce::String describeInput (const juce::File& input)
{
    return InputFile::isStandardInput (input) ? juce::String ("standard input") : input.getFullPathName();
}
} // namespace

BatchRenderer::BatchRenderer (const RenderOptions& o)
    : options (o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& path : options.inputs)
        inputs.add (path == "-" ? InputFile::standardInput() : cwd.getChildFile (path));
}

juce::File BatchRenderer::defaultOutputFor (const juce::File& input)
{
    // Only containers that can be written keep their extension (an Ogg input gives a WAV).
    auto extension = input.getFileExtension();
    if (extension.isNotEmpty() && !input.hasFileExtension ("wav;aif;aiff;aifc;flac"))
        extension = ".wav";
    return input.getSiblingFile (input.getFileNameWithoutExtension() + "-trivelle" + extension);
}

juce::String BatchRenderer::planOutputs()
{
    outputs.clearQuick();
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    const auto readsStandardInput = std::count (inputs.begin(), inputs.end(), InputFile::standardInput());
    if (readsStandardInput > 1)
        return "standard input (-) can be read only once";
    if (readsStandardInput > 0 && inputs.size() > 1)
        return "standard input (-) must be the only input";
    if (readsStandardInput > 0 && options.outputPath.isEmpty())
        return "reading standard input needs -o FILE (or -o - for standard output)";

    if (options.outputPath == "-" ||
        AudioFileWriter::isStandardOutput (cwd.getChildFile (options.outputPath)))
    {
        if (inputs.size() != 1)
            return "-o - (standard output) takes exactly one input";
        if (ProgressBar::isTerminal (STDOUT_FILENO))
            return "standard output is a terminal; redirect it or give -o FILE";
        outputs.add (AudioFileWriter::standardOutput());
        return {};
    }

    if (options.outputPath.isEmpty())
    {
        for (const auto& input : inputs)
            outputs.add (defaultOutputFor (input));
        return {};
    }

    const auto outputPath = cwd.getChildFile (options.outputPath);
    const bool namesFolder = outputPath.isDirectory() || options.outputPath.endsWithChar ('/');
    if (readsStandardInput > 0 && namesFolder)
        return "reading standard input needs -o FILE, not a folder";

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

    ProgressBar progressBar (!options.quiet && ProgressBar::isTerminal (STDERR_FILENO));
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    AudioFileRenderer::Progress progress = [&progressBar] (double seconds) { progressBar.advance (seconds); };
    // Announce each file's length first so the bar knows the work ahead.
    AudioFileRenderer::Started started = [&progressBar] (double seconds) { progressBar.addWork (seconds); };
    // With the audio on standard output, the summaries go to standard error.
    FILE* summaryStream = outputs.contains (AudioFileWriter::standardOutput()) ? stderr : stdout;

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
                report = renderer.render (inputs[i], outputs[i], progress, started);
            }

            progressBar.printCleanly (
                [&]
                {
                    const auto name = describeInput (report.input);
                    if (!report.ok())
                    {
                        std::fprintf (stderr, "trivelle-render: %s: %s\n", name.toRawUTF8(),
                                      report.error.toRawUTF8());
                        std::fflush (stderr);
                        return;
                    }
                    if (!options.quiet)
                    {
                        std::fputs (report.summary().toRawUTF8(), summaryStream);
                        std::fflush (summaryStream);
                    }
                    for (const auto& warning : report.warnings)
                        std::fprintf (stderr, "trivelle-render: %s: warning: %s\n", name.toRawUTF8(),
                                      warning.toRawUTF8());
                    std::fflush (stderr);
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
