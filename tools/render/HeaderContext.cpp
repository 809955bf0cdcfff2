// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeaderContext.h"

#include "BytePath.h"
#include "Id3Loudness.h"
#include "InputBytes.h"

// Holds the state one header parse builds up: the header, the window onto the bytes and the
// running totals for metadata. A reader ends with refuse(), needMore() or complete(), which set
// the status the caller sees. Metadata problems go through warnMetadata() instead and leave the
// status alone, so audio stays usable when a chunk beside it is damaged. keep() ties the limits,
// the read, the check and the loudness filter together.
HeaderContext::HeaderContext (InputBytes& bytes, bool whole)
    : in (bytes)
    , wholeFile (whole)
{
}

void HeaderContext::refuse (const juce::String& why)
{
    header.status = AudioHeader::Status::refused;
    header.error = why;
}

void HeaderContext::needMore()
{
    header.status = AudioHeader::Status::needMoreBytes;
}

void HeaderContext::complete()
{
    // warnMetadata() counts past the limit without adding text, so the difference is the number
    // held back. Calling this twice would add the summary twice.
    if (metadataWarnings > AudioHeader::maxMetadataWarnings)
        header.warnings.add (juce::String (metadataWarnings - AudioHeader::maxMetadataWarnings) +
                             " more metadata chunks dropped");
    header.status = AudioHeader::Status::complete;
}

void HeaderContext::readFailed()
{
    refuse (in.bytes.getError().isNotEmpty() ? in.bytes.getError() : juce::String (notAudio));
}

void HeaderContext::warnMetadata (const juce::String& text)
{
    if (++metadataWarnings <= AudioHeader::maxMetadataWarnings)
        header.warnings.add (text);
}

bool HeaderContext::fitsMetadataBudget (juce::int64 size) const
{
    // The single-chunk limit is tested first, which bounds size before it is added to the total.
    return size <= AudioHeader::maxMetadataChunkBytes && keptBytes + size <= AudioHeader::maxMetadataBytes;
}

void HeaderContext::countKeptBytes (juce::int64 size)
{
    keptBytes += size;
}

void HeaderContext::keep (const std::string& id, juce::int64 body, juce::int64 size, ChunkCheck check)
{
    // The limits come before the allocation and the read, so a chunk that will not be kept costs
    // neither.
    if (header.metadata.chunks.size() >= AudioHeader::maxMetadataChunks)
    {
        warnMetadata ("more than " + juce::String (AudioHeader::maxMetadataChunks) +
                      " metadata chunks; the " + quotedId (id) + " chunk is not copied");
        return;
    }
    if (!fitsMetadataBudget (size))
    {
        warnMetadata ("the " + quotedId (id) + " metadata chunk (" + juce::String (size) +
                      " bytes) is too large to keep; it is not copied");
        return;
    }
    MetadataChunk chunk;
    chunk.id = id;
    chunk.body.setSize (static_cast<size_t> (size));
    // A failed read drops the chunk without a warning or a change of status.
    if (!in.get (body, chunk.body.getData(), size))
        return;
    if (const auto damage = check (id, static_cast<const std::uint8_t*> (chunk.body.getData()), size);
        damage.isNotEmpty())
    {
        warnMetadata ("dropped the damaged " + quotedId (id) + " metadata chunk: " + damage);
        return;
    }
    // Its loudness tags describe the input, which the render changes (WAV's id3 chunk, AIFF's ID3).
    if (id == "id3 " || id == "ID3 ")
        for (const auto& name : Id3Loudness::drop (chunk.body))
            warnMetadata ("dropped the id3 tag " + name + ": the render changes the loudness it describes");
    // Counts the size the chunk had in the file, even where dropping loudness tags has made the
    // body smaller.
    keptBytes += size;
    header.metadata.chunks.push_back (std::move (chunk));
}

juce::String HeaderContext::overrun (const std::string& id, juce::int64 size, juce::int64 body)
{
    // A body that would start past the end gives a negative remainder, which is shown as 0.
    warnMetadata ("dropped the damaged " + quotedId (id) + " chunk: it claims " + juce::String (size) +
                  " bytes and the file holds " +
                  juce::String (juce::jmax<juce::int64> (0, in.size() - body)) + " after its header");
    return quotedId (id) + " chunk claims " + juce::String (size) + " bytes";
}

void HeaderContext::setUnsupported (const juce::String& why)
{
    header.unsupported = why;
}

juce::String HeaderContext::quotedId (const std::string& id)
{
    return "\"" + BytePath::display (id) + "\"";
}
