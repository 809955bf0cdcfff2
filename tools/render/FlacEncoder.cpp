// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlacEncoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstring>

namespace
{
// Feeds integer samples to libFLAC and passes the bytes it produces to the output stream through
// static callbacks. begin() creates and configures the encoder, writeInts() hands it audio in
// pieces, and end() flushes what it still holds, in that order. A callback that fails sets
// streamFailed, which the error paths test first, so a stream failure is reported as such and not
// as a libFLAC state.
FLAC__StreamEncoder* asEncoder (void* p)
{
    return static_cast<FLAC__StreamEncoder*> (p);
}
} // namespace

struct FlacEncoder::Callbacks
{
    // libFLAC calls this from inside its init, process and finish functions, so any of the three
    // can fail because of the stream. The fatal status makes the encoder stop.
    static FLAC__StreamEncoderWriteStatus write (const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                 size_t bytes, uint32_t, uint32_t, void* client)
    {
        auto& self = *static_cast<FlacEncoder*> (client);
        if (self.out.write (buffer, bytes))
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        self.streamFailed = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }

    static FLAC__StreamEncoderSeekStatus seek (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
    {
        auto& self = *static_cast<FlacEncoder*> (client);
        if (self.out.setPosition (static_cast<juce::int64> (offset)))
            return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
        self.streamFailed = true;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }

    // This is the output stream's own position, on the same scale that seek() takes, so libFLAC
    // can return to an offset it noted here.
    static FLAC__StreamEncoderTellStatus tell (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<FLAC__uint64> (static_cast<FlacEncoder*> (client)->out.getPosition());
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

FlacEncoder::FlacEncoder (const AudioEncoding& e, const AudioMetadata& metadata, juce::OutputStream& stream,
                          bool seekable)
    : AudioEncoder (e, stream)
    , commentEntries (metadata.comments)
    , canSeek (seekable)
{
}

// The encoder goes first because it holds a pointer to the comment block. Both pointers may still
// be null if begin() failed early or there were no comments.
FlacEncoder::~FlacEncoder()
{
    if (encoder != nullptr)
        FLAC__stream_encoder_delete (asEncoder (encoder));
    if (comments != nullptr)
        FLAC__metadata_object_delete (static_cast<FLAC__StreamMetadata*> (comments));
}

juce::String FlacEncoder::encoderError (const juce::String& what) const
{
    if (streamFailed)
        return writeFailed;
    const auto state = FLAC__stream_encoder_get_state (asEncoder (encoder));
    return what + " (" + FLAC__StreamEncoderStateString[state] + ")";
}

// Settings and metadata must all be in place before the stream is initialised, as libFLAC refuses
// them afterwards. On failure, whatever was created stays in the members for the destructor to
// free.
juce::String FlacEncoder::begin()
{
    encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return "cannot create a FLAC encoder";
    auto* e = asEncoder (encoder);

    bool ok =
        FLAC__stream_encoder_set_channels (e, static_cast<uint32_t> (encoding.numChannels)) &&
        FLAC__stream_encoder_set_bits_per_sample (e, static_cast<uint32_t> (encoding.bits)) &&
        FLAC__stream_encoder_set_sample_rate (
            e, static_cast<uint32_t> (juce::roundToInt (encoding.sampleRate))) &&
        FLAC__stream_encoder_set_compression_level (e, 5) &&
        FLAC__stream_encoder_set_total_samples_estimate (e, static_cast<FLAC__uint64> (encoding.numFrames));
    // Past 24 bits the stream leaves the "streamable subset" that the encoder enforces by default.
    if (encoding.bits > 24)
        ok = ok && FLAC__stream_encoder_set_streamable_subset (e, false);

    if (!commentEntries.empty())
    {
        // Stored in the member before anything is appended, so the block is freed on every path.
        auto* block = FLAC__metadata_object_new (FLAC__METADATA_TYPE_VORBIS_COMMENT);
        comments = block;
        for (const auto& text : commentEntries)
        {
            // The entry only borrows the string's bytes. The final true of the append makes
            // libFLAC copy them; with false it would take ownership of memory that belongs to the
            // string.
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            entry.length = static_cast<FLAC__uint32> (text.size());
            entry.entry = reinterpret_cast<FLAC__byte*> (const_cast<char*> (text.data()));
            ok = ok && block != nullptr &&
                 FLAC__metadata_object_vorbiscomment_append_comment (block, entry, true);
        }
        FLAC__StreamMetadata* blocks[] = {block};
        ok = ok && FLAC__stream_encoder_set_metadata (e, blocks, 1);
    }
    if (!ok)
        return "the FLAC encoder refused " + juce::String (encoding.bits) + "-bit audio at " +
               juce::String (encoding.sampleRate, 0) + " Hz";

    // Init already writes the stream marker and metadata, so streamFailed can be set here. Seek
    // and tell are passed together because libFLAC rejects a seek callback without a tell
    // callback.
    const auto status =
        FLAC__stream_encoder_init_stream (e, Callbacks::write, canSeek ? Callbacks::seek : nullptr,
                                          canSeek ? Callbacks::tell : nullptr, nullptr, this);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return streamFailed ? juce::String (writeFailed)
                            : juce::String ("the FLAC encoder did not start (") +
                                  FLAC__StreamEncoderInitStatusString[status] + ")";
    return {};
}

// libFLAC expects each sample in the low bits, so 16-bit audio runs from -32768 to 32767. It
// collects samples into blocks, so success does not mean that their bytes have reached the stream.
juce::String FlacEncoder::writeInts (const std::int32_t* const* channels, int numFrames)
{
    if (auto error = accept (numFrames); error.isNotEmpty())
        return error;
    if (numFrames == 0)
        return {};
    if (!FLAC__stream_encoder_process (asEncoder (encoder), channels, static_cast<uint32_t> (numFrames)))
        return encoderError ("FLAC encoding failed");
    return {};
}

juce::String FlacEncoder::writeFloats (const float* const*, int)
{
    return "FLAC cannot store float samples";
}

juce::String FlacEncoder::end()
{
    if (auto error = checkComplete(); error.isNotEmpty())
        return error;
    auto* e = asEncoder (encoder);
    if (!FLAC__stream_encoder_finish (e))
        return encoderError ("FLAC encoding failed at the end");
    // Tested even when finish reports success, so that a failure seen only by a callback is still
    // returned.
    return streamFailed ? juce::String (writeFailed) : juce::String();
}
