// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileRenderer.h"

#include "AudioFileWriter.h"
#include "BytePath.h"
#include "InputFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Silence and anything below -200 dB report as -200, so the report never shows minus infinity.
float toDb (float gain)
{
    return gain > 0.0f ? juce::jmax (-200.0f, 20.0f * std::log10 (gain)) : -200.0f;
}

// The path with symbolic links resolved, or "" when it cannot be resolved, as for an output that
// does not exist yet.
std::string realPath (const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath (path.c_str(), resolved) != nullptr)
        return resolved;
    return {};
}

juce::String channelsText (int numChannels)
{
    return numChannels == 1 ? "mono" : numChannels == 2 ? "stereo" : juce::String (numChannels) + " channels";
}
} // namespace

juce::String RenderReport::summary() const
{
    juce::String text;
    text << (InputFile::isStandardInput (input) ? juce::String ("standard input") : BytePath::display (input))
         << " -> " << AudioFileWriter::describe (output) << "\n";
    text << "  " << juce::String (durationSeconds(), 2) << " s, " << juce::String (sampleRate, 0) << " Hz, "
         << channelsText (numChannels) << ", latency " << latencySamples << " samples\n";
    text << "  peak in " << juce::String (inputPeakDb, 1) << " dBFS, out " << juce::String (outputPeakDb, 1)
         << " dBFS; loudness in " << juce::String (lufsIn, 1) << " LUFS, out " << juce::String (lufsOut, 1)
         << " LUFS\n";
    text << "  rendered at " << juce::String (realTimeFactor, 1) << "x real time\n";
    return text;
}

AudioFileRenderer::AudioFileRenderer (const RenderOptions& o)
    : options (o)
{
}

// Compares the names, then the resolved paths, then device and inode. A path that cannot be
// examined counts as different, so a new output file passes.
bool AudioFileRenderer::isSameFile (const std::string& a, const std::string& b)
{
    if (a == b)
        return true;

    const auto realA = realPath (a), realB = realPath (b);
    if (!realA.empty() && realA == realB)
        return true;

    // Hard links and bind mounts share the inode.
    struct stat statA
    {
    }, statB{};
    if (::stat (a.c_str(), &statA) == 0 && ::stat (b.c_str(), &statB) == 0)
        return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;

    return false;
}

// Sets bits and isFloat for the output, or returns why the container cannot hold the format. The
// three pcm choices need no test, since AudioEncoder::supports() accepts 16, 24 and 32 bits for
// every container.
juce::String AudioFileRenderer::chooseSampleFormat (RenderOptions::SampleFormat format,
                                                    AudioContainer container, int inputBits,
                                                    bool inputIsFloat, int& bits, bool& isFloat)
{
    isFloat = false;
    switch (format)
    {
    case RenderOptions::SampleFormat::pcm16:
        bits = 16;
        break;
    case RenderOptions::SampleFormat::pcm24:
        bits = 24;
        break;
    case RenderOptions::SampleFormat::pcm32:
        bits = 32;
        break;
    case RenderOptions::SampleFormat::float32:
        if (!AudioEncoder::supports (container, 32, true))
            return AudioEncoder::containerName (container) +
                   " cannot store 32-bit float; use --format pcm24 or a .wav or .aiff output";
        bits = 32;
        isFloat = true;
        break;
    case RenderOptions::SampleFormat::same:
        if (inputIsFloat)
        {
            // Float input stays float where the container allows it; for FLAC it becomes 24-bit
            // integers.
            isFloat = AudioEncoder::supports (container, 32, true);
            bits = isFloat ? 32 : 24;
        }
        else
        {
            bits = inputBits;
            // A width the container lacks goes up to the next whole size, so no input bits are
            // lost: 12 becomes 16 and 20 becomes 24 in WAV, while FLAC keeps both.
            if (!AudioEncoder::supports (container, bits, false))
                bits = bits <= 16 ? 16 : bits <= 24 ? 24 : 32;
        }
        break;
    }
    return {};
}

// Notes for options whose value the parameter cannot take exactly. The processor made here only
// supplies the parameter ranges and processes no audio.
juce::StringArray AudioFileRenderer::parameterNotes (const RenderOptions& opts)
{
    juce::StringArray notes;
    TrivelleAudioProcessor processor;
    auto check = [&] (const char* id, const char* option, std::optional<float> value, const char* unit)
    {
        auto* parameter = processor.apvts.getParameter (id);
        if (!value || parameter == nullptr)
            return;
        // Going to the normalised value and back yields what the parameter will really hold. With
        // a step of 1, for example, 33.4 would come back as 33 and be noted; the tolerance below
        // ignores float rounding.
        const auto used = parameter->convertFrom0to1 (parameter->convertTo0to1 (*value));
        if (std::abs (used - *value) > 1.0e-4f)
        {
            const auto step = processor.apvts.getParameterRange (id).interval;
            notes.add (juce::String (option) + " " + juce::String (*value) + " is used as " +
                       juce::String (used) + " " + unit + " (the parameter moves in steps of " +
                       juce::String (step) + " " + unit + ")");
        }
    };
    check ("highcut", "--highcut", opts.highCutKHz, "kHz");
    check ("mix", "--mix", opts.mixPercent, "%");
    return notes;
}

// Readies a new processor in a fixed order: layout, parameters, then rate and block size. Any
// channel count other than 1 is treated as stereo, so checkInput() has to have limited it first.
juce::String AudioFileRenderer::prepareProcessor (TrivelleAudioProcessor& processor,
                                                  const RenderOptions& opts, int numChannels,
                                                  double sampleRate)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (!processor.setBusesLayout (layout))
        return "the processor refuses a " + channelsText (numChannels) + " layout";

    // Parameters before prepareToPlay, so the first block already runs with them.
    auto setParameter = [&processor] (const char* id, float value)
    {
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    // An option that was not given leaves its parameter at the processor's default, while bypass
    // is set either way.
    if (opts.highCutKHz)
        setParameter ("highcut", *opts.highCutKHz);
    if (opts.mixPercent)
        setParameter ("mix", *opts.mixPercent);
    setParameter ("bypass", opts.bypass ? 1.0f : 0.0f);

    // prepareToPlay() does not by itself update the rate and block size that a JUCE processor
    // reports, so they are set first.
    processor.setRateAndBufferSizeDetails (sampleRate, opts.blockSize);
    processor.prepareToPlay (sampleRate, opts.blockSize);
    return {};
}

// Runs the input through the processor block by block and removes its latency, so the sink gets
// exactly numSamples samples in step with the input. With 1000 samples, latency 100 and blocks of
// 512, the blocks are 512, 512 and 76 long; the first 100 output samples are dropped and the sink
// gets 412, 512 and 76. The peaks are raised from the values passed in, so the caller starts them
// at zero.
juce::String AudioFileRenderer::process (TrivelleAudioProcessor& processor, int numChannels,
                                         juce::int64 numSamples, int blockSize, const Source& source,
                                         const Sink& sink, double sampleRate, const Progress& progress,
                                         float& inputPeak, float& outputPeak)
{
    const juce::int64 latency = std::max (0, processor.getLatencySamples());
    const juce::int64 total = numSamples + latency;
    juce::int64 toDrop = latency;

    juce::AudioBuffer<float> storage (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < total;)
    {
        const int n = static_cast<int> (std::min<juce::int64> (blockSize, total - position));
        // Falls to zero once the input is used up; the blocks after that are silence that pushes
        // the delayed tail out of the processor.
        const int fromInput = static_cast<int> (std::clamp<juce::int64> (numSamples - position, 0, n));

        // A view of the first n samples, so the processor sees the true (shorter) last block.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, n);
        // The storage still holds the previous block's output. Without clearing, that would be fed
        // back in wherever the input does not fill the block.
        block.clear();

        if (fromInput > 0)
        {
            if (auto error = source (block, fromInput); error.isNotEmpty())
                return error;
            // Measured before processBlock(), which overwrites the block in place.
            for (int c = 0; c < numChannels; ++c)
                inputPeak = juce::jmax (inputPeak, block.getMagnitude (c, 0, fromInput));
        }

        processor.processBlock (block, midi);

        // Latency may span several blocks: 1200 samples with blocks of 512 drop 512, 512 and then
        // 176. A block dropped whole never reaches the sink.
        const int dropped = static_cast<int> (std::min<juce::int64> (toDrop, n));
        toDrop -= dropped;
        if (n > dropped)
        {
            for (int c = 0; c < numChannels; ++c)
                outputPeak = juce::jmax (outputPeak, block.getMagnitude (c, dropped, n - dropped));
            if (auto error = sink (block, dropped, n - dropped); error.isNotEmpty())
                return error;
        }

        position += n;
        // Reports the seconds of input in this block, not a running total. The silent blocks at
        // the end are left out, so the steps add up to the input's duration.
        if (progress && fromInput > 0)
            progress (fromInput / sampleRate);
    }
    return {};
}

namespace
{
/** Input samples waiting for the output samples they line up with (the processor's latency apart). */
class AlignedSamples
{
public:
    // numChannels must not exceed InputFile::maxChannels, the size of the two arrays used by
    // pop().
    explicit AlignedSamples (int numChannels)
        : queues (static_cast<size_t> (numChannels))
    {
    }

    void push (const std::int32_t* const* channels, int n)
    {
        for (size_t c = 0; c < queues.size(); ++c)
            queues[c].insert (queues[c].end(), channels[c], channels[c] + n);
    }

    /** The next n samples of every channel, valid until the next call. */
    const std::int32_t* const* pop (int n)
    {
        for (size_t c = 0; c < queues.size(); ++c)
        {
            auto& queue = queues[c];
            // Copied out so that the erase below cannot invalidate the pointers handed to the
            // caller.
            popped[c].assign (queue.begin() + static_cast<std::ptrdiff_t> (head),
                              queue.begin() + static_cast<std::ptrdiff_t> (head + static_cast<size_t> (n)));
            pointers[c] = popped[c].data();
        }
        head += static_cast<size_t> (n);
        // Erasing moves all remaining samples to the front, so it waits until more than 65536 have
        // been consumed instead of running for every block. This also bounds how much used data
        // stays in memory.
        if (head > 65536)
        {
            for (auto& queue : queues)
                queue.erase (queue.begin(), queue.begin() + static_cast<std::ptrdiff_t> (head));
            head = 0;
        }
        return pointers;
    }

private:
    std::vector<std::vector<std::int32_t>> queues;
    std::vector<std::int32_t> popped[InputFile::maxChannels];
    const std::int32_t* pointers[InputFile::maxChannels] = {};
    // Index of the first sample not yet popped, shared by all channels since they advance
    // together.
    size_t head = 0;
};

// Catches standard output redirected into the input file. Only a regular file counts, so a
// terminal or a pipe never matches.
bool sameFileAsStandardOutput (const std::string& input)
{
    struct stat in
    {
    }, out{};
    return ::stat (input.c_str(), &in) == 0 && ::fstat (STDOUT_FILENO, &out) == 0 && S_ISREG (out.st_mode) &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Gives a sign to levels at or above full scale: a gain of 2 reads "+6.0".
juce::String decibelsText (double gain)
{
    const auto db = gain > 0.0 ? 20.0 * std::log10 (gain) : -200.0;
    return (db >= 0.0 ? "+" : "") + juce::String (db, 1);
}
} // namespace

RenderReport AudioFileRenderer::render (const juce::File& input, const juce::File& output,
                                        const Progress& progress, const Started& started)
{
    return render (BytePath::of (input), BytePath::of (output), progress, started);
}

RenderReport AudioFileRenderer::render (const std::string& input, const std::string& output,
                                        const Progress& progress, const Started& started)
{
    // Whatever a file does to memory ends that file only; the writer's destructor has already removed
    // its temporary file by the time the exception arrives here.
    RenderReport report;
    report.input = input;
    report.output = output;
    try
    {
        return renderFile (input, output, progress, started);
    }
    catch (const std::bad_alloc&)
    {
        report.error = "out of memory";
    }
    catch (const std::exception& e)
    {
        report.error = juce::String ("failed: ") + e.what();
    }
    return report;
}

// Opens and checks the input and compares it with the output before the writer opens anything, so
// a refused render leaves an existing output alone.
RenderReport AudioFileRenderer::renderFile (const std::string& inputFile, const std::string& output,
                                            const Progress& progress, const Started& started)
{
    RenderReport report;
    report.input = inputFile;
    report.output = output;

    // Returns a copy of the report as filled in so far, so a refusal after opening still tells the
    // input's channels, rate and length.
    auto fail = [&report] (const juce::String& cause)
    {
        report.error = cause;
        return report;
    };

    InputFile::Options inputOptions;
    inputOptions.allowTruncated = options.allowTruncated;
    inputOptions.allowDamaged = options.allowDamaged;
    juce::String openError;
    auto input = InputFile::open (inputFile, inputOptions, openError);
    if (input == nullptr)
        return fail (openError);

    report.numChannels = input->numChannels;
    report.sampleRate = input->sampleRate;
    report.numSamples = input->numFrames;

    if (auto error = checkInput (*input); error.isNotEmpty())
        return fail (error);

    // Standard output has no path, so it is compared through its descriptor. Standard input is
    // exempt from the path comparison for the same reason.
    if (AudioFileWriter::isStandardOutput (output)
            ? sameFileAsStandardOutput (inputFile)
            : !InputFile::isStandardInput (inputFile) && isSameFile (inputFile, output))
        return fail ("output " + AudioFileWriter::describe (output) +
                     " is the input itself; choose another output");

    AudioFileWriter writer;
    const auto opened = [&] (const AudioFileWriter::Settings& settings)
    { return writer.open (output, settings); };
    return renderInto (*input, AudioFileWriter::containerFor (output), writer, opened, report, progress,
                       started);
}

juce::String AudioFileRenderer::checkInput (const InputFile& input)
{
    if (input.numChannels < 1 || input.numChannels > InputFile::maxChannels)
        return juce::String (input.numChannels) + " channels; only mono and stereo files are supported";
    // Written as a negated range so that a NaN rate is refused as well.
    if (!(input.sampleRate >= minSampleRate && input.sampleRate <= maxSampleRate))
        return "sample rate " + juce::String (input.sampleRate, 0) +
               " Hz is outside the supported 22050 to 384000 Hz";
    if (input.numFrames <= 0)
        return "contains no audio (zero length)";
    return {};
}

// Renders into a stream the caller supplies instead of a file. The report's output stays empty,
// which is why the clipping warning then says "the output". Of the exceptions only bad_alloc is
// turned into an error; others reach the caller.
RenderReport AudioFileRenderer::renderToStream (InputFile& input, AudioContainer container,
                                                std::unique_ptr<juce::OutputStream> stream)
{
    RenderReport report;
    report.numChannels = input.numChannels;
    report.sampleRate = input.sampleRate;
    report.numSamples = input.numFrames;
    try
    {
        if (auto error = checkInput (input); error.isNotEmpty())
        {
            report.error = error;
            return report;
        }
        AudioFileWriter writer;
        // The stream is moved away on the first call, so this must be called at most once;
        // renderInto() does just that.
        const auto opened = [&] (const AudioFileWriter::Settings& settings)
        { return writer.openStream (std::move (stream), settings); };
        return renderInto (input, container, writer, opened, report, {}, {});
    }
    catch (const std::bad_alloc&)
    {
        report.error = "out of memory";
    }
    return report;
}

// The part shared by files and streams: picks the sample format, prepares the processor, opens the
// output through the given function, then streams the audio and completes the report. The opening
// comes after the format and processor checks, so their failures create no output.
RenderReport
AudioFileRenderer::renderInto (InputFile& inputFile, AudioContainer container, AudioFileWriter& writer,
                               const std::function<juce::String (const AudioFileWriter::Settings&)>& open,
                               RenderReport report, const Progress& progress, const Started& started)
{
    auto fail = [&report] (const juce::String& cause)
    {
        report.error = cause;
        return report;
    };
    auto* input = &inputFile;
    const int numChannels = input->numChannels;
    const double sampleRate = input->sampleRate;
    const auto output = report.output;

    int bits = 24;
    bool isFloat = false;
    if (auto error =
            chooseSampleFormat (options.format, container, input->bits, input->isFloat, bits, isFloat);
        error.isNotEmpty())
        return fail (error);

    TrivelleAudioProcessor processor;
    if (auto error = prepareProcessor (processor, options, numChannels, sampleRate); error.isNotEmpty())
        return fail (error);
    report.latencySamples = processor.getLatencySamples();

    // Bypass and mix 0 give back the input; when the output holds the input's samples exactly, they are
    // written back unchanged and never dithered. Everything else on 16 bits or fewer is dithered.
    const bool exact = options.bypass || processor.apvts.getRawParameterValue ("mix")->load() == 0.0f;
    // A 32-bit float has 24 significant bits, so it holds integers of up to 24 bits exactly. An
    // integer output holds integer input of the same or a smaller width, and never counts as
    // holding float input.
    const bool holdsInput =
        isFloat ? (input->isFloat || input->bits <= 24) : (!input->isFloat && bits >= input->bits);
    // Bringing back the original integers applies only from integer to integer. A 16-bit input at
    // mix 0 written as pcm24 is restored; a 24-bit one written as pcm16 is not, and is dithered
    // unless that is turned off.
    const bool restoreInput = exact && holdsInput && !isFloat && !input->isFloat;

    AudioFileWriter::Settings settings;
    settings.encoding = {container, sampleRate, numChannels, bits, isFloat, input->numFrames};
    settings.dither = !options.noDither && !isFloat && bits <= 16 && !(exact && holdsInput);
    // Chunks and comments belong to one container's format, so a conversion to another container
    // leaves them behind.
    if (input->container == container)
        settings.metadata = input->metadata;

    if (started)
        started (input->numFrames / sampleRate);

    if (auto error = open (settings); error.isNotEmpty())
        return fail (error);

    // One block per channel is enough, because process() never asks the source for more than
    // blockSize samples.
    std::vector<std::vector<std::int32_t>> ints ((size_t)numChannels,
                                                 std::vector<std::int32_t> ((size_t)options.blockSize));
    std::int32_t* intPointers[InputFile::maxChannels] = {};
    for (int c = 0; c < numChannels; ++c)
        intPointers[c] = ints[(size_t)c].data();
    AlignedSamples aligned (numChannels);

    auto source = [&] (juce::AudioBuffer<float>& block, int n) -> juce::String
    {
        // One read fills both forms of the same samples: integers for restoring and floats for the
        // processor.
        if (auto error = input->read (intPointers, block.getArrayOfWritePointers(), n); error.isNotEmpty())
            return error;
        if (restoreInput)
            aligned.push (intPointers, n);
        return {};
    };
    // The queue delays the integers by the processor's latency, so those popped belong to the same
    // positions as the block being written. The null pointer stands for writing the processed
    // samples.
    auto sink = [&] (const juce::AudioBuffer<float>& block, int start, int n)
    { return writer.write (block, start, n, restoreInput ? aligned.pop (n) : nullptr); };

    float inputPeak = 0.0f, outputPeak = 0.0f;
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    auto error = process (processor, numChannels, input->numFrames, options.blockSize, source, sink,
                          sampleRate, progress, inputPeak, outputPeak);
    // The input must still be what was opened, or the render is not of it.
    if (error.isEmpty())
        error = input->finish();
    if (error.isEmpty())
        error = writer.finish();
    // Includes finishing both files, not just the processing, so the real-time factor covers that
    // work too.
    const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) * 0.001;

    if (error.isNotEmpty())
    {
        // Reached for a failure in the source, the sink or either finish; the output is given up
        // before the cause is returned.
        writer.abandon();
        return fail (error);
    }

    report.warnings.addArray (input->warnings);
    // Float is suggested only where the container can store it, so a FLAC output gets just the
    // advice to lower the level.
    if (writer.getClippedSamples() > 0 && !options.noClipWarning)
        report.warnings.add (
            juce::String (writer.getClippedSamples()) + " samples clipped in " +
            (output.empty() ? juce::String ("the output") : AudioFileWriter::describe (output)) + " (peak " +
            decibelsText (writer.getPeak()) + " dBFS); lower the level" +
            (AudioEncoder::supports (container, 32, true) ? " or write --format float32" : ""));

    report.inputPeakDb = toDb (inputPeak);
    report.outputPeakDb = toDb (outputPeak);
    // Read after the last block, once the meters have seen the whole input and the silence that
    // follows it.
    report.lufsIn = processor.lufsIn.load();
    // Bypassed, the output is the input; the processor's meter follows its wet path regardless.
    report.lufsOut = options.bypass ? report.lufsIn : processor.lufsOut.load();
    // Audio seconds per second of work: 60 s rendered in 2 s gives 30. The lower bound prevents a
    // division by zero when the clock shows no time passed.
    report.realTimeFactor = report.durationSeconds() / juce::jmax (1.0e-6, elapsedSeconds);
    return report;
}
