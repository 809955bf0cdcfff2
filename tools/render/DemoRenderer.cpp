// SPDX-License-Identifier: GPL-3.0-or-later
#include "DemoRenderer.h"

#include "AudioFileWriter.h"
#include "BytePath.h"
#include "DemoSignal.h"
#include "FdOutputStream.h"
#include "SpectrumPlot.h"
#include "TemporaryFiles.h"

#if TRIVELLE_RENDER_HAS_EDITOR
#include "editor/TrivelleAudioProcessorEditor.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Makes a short synthesised excerpt, processes it and writes the audio before and after, a
// spectrum plot and, in builds with the editor, a picture of it into one folder. run() drives it
// all, with the dry and wet audio held in memory. writeBuffer() and writePng() return "" or the
// reason they failed, and the first failure ends the run, leaving the files already written in
// place. The report collects the figures that the printed summary shows.
DemoRenderer::DemoRenderer (const RenderOptions& o)
    : options (o)
{
}

juce::File DemoRenderer::getFolder() const
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // getChildFile() returns an absolute path as it is, so a relative -o is taken from the working
    // folder and an absolute one stands alone.
    return !options.outputPath.empty()
               ? cwd.getChildFile (juce::String::fromUTF8 (options.outputPath.c_str()))
               : cwd.getChildFile ("trivelle-demo");
}

juce::String DemoRenderer::writeBuffer (const juce::AudioBuffer<float>& buffer, const juce::File& target,
                                        double sampleRate) const
{
    const auto container = AudioFileWriter::containerFor (target);
    int bits = 24;
    bool isFloat = false;
    // The excerpt is made in floating point; "same" keeps it at 24-bit PCM.
    const auto requested = options.format == RenderOptions::SampleFormat::same
                               ? RenderOptions::SampleFormat::pcm24
                               : options.format;
    if (auto error = AudioFileRenderer::chooseSampleFormat (requested, container, 24, false, bits, isFloat);
        error.isNotEmpty())
        return error;

    AudioFileWriter::Settings settings;
    settings.encoding = {container, sampleRate, buffer.getNumChannels(),
                         bits,      isFloat,    buffer.getNumSamples()};
    // Dither belongs to the rounding down to 16 bits or fewer; floating point and 24-bit output go
    // without it.
    settings.dither = !options.noDither && !isFloat && bits <= 16;

    AudioFileWriter writer;
    if (auto error = writer.open (target, settings); error.isNotEmpty())
        return error;
    if (auto error = writer.write (buffer, 0, buffer.getNumSamples()); error.isNotEmpty())
        return error;
    // Errors can still appear while the file is being completed, so the result of finish() is the
    // result of the whole write.
    return writer.finish();
}

juce::String DemoRenderer::writePng (const juce::Image& image, const juce::File& target)
{
    // The image is encoded in memory first, so an encoding failure touches nothing on disk.
    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream (image, png))
        return "cannot encode " + target.getFullPathName();

    const auto path = BytePath::of (target);
    std::string temporary;
    // The temporary file is made in the target's own folder, which keeps both on the same file
    // system.
    const int fd = TemporaryFiles::create (BytePath::parent (path), temporary);
    if (fd < 0)
        return "cannot write " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));

    juce::String error;
    {
        // The descriptor is used again after this block for fsync() and the commit, so the stream
        // must leave it open. The block ends the stream's life before that.
        FdOutputStream stream (fd);
        stream.write (png.getData(), png.getDataSize());
        stream.flush();
        if (stream.failed())
            error = stream.getErrorText();
    }
    // The file already has 0666 less the umask, given by the system when it was made.
    if (error.isEmpty() && ::fsync (fd) != 0)
        error = std::strerror (errno);
    // The commit comes after a successful fsync(), so the final name is not given to data that has
    // yet to reach the disk.
    if (error.isEmpty())
        if (const int commitError = TemporaryFiles::commit (fd, temporary, path); commitError != 0)
            error = std::strerror (commitError);
    ::close (fd);
    if (error.isNotEmpty())
    {
        // Any failure after the temporary file was made ends here, so no stray file is left in the
        // folder.
        TemporaryFiles::remove (temporary);
        return "cannot write " + target.getFullPathName() + ": " + error;
    }
    return {};
}

int DemoRenderer::run()
{
    const auto folder = getFolder();
    auto fail = [&folder] (const juce::String& cause)
    {
        std::fprintf (stderr, "trivelle-render: demo in %s: %s\n", folder.getFullPathName().toRawUTF8(),
                      cause.toRawUTF8());
        return 1;
    };

    // Tested before creating the folder, so that the message names the real cause.
    if (folder.existsAsFile())
        return fail ("-o names a file; the demo needs a folder");
    if (!folder.isDirectory())
        if (auto result = folder.createDirectory(); result.failed())
            return fail ("cannot create the folder: " + result.getErrorMessage());

    const double sampleRate = DemoSignal::defaultSampleRate;
    const auto dry = DemoSignal::create (sampleRate);
    const auto dryFile = folder.getChildFile ("demo-dry.wav");
    const auto wetFile = folder.getChildFile ("demo-wet.wav");
    const auto spectrumFile = folder.getChildFile ("spectrum.png");
    const auto editorFile = folder.getChildFile ("editor.png");

    if (auto error = writeBuffer (dry, dryFile, sampleRate); error.isNotEmpty())
        return fail (dryFile.getFileName() + ": " + error);

    // The editor further down is built on this same processor and shows its state after the
    // render, so it has to live until the end of run().
    TrivelleAudioProcessor processor;
    if (auto error =
            AudioFileRenderer::prepareProcessor (processor, options, dry.getNumChannels(), sampleRate);
        error.isNotEmpty())
        return fail (error);

    // The sink copies without checking the length, so process() must deliver no more frames than
    // the total it is given.
    juce::AudioBuffer<float> wet (dry.getNumChannels(), dry.getNumSamples());
    int readPosition = 0, writePosition = 0;
    auto source = [&] (juce::AudioBuffer<float>& block, int n)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, dry, c, readPosition, n);
        // The position moves on after all channels are copied, so each channel reads the same
        // stretch. An empty string tells process() that there was no error.
        readPosition += n;
        return juce::String();
    };
    auto sink = [&] (const juce::AudioBuffer<float>& block, int start, int n)
    {
        // Frames before start are left out and writePosition counts only those kept: start 100 and
        // n 412 fill wet from 0 to 411, and the next block goes on at 412.
        for (int c = 0; c < block.getNumChannels(); ++c)
            wet.copyFrom (c, writePosition, block, c, start, n);
        writePosition += n;
        return juce::String();
    };

    report = {};
    report.input = BytePath::of (dryFile);
    report.output = BytePath::of (wetFile);
    report.sampleRate = sampleRate;
    report.numChannels = dry.getNumChannels();
    report.numSamples = dry.getNumSamples();
    report.latencySamples = processor.getLatencySamples();

    float inputPeak = 0.0f, outputPeak = 0.0f;
    // The clock covers process() alone; making the excerpt and writing files do not count towards
    // the speed.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    if (auto error = AudioFileRenderer::process (processor, dry.getNumChannels(), dry.getNumSamples(),
                                                 options.blockSize, source, sink, sampleRate, {}, inputPeak,
                                                 outputPeak);
        error.isNotEmpty())
        return fail (error);
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;

    // Silence has no finite level in decibels, so -200 is the floor. A peak of 0.5 gives about -6
    // dB.
    report.inputPeakDb = juce::Decibels::gainToDecibels (inputPeak, -200.0f);
    report.outputPeakDb = juce::Decibels::gainToDecibels (outputPeak, -200.0f);
    report.lufsIn = processor.lufsIn.load();
    // In bypass the output is the input, so the loudness measured for the input holds for both.
    report.lufsOut = options.bypass ? report.lufsIn : processor.lufsOut.load();
    // Ten seconds of audio processed in 0.1 s give a factor of 100. The lower limit on the elapsed
    // time prevents a division by zero.
    report.realTimeFactor = report.durationSeconds() / juce::jmax (1.0e-6, elapsed);

    if (auto error = writeBuffer (wet, wetFile, sampleRate); error.isNotEmpty())
        return fail (wetFile.getFileName() + ": " + error);

    // Output and input line up sample for sample, so their difference is exactly what the processing did.
    juce::AudioBuffer<float> residual (wet);
    // Adding the dry signal with a gain of -1 subtracts it: wet 0.5 and dry 0.4 leave 0.1.
    for (int c = 0; c < residual.getNumChannels(); ++c)
        residual.addFrom (c, 0, dry, c, 0, dry.getNumSamples(), -1.0f);
    const auto spectrum = SpectrumPlot::draw (SpectrumPlot::averagePowerSpectrum (dry),
                                              SpectrumPlot::averagePowerSpectrum (wet),
                                              SpectrumPlot::averagePowerSpectrum (residual), sampleRate);
    if (auto error = writePng (spectrum, spectrumFile); error.isNotEmpty())
        return fail (error);

    juce::String editorNote;
#if TRIVELLE_RENDER_HAS_EDITOR
    {
        // The editor as it looks right after the render: one tick takes the waveform and read-out snapshot.
        TrivelleAudioProcessorEditor editor (processor);
        // Nothing in run() waits for a timer, so the tick is called by hand before the snapshot is
        // taken.
        editor.timerCallback();
        const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds());
        if (auto error = writePng (snapshot, editorFile); error.isNotEmpty())
            return fail (error);
        // Set only once the picture has been written, because the list of files below depends on
        // it.
        editorImageWritten = true;
    }
#else
    editorNote = "  (editor.png skipped: this build has no editor)\n";
#endif

    // The quiet option drops this text only; failures have already been printed by fail().
    if (!options.quiet)
    {
        juce::String text;
        text << "Demo: " << juce::String (report.durationSeconds(), 1)
             << " s groove in A minor (Am F C G), 120 BPM, synthesised\n";
        text << report.summary();
        text << "Wrote:\n";
        for (const auto& file : {dryFile, wetFile, spectrumFile})
            text << "  " << file.getFullPathName() << "\n";
        if (editorImageWritten)
            text << "  " << editorFile.getFullPathName() << "\n";
        text << editorNote;
        std::fputs (text.toRawUTF8(), stdout);
        std::fflush (stdout);
    }
    return 0;
}
