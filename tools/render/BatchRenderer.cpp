// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRenderer.h"

#include "ProgressBar.h"

#include "AudioFileWriter.h"
#include "BytePath.h"
#include "InputFile.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Turns the command line's inputs into a checked list of input and output pairs, then renders them
// on several threads. The constructor settles the input paths, planOutputs() fills a list of
// outputs that runs parallel to them by index, and checkCollisions() compares the files behind the
// names. run() looks up each output by its input's index, so it must come after a planOutputs()
// that returned "". Its workers share a counter, a failure count and the progress bar, while each
// report slot is written by one worker alone.
juce::String describeInput (const std::string& input)
{
    return InputFile::isStandardInput (input) ? juce::String ("standard input") : BytePath::display (input);
}

/** What a path names on disk: the file itself (device and inode) when it exists, and its resolved path,
    which also identifies a file still to be created. */
struct Identity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;

    bool sameAs (const Identity& other) const
    {
        if (exists && other.exists)
            return device == other.device && inode == other.inode;
        // When either file is missing only the resolved paths can match. An empty path means
        // "could not be resolved" and equals nothing, not even another empty one.
        return !resolved.empty() && resolved == other.resolved;
    }
};

Identity identify (const std::string& path, bool isOutput)
{
    Identity identity;
    struct stat info
    {
    };
    if (isOutput ? AudioFileWriter::isStandardOutput (path) : InputFile::isStandardInput (path))
    {
        // Standard input (or output) redirected from (to) a file is that file.
        const int fd = isOutput ? STDOUT_FILENO : STDIN_FILENO;
        // Only a regular file gets an identity here. A pipe or terminal leaves it empty, so it
        // never counts as a collision.
        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
            identity = {true, info.st_dev, info.st_ino, {}};
        return identity;
    }
    // The realpath() call below resolves the parent folder alone, so links in the last part of the
    // path have to be followed here.
    const auto target = AudioFileWriter::followLinks (path);
    if (::stat (target.c_str(), &info) == 0)
        identity = {true, info.st_dev, info.st_ino, {}};
    char folder[PATH_MAX];
    // realpath() fails on a file that does not exist yet, so it is given the folder and the name
    // is added back: with /a/l linking to /b, /a/l/x.wav becomes /b/x.wav. If the folder is
    // missing too, the resolved path stays empty.
    if (::realpath (BytePath::parent (target).c_str(), folder) != nullptr)
        identity.resolved = BytePath::join (folder, BytePath::fileName (target));
    return identity;
}
} // namespace

BatchRenderer::BatchRenderer (const RenderOptions& o)
    : options (o)
{
    // The name for standard input stays as given, because absolute() would turn it into a file in
    // the working folder.
    for (const auto& path : options.inputs)
        inputs.push_back (InputFile::isStandardInput (path) ? path : BytePath::absolute (path));
}

std::string BatchRenderer::defaultOutputFor (const std::string& input)
{
    // Only containers that can be written keep their extension (an Ogg input gives a WAV).
    auto extension = BytePath::extension (input);
    // "/a/song.ogg" gives "/a/song-trivelle.wav" and "/a/song.FLAC" keeps ".FLAC". A name with no
    // extension stays without one.
    if (!extension.empty() && !BytePath::hasExtension (input, {".wav", ".aif", ".aiff", ".aifc", ".flac"}))
        extension = ".wav";
    return BytePath::join (BytePath::parent (input), BytePath::stem (input) + "-trivelle" + extension);
}

juce::String BatchRenderer::planOutputs()
{
    // Planning again starts afresh; leftover entries would break the match between inputs[i] and
    // outputs[i].
    outputs.clear();
    const auto count = inputs.size();

    const auto readsStandardInput = std::count_if (inputs.begin(), inputs.end(), InputFile::isStandardInput);
    if (readsStandardInput > 1)
        return "standard input (-) can be read only once";
    if (readsStandardInput > 0 && count > 1)
        return "standard input (-) must be the only input";
    if (readsStandardInput > 0 && options.outputPath.empty())
        return "reading standard input needs -o FILE (or -o - for standard output)";

    // The path is normalised before the comparison, so "/dev//stdout" is taken for standard output
    // as well.
    if (options.outputPath == "-" || BytePath::absolute (options.outputPath) == "/dev/stdout")
    {
        if (count != 1)
            return "-o - (standard output) takes exactly one input";
        if (ProgressBar::isTerminal (STDOUT_FILENO))
            return "standard output is a terminal; redirect it or give -o FILE";
        outputs.push_back (AudioFileWriter::standardOutput());
        return checkCollisions();
    }

    if (options.outputPath.empty())
    {
        // One output is added per input, in the same order, which is the pairing run() relies on.
        for (const auto& input : inputs)
            outputs.push_back (defaultOutputFor (input));
        return checkCollisions();
    }

    const auto outputPath = BytePath::absolute (options.outputPath);
    struct stat info
    {
    };
    const bool isFolder = ::stat (outputPath.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    // The typed path is known not to be empty here, so back() is valid. Its trailing slash makes a
    // missing "out/" an error below instead of a file called "out".
    const bool namesFolder = isFolder || options.outputPath.back() == '/';
    if (readsStandardInput > 0 && namesFolder)
        return "reading standard input needs -o FILE, not a folder";

    if (count == 1 && !namesFolder)
    {
        outputs.push_back (outputPath);
        return checkCollisions();
    }

    // Several inputs need a folder that is there: one file cannot hold them, and a missing folder is
    // a mistake in the command, not in any one file.
    if (!isFolder)
        return "-o " + BytePath::display (options.outputPath) +
               (::stat (outputPath.c_str(), &info) == 0 ? " is a file" : " does not exist") +
               (count > 1 ? "; with several inputs it must name an existing folder"
                          : "; name an existing folder");
    // The input's name is kept unchanged, so a/x.wav and b/x.wav get the same output, and a folder
    // that holds the input itself gives back the input. checkCollisions() refuses both cases.
    for (const auto& input : inputs)
        outputs.push_back (BytePath::join (outputPath, BytePath::fileName (input)));
    return checkCollisions();
}

juce::String BatchRenderer::checkCollisions() const
{
    // Identities are looked up once per path, before the pairwise comparison, which then needs no
    // further system calls.
    std::vector<Identity> in, out;
    for (const auto& input : inputs)
        in.push_back (identify (input, false));
    for (const auto& output : outputs)
        out.push_back (identify (output, true));

    for (size_t o = 0; o < outputs.size(); ++o)
    {
        // Each output is compared with all inputs, not just its own: a job could otherwise replace
        // a file that another job has yet to read.
        for (size_t i = 0; i < inputs.size(); ++i)
            if (out[o].sameAs (in[i]))
                return describeInput (inputs[o]) + " -> " + AudioFileWriter::describe (outputs[o]) +
                       " would overwrite the input " + describeInput (inputs[i]) + "; nothing was rendered";
        // Stopping at p < o looks at each pair once. The plain name comparison catches equal
        // outputs in a folder that cannot be resolved, where sameAs() answers false.
        for (size_t p = 0; p < o; ++p)
            if (out[o].sameAs (out[p]) || outputs[o] == outputs[p])
                return describeInput (inputs[p]) + " and " + describeInput (inputs[o]) +
                       " would both be written to " + AudioFileWriter::describe (outputs[o]) +
                       "; nothing was rendered";
    }
    return {};
}

int BatchRenderer::run()
{
    const int count = static_cast<int> (inputs.size());
    // All slots exist before the threads start, so the vector never reallocates and workers can
    // fill their own slots without a lock.
    reports.assign (static_cast<size_t> (count), RenderReport{});

    ProgressBar progressBar (!options.quiet && ProgressBar::isTerminal (STDERR_FILENO));
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    AudioFileRenderer::Progress progress = [&progressBar] (double seconds) { progressBar.advance (seconds); };
    // Announce each file's length first so the bar knows the work ahead.
    AudioFileRenderer::Started started = [&progressBar] (double seconds) { progressBar.addWork (seconds); };
    // With the audio on standard output, the summaries go to standard error.
    FILE* summaryStream =
        std::find (outputs.begin(), outputs.end(), AudioFileWriter::standardOutput()) != outputs.end()
            ? stderr
            : stdout;

    auto worker = [&]
    {
        // Each worker has its own renderer, so no renderer is shared between threads.
        AudioFileRenderer renderer (options);
        // The atomic increment gives each index to exactly one worker. A worker takes its next
        // file when it is done with the last, so one long file does not hold up the rest.
        for (int i = next++; i < count; i = next++)
        {
            auto& report = reports[(size_t)i];
            report = renderer.render (inputs[(size_t)i], outputs[(size_t)i], progress, started);

            progressBar.printCleanly (
                [&]
                {
                    const auto name = describeInput (report.input);
                    if (!report.ok())
                    {
                        std::fprintf (stderr, "trivelle-render: %s: %s\n", name.toRawUTF8(),
                                      report.error.toRawUTF8());
                        std::fflush (stderr);
                        // This leaves only the printing callback; the progress bar and the failure
                        // count are still updated below.
                        return;
                    }
                    if (!options.quiet)
                    {
                        std::fputs (report.summary().toRawUTF8(), summaryStream);
                        std::fflush (summaryStream);
                    }
                    // Warnings are printed even with the quiet option, which silences just the
                    // summary.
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

    // Three inputs with eight jobs give three threads. With no inputs the upper limit is still 1,
    // which keeps the range valid.
    const int numThreads = juce::jlimit (1, juce::jmax (1, count), options.effectiveJobs());
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread works too; a single job starts no extra
    // thread.
    for (int t = 1; t < numThreads; ++t)
        threads.emplace_back (worker);
    worker();
    // The workers hold references to this function's locals, so all must have ended before the
    // failures are read and the function returns.
    for (auto& thread : threads)
        thread.join();

    progressBar.clear();
    return failures.load() == 0 ? 0 : 1;
}
