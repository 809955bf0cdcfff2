// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlacDecoder.h"

#include "InputBytes.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <type_traits>

namespace
{
FLAC__StreamDecoder* asDecoder (void* p)
{
    return static_cast<FLAC__StreamDecoder*> (p);
}

/** How far libFLAC has decoded into the bytes, or otherwise when it cannot say. */
juce::int64 decodePosition (const FLAC__StreamDecoder* decoder, juce::int64 otherwise)
{
    FLAC__uint64 position = 0;
    return FLAC__stream_decoder_get_decode_position (decoder, &position) ? static_cast<juce::int64> (position)
                                                                         : otherwise;
}

/** The fewest bytes a FLAC frame takes (header, one subframe header, checksum): before any frame was
    measured, how much audio skipped bytes could have held at the most. */
constexpr juce::int64 smallestFrameBytes = 10;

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

    // libFLAC goes back to just after the start of a frame that proved damaged and looks again from there:
    // a damaged header can claim a frame long enough to swallow the good frames after it. (It seeks for
    // nothing else here.)
    static FLAC__StreamDecoderSeekStatus seek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        auto& d = self (client);
        if (offset > static_cast<FLAC__uint64> (d.bytes.size()))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        d.readPosition = static_cast<juce::int64> (offset);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* size,
                                                   void* client)
    {
        *size = static_cast<FLAC__uint64> (self (client).bytes.size());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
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

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* client)
    {
        auto& d = self (client);
        d.wroteFrame = true;
        const auto end = decodePosition (decoder, d.flushedAt);
        // This frame is the one that failed its checksum (older libFLAC hands it over as silence) only if
        // it ends where that one ended; otherwise the failed one was dropped before it.
        const bool checksum = d.checksumFailed && (d.checksumFailedEnd < 0 || d.checksumFailedEnd == end);
        const bool droppedBefore = d.checksumFailed && !checksum;
        // Any other error before this frame was the search for it: bytes that are no frame were skipped.
        const bool skippedJunk = d.errorSinceFrame && !d.checksumFailed;
        const auto cause =
            d.lastErrorCause.isNotEmpty() ? d.lastErrorCause : juce::String ("a frame is missing");
        d.checksumFailed = false;
        d.checksumFailedEnd = -1;
        d.errorSinceFrame = false;
        d.lastErrorCause = {};

        auto dropFrame = [&d] (const char* why)
        {
            d.errorSinceFrame = true;
            d.lastErrorCause = why;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };
        auto refuse = [&d] (const juce::String& why)
        {
            d.fatal = why;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        };

        const auto& header = frame->header;
        const auto rate = static_cast<int> (header.sample_rate);
        const auto channels = static_cast<int> (header.channels);
        const auto frameBits = static_cast<int> (header.bits_per_sample);
        if (channels != d.numChannels || frameBits != d.bits || (d.sampleRate > 0 && rate != d.sampleRate) ||
            header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER)
        {
            // Before any good frame, the stream information is what is wrong: no frame can be trusted to
            // say how the rest should be read.
            if (!d.acceptedFrame)
            {
                juce::String what;
                if (d.sampleRate > 0 && rate != d.sampleRate)
                    what << rate << " Hz audio, its stream information says " << d.sampleRate << " Hz";
                else if (channels != d.numChannels)
                    what << channels << " channels, its stream information says " << d.numChannels;
                else
                    what << frameBits << "-bit samples, its stream information says " << d.bits << " bits";
                return refuse ("damaged FLAC: its frames hold " + what);
            }
            // Damage where it is met, though it may leave no gap (a stray frame after the last).
            d.lost.count (d.queuedEnd, 0, "a frame does not match the stream's format");
            return dropFrame ("a frame does not match the stream's format");
        }

        const auto bytesSpanned = juce::jmax<juce::int64> (1, end - d.flushedAt);

        const auto start = static_cast<juce::int64> (header.number.sample_number);
        const auto length = static_cast<juce::int64> (header.blocksize);

        // A frame that failed its checksum is either dropped (libFLAC 1.4: it then shows as a gap) or
        // handed over as silence in its own place (older libFLAC): damage either way, counted once.
        const bool gapBefore = start > d.queuedEnd;
        if (gapBefore)
        {
            const auto gap = start - d.queuedEnd;
            // The skipped bytes and this frame can hold only so much audio; before any good frame, at the
            // smallest a frame can be.
            const auto most = d.lost.hasMeasured()
                                  ? d.lost.mostFramesIn (bytesSpanned)
                                  : (bytesSpanned + smallestFrameBytes - 1) / smallestFrameBytes * length;
            const auto mostInFile = d.lost.hasMeasured() ? d.lost.mostFramesIn (d.bytes.size()) : most;
            if (gap + length > most || d.lost.getFrames() + gap > mostInFile)
                return refuse (
                    "damaged FLAC header: a frame claims to start at sample " + juce::String (start) + ", " +
                    juce::String (gap) + " samples after the audio before it, more than the " +
                    juce::String (bytesSpanned) + " bytes since could have held; it cannot be repaired");
            d.lost.lose (d.queuedEnd, gap, cause);
            d.queuedEnd = start;
        }
        else if (!checksum)
        {
            // A dropped frame that left no gap was a stray one (junk between frames): damage where it
            // was met, though no audio is missing.
            if (droppedBefore)
                d.lost.count (d.queuedEnd, 0, cause);
            else if (skippedJunk)
                d.lost.count (d.queuedEnd, 0, "bytes that are no frame come before a frame (lost sync)");
            d.lost.measure (bytesSpanned, length);
        }
        // A frame that starts behind the audio already delivered repeats it (a frame copied twice): damage,
        // as a repeated Ogg page is, though nothing is lost; only its new part is delivered.
        const auto skip = d.queuedEnd - start;
        if (skip > 0)
            d.lost.count (d.queuedEnd, 0, "a frame repeats audio delivered before");
        if (skip >= length)
            return dropFrame ("a frame repeats audio delivered before");
        d.acceptedFrame = true;
        d.largestFrame = juce::jmax (d.largestFrame, length);
        d.lastFrameEnd = end;
        const auto count = length - skip;
        if (checksum && !gapBefore)
            d.lost.count (d.queuedEnd, count, "a frame fails its checksum");

        const int shift = 32 - d.bits;
        for (int c = 0; c < d.numChannels; ++c)
        {
            auto& channel = d.pending[static_cast<size_t> (c)];
            channel.resize (static_cast<size_t> (count));
            for (juce::int64 i = 0; i < count; ++i)
                channel[static_cast<size_t> (i)] =
                    static_cast<std::int32_t> (static_cast<std::uint32_t> (buffer[c][skip + i]) << shift);
        }
        if (d.checksum != nullptr)
            d.addToChecksum (buffer, skip, count);
        d.pendingStart = 0;
        d.pendingCount = count;
        d.queuedEnd += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
            std::memcpy (self (client).expectedChecksum, block->data.stream_info.md5sum, 16);
    }

    static void error (const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status,
                       void* client)
    {
        auto& d = self (client);
        d.errorSinceFrame = true;
        // The first error since the last good frame says best what happened; the rest is the search for
        // the next frame.
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
        {
            d.checksumFailed = true;
            d.checksumFailedEnd = decodePosition (decoder, -1);
        }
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

FlacDecoder::FlacDecoder (InputBytes& source, juce::int64 start, double rate, int channels, int bitsPerSample)
    : bytes (source)
    , streamStart (start)
    , sampleRate (static_cast<int> (rate))
    , numChannels (channels)
    , bits (bitsPerSample)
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

    // From the stream itself: libFLAC would skip an ID3v2 tag before it, but not the footer an ID3v2.4 tag
    // may have.
    readPosition = streamStart;
    flushedAt = readPosition;
    FLAC__stream_decoder_set_metadata_ignore_all (d);
    FLAC__stream_decoder_set_metadata_respond (d, FLAC__METADATA_TYPE_STREAMINFO);
    const auto status = FLAC__stream_decoder_init_stream (
        d, Callbacks::read, Callbacks::seek, Callbacks::tell, Callbacks::length, Callbacks::eof,
        Callbacks::write, Callbacks::metadata, Callbacks::error, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return juce::String ("cannot decode FLAC: ") + FLAC__StreamDecoderInitStatusString[status];
    // The frames are measured from where the metadata ends.
    if (FLAC__stream_decoder_process_until_end_of_metadata (d))
        flushedAt = decodePosition (d, flushedAt);
    return {};
}

int FlacDecoder::read (std::int32_t* const* destination, int numFrames)
{
    int done = 0;
    while (done < numFrames)
    {
        if (lost.owed() > 0)
        {
            done += lost.deliver (destination, numChannels, done, numFrames - done);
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
        if (fatal.isNotEmpty())
        {
            error = fatal;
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
            const auto end = decodePosition (asDecoder (decoder), -1);
            if (end > flushedAt && FLAC__stream_decoder_flush (asDecoder (decoder)))
                readPosition = flushedAt = end;
        }
    }
    return done;
}

void FlacDecoder::addToChecksum (const FLAC__int32* const* buffer, juce::int64 skip, juce::int64 count)
{
    // As the stream information's MD5 is defined: each sample as a little-endian signed integer of the
    // stream's byte width, the channels interleaved.
    const auto width = static_cast<size_t> ((bits + 7) / 8);
    checksumBytes.resize (static_cast<size_t> (count * numChannels) * width);
    // The width as a constant, so that each sample is one store (the whole stream goes through here).
    const auto serialise = [&] (auto constantWidth)
    {
        constexpr size_t bytesPerSample = decltype (constantWidth)::value;
        auto* out = checksumBytes.data();
        for (juce::int64 i = skip; i < skip + count; ++i)
            for (int c = 0; c < numChannels; ++c)
            {
                const auto value = static_cast<std::uint32_t> (buffer[c][i]);
                const std::uint8_t little[4] = {
                    static_cast<std::uint8_t> (value), static_cast<std::uint8_t> (value >> 8),
                    static_cast<std::uint8_t> (value >> 16), static_cast<std::uint8_t> (value >> 24)};
                std::memcpy (out, little, bytesPerSample);
                out += bytesPerSample;
            }
    };
    if (width == 1)
        serialise (std::integral_constant<size_t, 1>());
    else if (width == 2)
        serialise (std::integral_constant<size_t, 2>());
    else if (width == 3)
        serialise (std::integral_constant<size_t, 3>());
    else
        serialise (std::integral_constant<size_t, 4>());
    checksum->add (checksumBytes.data(), checksumBytes.size());
}

juce::int64 FlacDecoder::getMostAfterLastFrame() const
{
    return juce::jmax (largestFrame, lost.mostFramesIn (bytes.size() - lastFrameEnd));
}

bool FlacDecoder::checksumMatches()
{
    static constexpr std::uint8_t none[16] = {};
    if (checksum == nullptr || std::memcmp (expectedChecksum, none, 16) == 0)
        return true;
    const auto digest = checksum->finish();
    checksum.reset();
    return std::memcmp (digest.data(), expectedChecksum, 16) == 0;
}
