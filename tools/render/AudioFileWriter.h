// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CheckedOutputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Writes audio so that the target is either the complete new file or untouched.

    open() creates a uniquely named temporary file beside the target (".NAME.tmp-XXXXXX", same folder, so
    the final rename stays on one file system and is atomic); finish() closes the writer, checks every
    write, the header and the final flush, and only then renames the temporary file over the target. Any
    failure, or destruction without finish(), removes the temporary file.

    Each method returns an empty string on success, otherwise one line giving the cause. */
class AudioFileWriter
{
public:
    AudioFileWriter() = default;
    ~AudioFileWriter();

    /** The format that an output file name asks for: WAV, AIFF or FLAC by extension, WAV otherwise. */
    static juce::AudioFormat& formatForFile (const juce::File& file);

    juce::String open (const juce::File& target, juce::AudioFormat& format, double sampleRate,
                       int numChannels, int bitsPerSample);

    /** Writes into a stream instead of a file (used for checking the failure paths); finish() then only
        closes and checks. */
    juce::String openStream (std::unique_ptr<juce::OutputStream> stream, juce::AudioFormat& format,
                             double sampleRate, int numChannels, int bitsPerSample);

    /** Appends numSamples samples of every channel of buffer from startSample. */
    juce::String write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    juce::String finish();

    /** Removes the temporary file; the target is left as it was. */
    void abandon();

    const juce::File& getTemporaryFile() const noexcept { return temporaryFile; }

private:
    juce::String createWriter (std::unique_ptr<juce::OutputStream> stream, juce::AudioFormat& format,
                               double sampleRate, int numChannels, int bitsPerSample);

    CheckedOutputStream::Status status;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::File target, temporaryFile;
    bool finished = false;
};
