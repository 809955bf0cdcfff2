// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"

#include <juce_core/juce_core.h>

class InputBytes;

/** What an input file's header says, read by our own parser (WAV, RF64, AIFF, AIFF-C, FLAC, Ogg Vorbis),
    recognised by content, whatever the name. parse() picks the container's reader (WavHeaderReader,
    AiffHeaderReader, FlacHeaderReader, OggHeaderReader); WAV and AIFF share the chunk layer (ChunkWalker).

    The parse costs time in proportion to the number of chunks and memory for the metadata it keeps, never
    more: a size or count is believed only as far as the file (or the chunk around it) holds it. A
    metadata chunk that claims more than its file or its own size holds is damaged: it is dropped with a
    warning, and the audio is still read when it is intact. Metadata is kept byte for byte, not decoded
    and re-encoded, so an output carries exactly what the input had, and only the kinds that stay true
    after processing (text, markers, loops; not peak levels or checksums of the old audio).

    With wholeFile false the bytes are the start of a stream still arriving: the parse stops where the
    audio begins and says how many bytes the header promises in all, or that it needs more bytes. */
class AudioHeader
{
public:
    enum class Kind
    {
        unknown,
        wav,
        aiff,
        flac,
        ogg
    };

    enum class Status
    {
        complete,
        /** Only for a stream: the header goes on past the bytes given. */
        needMoreBytes,
        /** Not audio, or damaged beyond reading: see error. */
        refused
    };

    static AudioHeader parse (InputBytes& bytes, bool wholeFile);

    /** "" when the reader can deliver these samples (mono or stereo, a sample format it knows), otherwise
        the reason, one line. */
    juce::String checkSupported() const;

    /** The container for an output of the same kind, if it can be written. */
    std::optional<AudioContainer> container() const;

    /** A metadata chunk larger than this is not kept (its audio still renders). */
    static constexpr juce::int64 maxMetadataChunkBytes = 16 << 20;
    /** All kept metadata together. */
    static constexpr juce::int64 maxMetadataBytes = 32 << 20;
    /** Kept metadata chunks (each costs more to hold than its header in the file). */
    static constexpr size_t maxMetadataChunks = 1024;
    /** At most this many warnings about damaged metadata; more are counted in one last line. */
    static constexpr int maxMetadataWarnings = 4;

    Status status = Status::refused;
    juce::String error;
    Kind kind = Kind::unknown;

    int numChannels = 0;
    /** The sample's own bits (WAV: the valid bits), which may be fewer than its container holds. */
    int bits = 0;
    /** WAV and AIFF: the bytes each sample takes in the file (WAV: the block align over the channels). The
        sample sits in its top bits. */
    int containerBytes = 0;
    bool isFloat = false;
    bool bigEndian = false;
    /** 8-bit WAV stores offset binary. */
    bool unsignedBytes = false;
    double sampleRate = 0.0;

    /** WAV and AIFF: where the samples start, and how many bytes of them the header declares (-1 when the
        writer did not know: a streamed WAV, read to the end of the file). */
    juce::int64 dataStart = -1;
    juce::int64 dataBytes = -1;
    /** FLAC: where the stream ("fLaC") begins, after an ID3v2 tag if there is one. */
    juce::int64 streamStart = 0;
    /** The frames the header announces; -1 when it does not say. */
    juce::int64 declaredFrames = -1;
    /** A stream: the most bytes the header allows the whole file to have; -1 when it does not say. */
    juce::int64 promisedBytes = -1;
    /** A stream: the audio came before the chunk that says what it is (an AIFF's common chunk may follow
        its sound data), so nothing is known about it yet; the whole file, up to promisedBytes, must be kept
        and parsed again. */
    bool formatAfterAudio = false;

    AudioMetadata metadata;
    juce::StringArray warnings;

private:
    /** Set when the sample format is known to be one this reader does not handle. */
    juce::String unsupported;

    friend class HeaderContext;
};
