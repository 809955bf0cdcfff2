// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"
#include "AudioHeader.h"
#include "InputBytes.h"
#include "InputDecoder.h"
#include "InputSpool.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

/** One input, opened for rendering and checked for an honest length and undamaged audio: the whole input
    side of the renderer, usable without any file (from memory, or from a stream read by a function).

    The format comes from the content (WAV, RF64, AIFF, AIFF-C, FLAC, Ogg Vorbis), whatever the name says,
    read by our own header parser (AudioHeader) and decoders, so that a hostile header costs bounded time
    and memory. Standard input, pipes and devices are first kept in an unnamed file (InputSpool).

    The length is the audio that is really there: a streamed WAV (size fields 0xFFFFFFFF, or 0, as written
    to a pipe) is read to the end of the file; a file whose data is shorter than its header announces is
    an error, or with allowTruncated a warning and a render of what is there.

    Damaged audio is an error: a FLAC frame that fails its checksum or cannot be decoded, or samples that do
    not match the stream information's MD5 (found by decoding the whole stream before anything is rendered),
    pages missing from or repeated in an Ogg stream (found from its pages, before anything is rendered too),
    or any input that delivers fewer frames than it announced. With allowDamaged the lost audio becomes
    silence of exactly its length, so nothing after it moves, and a warning counts it; but never more silence
    than the missing bytes could have held (see LostAudio): a header claiming more cannot be repaired and is
    refused. A FLAC whose frames hold more audio than its stream information announces has a damaged header:
    refused, or with allowDamaged rendered whole with a warning. An Ogg stream without its end-of-stream page
    was cut (allowTruncated). Vorbis comments that a FLAC output could not carry, or that the render makes
    stale (loudness), are dropped with a warning (FlacComments).

    A file that changes while it is read (cut shorter, rewritten) is an error too: see InputBytes and
    finish().

    Typical use: open, then read() numFrames frames in blocks, then finish(). */
class InputFile
{
public:
    struct Options
    {
        bool allowTruncated = false;
        bool allowDamaged = false;
        InputSpool::Storage spoolStorage = InputSpool::Storage::temporaryFolder;
    };

    ~InputFile();

    /** The name that stands for standard input ("-" on the command line). */
    static std::string standardInput() { return "-"; }
    static bool isStandardInput (const std::string& path) { return path == standardInput(); }

    /** Opens a path (byte string; "-" for standard input). Returns nullptr with error set (one line, the
        cause) when the input cannot be rendered. */
    static std::unique_ptr<InputFile> open (const std::string& path, const Options& options,
                                            juce::String& error);

    /** Opens bytes already at hand: an open file, or memory (InputBytes::fromMemory). */
    static std::unique_ptr<InputFile> open (std::unique_ptr<InputBytes> bytes, const Options& options,
                                            juce::String& error);

    /** Opens a stream that cannot seek, read through the function, as standard input is. */
    static std::unique_ptr<InputFile> openStream (const InputSpool::Read& read, const Options& options,
                                                  juce::String& error);

    /** Shorthand for the tests: a juce::File, with allowTruncated. */
    static std::unique_ptr<InputFile> open (const juce::File& file, bool allowTruncated, juce::String& error);

    /** Reads the next numFrames frames: the samples as left-justified 32-bit integers (the raw bits for
        float files) and as floats at full scale ±1. Returns "" or the cause (one line). */
    juce::String read (std::int32_t* const* ints, float* const* floats, int numFrames);

    /** After the last read: "" when every frame was read and the input is still as it was when opened;
        otherwise why not. Adds the warning about damaged audio, if any was allowed. */
    juce::String finish();

    /** Set when a truncated or damaged input is rendered anyway, or metadata had to be dropped. */
    juce::StringArray warnings;

    std::optional<AudioContainer> container; // empty for Ogg Vorbis
    int numChannels = 0;
    int bits = 0;
    bool isFloat = false;
    double sampleRate = 0.0;
    juce::int64 numFrames = 0;
    AudioMetadata metadata;

    static constexpr int maxChannels = 2;

private:
    InputFile() = default;

    juce::String damageText (const InputDecoder& source, juce::int64 extraFrames) const;

    Options options;
    std::unique_ptr<InputBytes> bytes;
    std::unique_ptr<InputDecoder> decoder;
    juce::int64 position = 0;
    juce::int64 shortfall = 0;
    int reportedDamage = 0;
};
