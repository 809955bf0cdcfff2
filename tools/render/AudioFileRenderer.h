// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"
#include "AudioFileWriter.h"
#include "InputFile.h"
#include "RenderOptions.h"

#include "processor/TrivelleAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>

/** What rendering one file did, or why it did not. */
struct RenderReport
{
    /** Byte paths, as given ("-" for standard input or output). */
    std::string input, output;
    /** Empty on success; otherwise one line giving the cause. */
    juce::String error;
    /** Lines to print on stderr even on success (clipping, a truncated input rendered anyway). */
    juce::StringArray warnings;

    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numSamples = 0;
    int latencySamples = 0;
    float inputPeakDb = -200.0f, outputPeakDb = -200.0f;
    float lufsIn = -200.0f, lufsOut = -200.0f;
    double realTimeFactor = 0.0;

    bool ok() const noexcept { return error.isEmpty(); }
    double durationSeconds() const noexcept
    {
        return sampleRate > 0.0 ? (double)numSamples / sampleRate : 0.0;
    }
    /** The per-file lines printed on success. */
    juce::String summary() const;
};

/** Renders one file through a fresh TrivelleAudioProcessor, as a host would: parameters set first, then
    prepareToPlay, then blocks of the chosen size. The output is shifted back by the reported latency (the
    input is followed by that much silence and as many leading output samples are dropped), so it lines up
    with the input sample for sample and has exactly its length. */
class AudioFileRenderer
{
public:
    static constexpr double minSampleRate = 22050.0, maxSampleRate = 384000.0;

    /** Called from the rendering thread with the seconds of input just processed. */
    using Progress = std::function<void (double seconds)>;
    /** Called once the input's length is known, with its duration in seconds. */
    using Started = std::function<void (double seconds)>;
    /** Fills the first numSamples samples of every channel of block with the next input. */
    using Source = std::function<juce::String (juce::AudioBuffer<float>& block, int numSamples)>;
    /** Takes numSamples output samples of every channel of block from startSample. */
    using Sink =
        std::function<juce::String (const juce::AudioBuffer<float>& block, int startSample, int numSamples)>;

    explicit AudioFileRenderer (const RenderOptions& options);

    /** Never throws: running out of memory, too, is reported as the file's error. */
    RenderReport render (const std::string& input, const std::string& output, const Progress& progress = {},
                         const Started& started = {});
    RenderReport render (const juce::File& input, const juce::File& output, const Progress& progress = {},
                         const Started& started = {});

    /** Sets the layout (mono or stereo) and the parameters, then prepares. Returns an error or "". */
    static juce::String prepareProcessor (TrivelleAudioProcessor& processor, const RenderOptions& options,
                                          int numChannels, double sampleRate);

    /** Streams numSamples input samples through a prepared processor with latency compensation. Peaks are
        the largest absolute sample values seen. Returns an error or "". */
    static juce::String process (TrivelleAudioProcessor& processor, int numChannels, juce::int64 numSamples,
                                 int blockSize, const Source& source, const Sink& sink, double sampleRate,
                                 const Progress& progress, float& inputPeak, float& outputPeak);

    /** Renders an input already open (from memory, for instance) into a stream, as a file of the given
        container, touching no file: the renderer's whole path from samples read to bytes written. For
        tests and fuzzing. */
    RenderReport renderToStream (InputFile& input, AudioContainer container,
                                 std::unique_ptr<juce::OutputStream> stream);

    /** "" when the processor can render this input (mono or stereo, a supported rate, some audio). */
    static juce::String checkInput (const InputFile& input);

    /** True when both name the same existing file, also through symbolic or hard links. */
    static bool isSameFile (const std::string& a, const std::string& b);

    /** The sample format to write: the option's, or with "same" the input's when the container can hold
        it (otherwise the next width that holds it exactly; float into FLAC becomes 24-bit). */
    static juce::String chooseSampleFormat (RenderOptions::SampleFormat format, AudioContainer container,
                                            int inputBits, bool inputIsFloat, int& bits, bool& isFloat);

    /** One line for each parameter value that the processor snaps to its step ("--mix 45.5 is used as 46
        %"), so nobody is surprised by the value used. */
    static juce::StringArray parameterNotes (const RenderOptions& options);

private:
    RenderReport renderFile (const std::string& input, const std::string& output, const Progress& progress,
                             const Started& started);
    RenderReport renderInto (InputFile& input, AudioContainer container, AudioFileWriter& writer,
                             const std::function<juce::String (const AudioFileWriter::Settings&)>& open,
                             RenderReport report, const Progress& progress, const Started& started);

    RenderOptions options;
};
