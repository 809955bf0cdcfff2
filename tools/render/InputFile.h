// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <optional>

class FdInputStream;

/** One input file, opened for rendering and checked for an honest length.

    The format comes from the content (WAV, AIFF, FLAC, Ogg Vorbis), whatever the name says. Standard
    input, pipes and devices are first kept in an unlinked temporary file, because the readers must seek.

    The length is the audio that is really there: a streamed WAV (size fields 0xFFFFFFFF, as written to a
    pipe) is read to the end of the file; a file whose data is shorter than its header announces is an
    error, or with allowTruncated a warning and a render of what is there. The framework's readers would
    instead read a streamed WAV as hours long and pad a cut file with silence. */
class InputFile
{
public:
    ~InputFile();

    /** The name that stands for standard input ("-" on the command line). */
    static juce::File standardInput();
    static bool isStandardInput (const juce::File& file);

    /** Returns nullptr with error set (one line, the cause) when the file cannot be rendered. */
    static std::unique_ptr<InputFile> open (const juce::File& file, bool allowTruncated, juce::String& error);

    /** Reads the next numFrames frames: the file's samples as left-justified 32-bit integers (the raw bits
        for float files) and as floats at full scale ±1. Returns "" or the cause. */
    juce::String read (std::int32_t* const* ints, float* const* floats, int numFrames);

    /** Set when a truncated file is rendered anyway. */
    juce::String warning;

    std::optional<AudioContainer> container; // empty for Ogg Vorbis
    int numChannels = 0;
    int bits = 0;
    bool isFloat = false;
    double sampleRate = 0.0;
    juce::int64 numFrames = 0;
    AudioMetadata metadata;

private:
    InputFile() = default;

    std::unique_ptr<juce::AudioFormatReader> reader;
    FdInputStream* readerStream = nullptr; // owned by reader
    juce::int64 position = 0;
};
