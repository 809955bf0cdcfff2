// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioHeader.h"
#include "HeaderWindow.h"

#include <string>

/** What every container's header reader shares: the header being filled in, the bytes, whether they are
    the whole file or the start of a stream, and the budget and warnings for kept metadata. */
class HeaderContext
{
public:
    HeaderContext (InputBytes& bytes, bool wholeFile);

    /** Why a metadata chunk's contents cannot be what they claim, or "". */
    using ChunkCheck = juce::String (*) (const std::string& id, const std::uint8_t* body, juce::int64 size);

    void refuse (const juce::String& why);
    /** Only for a stream: the header goes on past the bytes given. */
    void needMore();
    void complete();
    /** Refuses with the system's reason when a read failed, else as not audio. */
    void readFailed();

    void warnMetadata (const juce::String& text);

    /** Reads, checks and keeps one metadata chunk whose body lies within the file. */
    void keep (const std::string& id, juce::int64 body, juce::int64 size, ChunkCheck check);
    /** True when size more bytes of metadata fit the budget. */
    bool fitsMetadataBudget (juce::int64 size) const;
    /** Counts bytes kept outside keep() against the budget. */
    void countKeptBytes (juce::int64 size);
    /** Warns about a chunk that claims more than the file holds after its header; returns what it
        claims, in the words a refusal of the whole header uses. */
    juce::String overrun (const std::string& id, juce::int64 size, juce::int64 body);

    /** The sample format is known to be one the decoders do not handle. */
    void setUnsupported (const juce::String& why);
    bool isUnsupported() const noexcept { return header.unsupported.isNotEmpty(); }

    static juce::String quotedId (const std::string& id);
    static constexpr const char* notAudio =
        "not a readable audio file (WAV, AIFF, FLAC or Ogg Vorbis expected)";

    AudioHeader header;
    HeaderWindow in;
    const bool wholeFile;

private:
    int metadataWarnings = 0;
    juce::int64 keptBytes = 0;
};
