// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlacDecoder.h"

#include "InputBytes.h"

#include <FLAC/stream_decoder.h>

#include <cstring>

namespace
{
FLAC__StreamDecoder* asDecoder (void* p)
{
    return static_cast<FLAC__StreamDecoder*> (p);
}

/** Without a declared length, a frame that jumps further ahead than this is taken as damaged rather than
    as the sign of that much lost audio. */
constexpr juce::int64 largestPlausibleGap = 1 << 24;

/** The most handed to libFLAC at once. */
constexpr juce::int64 readSize = 4096;
} // namespace

struct FlacDecoder::Callbacks
{
    static FlacDecoder& self (void* client) { return *static_cast<FlacDecoder*> (client); }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* client)
    {
        auto& d = self (client);
        // Small reads: the decoder is flushed after every frame, and what it read beyond is read again.
        const auto wanted = juce::jmin<juce::int64> (static_cast<juce::int64> (*bytes), readSize);
        const auto got = d.bytes.read (d.readPosition, buffer, wanted);
        if (got < 0)
        {
            d.readFailed = true;
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        d.readPosition += got;
        *bytes = static_cast<size_t> (got);
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                        : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<FLAC__uint64> (self (client).readPosition);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__bool eof (const FLAC__StreamDecoder*, void* client)
    {
        auto& d = self (client);
        return d.readPosition >= d.bytes.size();
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* client)
    {
        auto& d = self (client);
        d.wroteFrame = true;
        const bool checksum = d.checksumFailed;
        const auto cause =
            d.lastErrorCause.isNotEmpty() ? d.lastErrorCause : juce::String ("a frame is missing");
        d.checksumFailed = false;
        d.errorSinceFrame = false;
        d.lastErrorCause = {};

        auto dropFrame = [&d] (const char* why)
        {
            d.errorSinceFrame = true;
            d.lastErrorCause = why;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };

        const auto& header = frame->header;
        if (static_cast<int> (header.channels) != d.numChannels ||
            static_cast<int> (header.bits_per_sample) != d.bits ||
            header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER)
            return dropFrame ("a frame does not match the stream's format");

        const auto start = static_cast<juce::int64> (header.number.sample_number);
        const auto length = static_cast<juce::int64> (header.blocksize);
        if ((d.declared >= 0 && start >= d.declared) ||
            (d.declared < 0 && start - d.queuedEnd > largestPlausibleGap))
            return dropFrame ("a frame claims a place beyond the end of the stream");

        // A frame that failed its checksum is either dropped (libFLAC 1.4: it then shows as a gap) or
        // handed over as silence in its own place (older libFLAC): damage either way, counted once.
        const bool gapBefore = start > d.queuedEnd;
        if (gapBefore)
        {
            const auto gap = start - d.queuedEnd;
            d.noteDamage (d.queuedEnd, gap, cause);
            d.silence += gap;
            d.queuedEnd = start;
        }
        // A frame that starts behind the audio already delivered repeats it: only its new part counts.
        const auto skip = d.queuedEnd - start;
        if (skip >= length)
            return dropFrame ("a frame repeats audio delivered before");
        d.largestFrame = juce::jmax (d.largestFrame, length);
        auto count = length - skip;
        if (d.declared >= 0)
            count = juce::jmin (count, d.declared - d.queuedEnd);
        if (checksum && !gapBefore)
            d.noteDamage (d.queuedEnd, count, "a frame fails its checksum");

        const int shift = 32 - d.bits;
        for (int c = 0; c < d.numChannels; ++c)
        {
            auto& channel = d.pending[static_cast<size_t> (c)];
            channel.resize (static_cast<size_t> (count));
            for (juce::int64 i = 0; i < count; ++i)
                channel[static_cast<size_t> (i)] =
                    static_cast<std::int32_t> (static_cast<std::uint32_t> (buffer[c][skip + i]) << shift);
        }
        d.pendingStart = 0;
        d.pendingCount = count;
        d.queuedEnd += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto& d = self (client);
        d.errorSinceFrame = true;
        // The first error since the last good frame says best what happened; the rest is the search for
        // the next frame.
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            d.checksumFailed = true;
        if (d.lastErrorCause.isNotEmpty())
            return;
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            d.lastErrorCause = "a frame fails its checksum";
        else if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
            d.lastErrorCause = "a frame is missing (lost sync)";
        else if (status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER)
            d.lastErrorCause = "a frame header is damaged";
        else
            d.lastErrorCause = "a frame cannot be decoded";
    }
};

FlacDecoder::FlacDecoder (InputBytes& source, int channels, int bitsPerSample, juce::int64 declaredFrames)
    : bytes (source)
    , numChannels (channels)
    , bits (bitsPerSample)
    , declared (declaredFrames)
    , pending (static_cast<size_t> (channels))
{
}

FlacDecoder::~FlacDecoder()
{
    if (decoder != nullptr)
        FLAC__stream_decoder_delete (asDecoder (decoder));
}

juce::String FlacDecoder::start()
{
    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "cannot create a FLAC decoder";
    auto* d = asDecoder (decoder);
    FLAC__stream_decoder_set_metadata_ignore_all (d);
    const auto status = FLAC__stream_decoder_init_stream (d, Callbacks::read, nullptr, Callbacks::tell,
                                                          nullptr, Callbacks::eof, Callbacks::write,
                                                          Callbacks::metadata, Callbacks::error, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return juce::String ("cannot decode FLAC: ") + FLAC__StreamDecoderInitStatusString[status];
    return {};
}

int FlacDecoder::read (std::int32_t* const* destination, int numFrames)
{
    int done = 0;
    while (done < numFrames)
    {
        if (silence > 0)
        {
            const auto n = static_cast<int> (juce::jmin<juce::int64> (silence, numFrames - done));
            for (int c = 0; c < numChannels; ++c)
                std::memset (destination[c] + done, 0, sizeof (std::int32_t) * static_cast<size_t> (n));
            silence -= n;
            done += n;
            continue;
        }
        if (pendingStart < pendingCount)
        {
            const auto n =
                static_cast<int> (juce::jmin<juce::int64> (pendingCount - pendingStart, numFrames - done));
            for (int c = 0; c < numChannels; ++c)
                std::memcpy (destination[c] + done, pending[static_cast<size_t> (c)].data() + pendingStart,
                             sizeof (std::int32_t) * static_cast<size_t> (n));
            pendingStart += n;
            done += n;
            continue;
        }
        if (ended)
            break;

        wroteFrame = false;
        const bool ok = FLAC__stream_decoder_process_single (asDecoder (decoder));
        if (readFailed)
        {
            error = bytes.getError();
            return -1;
        }
        const auto state = FLAC__stream_decoder_get_state (asDecoder (decoder));
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
            ended = true;
        else if (!ok || state > FLAC__STREAM_DECODER_END_OF_STREAM)
        {
            error = juce::String ("cannot decode FLAC (") + FLAC__StreamDecoderStateString[state] + ")";
            return -1;
        }
        else if (wroteFrame)
        {
            // Each frame is decoded as if it were the first: libFLAC 1.4 fills a gap before a frame with
            // silence itself, and in doing so overwrites that frame's own audio. Without a previous frame
            // it leaves the gap to us. Decoding resumes exactly where the frame ended.
            FLAC__uint64 end = 0;
            if (FLAC__stream_decoder_get_decode_position (asDecoder (decoder), &end) &&
                static_cast<juce::int64> (end) > flushedAt &&
                FLAC__stream_decoder_flush (asDecoder (decoder)))
                readPosition = flushedAt = static_cast<juce::int64> (end);
        }
    }
    return done;
}
