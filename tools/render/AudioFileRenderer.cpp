// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileRenderer.h"

#include "AudioFileWriter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
float toDb (float gain)
{
    return gain > 0.0f ? juce::jmax (-200.0f, 20.0f * std::log10 (gain)) : -200.0f;
}

juce::String realPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8 (resolved);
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
    text << input.getFullPathName() << " -> " << output.getFullPathName() << "\n";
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

bool AudioFileRenderer::isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    const auto realA = realPath (a), realB = realPath (b);
    if (realA.isNotEmpty() && realA == realB)
        return true;

    // Hard links and bind mounts share the inode.
    struct stat statA
    {
    }, statB{};
    if (::stat (a.getFullPathName().toRawUTF8(), &statA) == 0 &&
        ::stat (b.getFullPathName().toRawUTF8(), &statB) == 0)
        return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;

    return false;
}

juce::String AudioFileRenderer::chooseBitDepth (RenderOptions::SampleFormat format,
                                                const juce::AudioFormat& outputFormat, int inputBits,
                                                bool inputIsFloat, int& bits)
{
    auto& writable = const_cast<juce::AudioFormat&> (outputFormat);
    const auto possible = writable.getPossibleBitDepths();
    // WAV's 32-bit writer stores floats; the other containers have no float format.
    const bool canStoreFloat = dynamic_cast<const juce::WavAudioFormat*> (&outputFormat) != nullptr;

    switch (format)
    {
    case RenderOptions::SampleFormat::pcm16:
        bits = 16;
        break;
    case RenderOptions::SampleFormat::pcm24:
        bits = 24;
        break;
    case RenderOptions::SampleFormat::float32:
        if (!canStoreFloat)
            return outputFormat.getFormatName() +
                   " cannot store 32-bit float; use --format pcm24 or a .wav output";
        bits = 32;
        break;
    case RenderOptions::SampleFormat::same:
        bits = (inputIsFloat || inputBits > 24) ? (canStoreFloat ? 32 : 24) : inputBits;
        if (!possible.contains (bits))
            bits = 24;
        break;
    }
    return {};
}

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
    if (opts.highCutKHz)
        setParameter ("highcut", *opts.highCutKHz);
    if (opts.mixPercent)
        setParameter ("mix", *opts.mixPercent);
    setParameter ("bypass", opts.bypass ? 1.0f : 0.0f);

    processor.setRateAndBufferSizeDetails (sampleRate, opts.blockSize);
    processor.prepareToPlay (sampleRate, opts.blockSize);
    return {};
}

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
        const int fromInput = static_cast<int> (std::clamp<juce::int64> (numSamples - position, 0, n));

        // A view of the first n samples, so the processor sees the true (shorter) last block.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, n);
        block.clear();

        if (fromInput > 0)
        {
            if (auto error = source (block, fromInput); error.isNotEmpty())
                return error;
            for (int c = 0; c < numChannels; ++c)
                inputPeak = juce::jmax (inputPeak, block.getMagnitude (c, 0, fromInput));
        }

        processor.processBlock (block, midi);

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
        if (progress && fromInput > 0)
            progress (fromInput / sampleRate);
    }
    return {};
}

RenderReport AudioFileRenderer::render (const juce::File& input, const juce::File& output,
                                        const Progress& progress)
{
    RenderReport report;
    report.input = input;
    report.output = output;

    auto fail = [&report] (const juce::String& cause)
    {
        report.error = cause;
        return report;
    };

    if (!input.exists())
        return fail ("file not found");
    if (input.isDirectory())
        return fail ("is a folder, not an audio file");

    {
        juce::FileInputStream probe (input);
        if (probe.failedToOpen())
            return fail ("cannot read: " + probe.getStatus().getErrorMessage());
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        return fail ("not a readable audio file (WAV, AIFF or FLAC expected)");

    const int numChannels = static_cast<int> (reader->numChannels);
    const double sampleRate = reader->sampleRate;
    report.numChannels = numChannels;
    report.sampleRate = sampleRate;
    report.numSamples = reader->lengthInSamples;

    if (numChannels < 1 || numChannels > 2)
        return fail (juce::String (numChannels) + " channels; only mono and stereo files are supported");
    if (!(sampleRate >= minSampleRate && sampleRate <= maxSampleRate))
        return fail ("sample rate " + juce::String (sampleRate, 0) +
                     " Hz is outside the supported 22050 to 384000 Hz");
    if (reader->lengthInSamples <= 0)
        return fail ("contains no audio (zero length)");

    if (output.exists() && isSameFile (input, output))
        return fail ("output " + output.getFullPathName() + " is the input itself; choose another output");

    auto& outputFormat = AudioFileWriter::formatForFile (output);
    int bits = 24;
    if (auto error = chooseBitDepth (options.format, outputFormat, static_cast<int> (reader->bitsPerSample),
                                     reader->usesFloatingPointData, bits);
        error.isNotEmpty())
        return fail (error);

    TrivelleAudioProcessor processor;
    if (auto error = prepareProcessor (processor, options, numChannels, sampleRate); error.isNotEmpty())
        return fail (error);
    report.latencySamples = processor.getLatencySamples();

    AudioFileWriter writer;
    if (auto error = writer.open (output, outputFormat, sampleRate, numChannels, bits); error.isNotEmpty())
        return fail (error);

    juce::int64 readPosition = 0;
    auto source = [&] (juce::AudioBuffer<float>& block, int n) -> juce::String
    {
        if (!reader->read (&block, 0, n, readPosition, true, numChannels > 1))
            return "read failed at sample " + juce::String (readPosition);
        readPosition += n;
        return {};
    };
    auto sink = [&writer] (const juce::AudioBuffer<float>& block, int start, int n)
    { return writer.write (block, start, n); };

    float inputPeak = 0.0f, outputPeak = 0.0f;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto error = process (processor, numChannels, reader->lengthInSamples, options.blockSize, source, sink,
                          sampleRate, progress, inputPeak, outputPeak);
    if (error.isEmpty())
        error = writer.finish();
    const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;

    if (error.isNotEmpty())
    {
        writer.abandon();
        return fail (error);
    }

    report.inputPeakDb = toDb (inputPeak);
    report.outputPeakDb = toDb (outputPeak);
    report.lufsIn = processor.lufsIn.load();
    report.lufsOut = processor.lufsOut.load();
    report.realTimeFactor = report.durationSeconds() / juce::jmax (1.0e-6, elapsedSeconds);
    return report;
}
