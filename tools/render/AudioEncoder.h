// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class AudioContainer
{
    wav,
    aiff,
    flac
};

/** The shape of one output file. Its length is known before the first byte is written (the output has
    exactly the input's length), so every header is written once, complete: nothing needs to seek back,
    and a pipe or a device receives a valid file. */
struct AudioEncoding
{
    AudioContainer container = AudioContainer::wav;
    double sampleRate = 48000.0;
    int numChannels = 2;
    int bits = 24;
    bool isFloat = false;
    juce::int64 numFrames = 0;
};

/** One metadata chunk of a WAV or AIFF file, kept byte for byte: its four-character id and its body
    (without the size field and pad byte). */
struct MetadataChunk
{
    std::string id;
    juce::MemoryBlock body;

    bool operator== (const MetadataChunk& other) const { return id == other.id && body == other.body; }
};

/** Metadata carried over from the input. Chunks are copied unchanged into an output of the input's
    container, after the format chunk and before the audio; nothing is made up or added. */
struct AudioMetadata
{
    /** WAV: LIST INFO and adtl, bext, iXML, cue, smpl... AIFF: NAME, AUTH, ANNO, COMT, MARK... */
    std::vector<MetadataChunk> chunks;
    /** FLAC Vorbis comments, "NAME=value", byte for byte as the input has them. */
    std::vector<std::string> comments;

    /** The bytes the chunks take in a file, with their headers and pad bytes. */
    juce::int64 chunkBytes() const noexcept;
    /** Writes the chunks with sizes in the container's byte order. */
    bool writeChunks (juce::OutputStream& out, bool bigEndian) const;
};

/** Writes one audio file into a stream: begin() the header, then exactly numFrames frames, then end().
    Each call returns "" or one line giving the cause; when the stream refuses data the cause is
    writeFailed, and the owner of the stream knows the system's reason. */
class AudioEncoder
{
public:
    virtual ~AudioEncoder() = default;

    static constexpr const char* writeFailed = "write failed";

    /** The encoder for the container; canSeek lets FLAC complete its stream header at the end. */
    static std::unique_ptr<AudioEncoder> create (const AudioEncoding& encoding, const AudioMetadata& metadata,
                                                 juce::OutputStream& stream, bool canSeek);

    /** True when the container stores this sample format. */
    static bool supports (AudioContainer container, int bits, bool isFloat);

    /** Why this encoding cannot be written ("" when it can): checked before anything is written, so that a
        file too large for its container is refused up front. */
    static juce::String checkCapacity (const AudioEncoding& encoding);

    static juce::String containerName (AudioContainer container);

    virtual juce::String begin() = 0;
    /** Right-justified integers of the encoding's width, one array per channel. */
    virtual juce::String writeInts (const std::int32_t* const* channels, int numFrames) = 0;
    /** For float encodings. */
    virtual juce::String writeFloats (const float* const* channels, int numFrames) = 0;
    virtual juce::String end() = 0;

protected:
    AudioEncoder (const AudioEncoding& encoding, juce::OutputStream& stream);

    /** Counts frames about to be written; refuses more than announced. */
    juce::String accept (int numFrames);
    juce::String checkComplete() const;

    /** Interleaves integers into bytes: little- or big-endian, 8-bit as unsigned (WAV) or signed. */
    void packInts (const std::int32_t* const* channels, int numFrames, bool bigEndian, bool unsignedBytes);
    void packFloats (const float* const* channels, int numFrames, bool bigEndian);
    juce::String writePacked();

    juce::int64 audioBytes() const noexcept;

    AudioEncoding encoding;
    juce::OutputStream& out;
    juce::int64 framesWritten = 0;
    std::vector<char> packed;
};
