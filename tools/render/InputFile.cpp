// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputFile.h"

#include "FdInputStream.h"
#include "SampleQuantiser.h"
#include "TemporaryFiles.h"

#include <FLAC/stream_decoder.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

std::uint32_t littleEndian32 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 |
           static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

std::uint32_t bigEndian32 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) << 24 | static_cast<std::uint32_t> (p[1]) << 16 |
           static_cast<std::uint32_t> (p[2]) << 8 | static_cast<std::uint32_t> (p[3]);
}

/** Copies a pipe or device into an unlinked temporary file (gone by itself when the process ends). */
std::unique_ptr<FdInputStream> keepInTemporaryFile (int source, juce::String& error)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    juce::String path;
    const int fd =
        TemporaryFiles::create (folder.getChildFile ("trivelle-render-input-XXXXXX").getFullPathName(), path);
    if (fd < 0)
    {
        error = "cannot keep the input in " + folder.getFullPathName() + ": " + systemError (errno);
        return nullptr;
    }
    TemporaryFiles::remove (path);
    auto stream = std::make_unique<FdInputStream> (fd);

    std::vector<char> buffer (1 << 16);
    for (;;)
    {
        const auto got = ::read (source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = "cannot read: " + systemError (errno);
            return nullptr;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;)
        {
            const auto written = ::write (fd, buffer.data() + done, static_cast<size_t> (got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                error = "cannot keep the input in " + folder.getFullPathName() + ": " +
                        systemError (written < 0 ? errno : EIO);
                return nullptr;
            }
            done += written;
        }
    }
    return stream;
}

struct DataChunk
{
    juce::int64 start = -1;
    /** Declared size in bytes; -1 when the writer did not know it (a streamed file). */
    juce::int64 declaredBytes = -1;
};

DataChunk findWavData (juce::InputStream& in)
{
    DataChunk data;
    const auto total = in.getTotalLength();
    std::uint8_t header[12];
    in.setPosition (0);
    if (in.read (header, 12) != 12)
        return data;
    const bool rf64 = std::memcmp (header, "RF64", 4) == 0;
    juce::int64 ds64DataBytes = -1;

    for (juce::int64 position = 12; position + 8 <= total;)
    {
        std::uint8_t chunk[8 + 16];
        in.setPosition (position);
        const int got = in.read (chunk, sizeof (chunk));
        if (got < 8)
            break;
        const auto size = littleEndian32 (chunk + 4);
        if (std::memcmp (chunk, "ds64", 4) == 0 && got >= 24)
        {
            std::uint64_t value = 0;
            for (int b = 7; b >= 0; --b)
                value = value << 8 | chunk[16 + b];
            ds64DataBytes = value >= 0x7fffffffffffffffull ? -1 : static_cast<juce::int64> (value);
        }
        if (std::memcmp (chunk, "data", 4) == 0)
        {
            data.start = position + 8;
            // Writers that stream to a pipe cannot go back to fill in the size: they leave 0xFFFFFFFF
            // (most) or 0x7FFFF000 (sox), or -1 in ds64. With fewer bytes in the file than that, the end
            // of the file ends the data.
            const bool placeholder = size == 0xffffffffu || size == 0x7ffff000u;
            if (rf64)
                data.declaredBytes = ds64DataBytes;
            else if (placeholder && data.start + static_cast<juce::int64> (size) > total)
                data.declaredBytes = -1;
            else
                data.declaredBytes = size;
            return data;
        }
        position += 8 + static_cast<juce::int64> (size) + (size & 1);
    }
    return data;
}

juce::int64 findAiffData (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    for (juce::int64 position = 12; position + 8 <= total;)
    {
        std::uint8_t chunk[12];
        in.setPosition (position);
        if (in.read (chunk, sizeof (chunk)) < 12)
            break;
        const auto size = bigEndian32 (chunk + 4);
        if (std::memcmp (chunk, "SSND", 4) == 0)
            return position + 16 + bigEndian32 (chunk + 8);
        position += 8 + static_cast<juce::int64> (size) + (size & 1);
    }
    return -1;
}

/** Decodes a whole FLAC stream, counting what really decodes, and collects its Vorbis comments. */
struct FlacScan
{
    juce::int64 declaredFrames = 0; // 0: not stated
    juce::int64 decodedFrames = 0;
    juce::StringArray comments;

    explicit FlacScan (juce::InputStream& stream)
        : in (stream)
    {
        in.setPosition (0);
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return;
        FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback,
                                              lengthCallback, eofCallback, writeCallback, metadataCallback,
                                              errorCallback, this) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
        FLAC__stream_decoder_delete (decoder);
    }

private:
    juce::InputStream& in;

    static FlacScan& self (void* client) { return *static_cast<FlacScan*> (client); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                       size_t* bytes, void* client)
    {
        const int got = self (client).in.read (buffer, static_cast<int> (*bytes));
        *bytes = static_cast<size_t> (juce::jmax (0, got));
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                       : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                       void* client)
    {
        return self (client).in.setPosition (static_cast<juce::int64> (offset))
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                       void* client)
    {
        *offset = static_cast<FLAC__uint64> (self (client).in.getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                           void* client)
    {
        *length = static_cast<FLAC__uint64> (self (client).in.getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client)
    {
        return self (client).in.isExhausted();
    }
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const[], void* client)
    {
        self (client).decodedFrames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                                  void* client)
    {
        auto& scan = self (client);
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            scan.declaredFrames = static_cast<juce::int64> (metadata->data.stream_info.total_samples);
        else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            for (FLAC__uint32 i = 0; i < metadata->data.vorbis_comment.num_comments; ++i)
            {
                const auto& entry = metadata->data.vorbis_comment.comments[i];
                scan.comments.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (entry.entry),
                                                           static_cast<int> (entry.length)));
            }
    }
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

juce::String secondsText (juce::int64 frames, double sampleRate)
{
    return juce::String (static_cast<double> (frames) / sampleRate, 3) + " s";
}
} // namespace

InputFile::~InputFile() = default;

juce::File InputFile::standardInput()
{
    return juce::File ("/dev/stdin");
}

bool InputFile::isStandardInput (const juce::File& file)
{
    return file == standardInput();
}

std::unique_ptr<InputFile> InputFile::open (const juce::File& file, bool allowTruncated, juce::String& error)
{
    std::unique_ptr<FdInputStream> stream;

    if (isStandardInput (file))
    {
        if (::isatty (STDIN_FILENO) != 0)
        {
            error = "standard input is a terminal, not audio";
            return nullptr;
        }
        if (!(stream = keepInTemporaryFile (STDIN_FILENO, error)))
            return nullptr;
    }
    else
    {
        struct stat info
        {
        };
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        {
            error = errno == ENOENT ? juce::String ("file not found") : "cannot read: " + systemError (errno);
            return nullptr;
        }
        if (S_ISDIR (info.st_mode))
        {
            error = "is a folder, not an audio file";
            return nullptr;
        }
        juce::String openError;
        if (S_ISREG (info.st_mode))
        {
            stream = FdInputStream::open (file.getFullPathName(), openError);
        }
        else
        {
            // Pipes and devices cannot seek; keep what they deliver. (Opened once: a FIFO's writer is
            // connected to the first reader only.)
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                openError = systemError (errno);
            else
            {
                stream = keepInTemporaryFile (fd, error);
                ::close (fd);
                if (stream == nullptr)
                    return nullptr;
            }
        }
        if (stream == nullptr)
        {
            error = "cannot read: " + openError;
            return nullptr;
        }
    }

    if (stream->getTotalLength() == 0)
    {
        error = "is empty";
        return nullptr;
    }

    std::unique_ptr<InputFile> input (new InputFile());

    // The content decides, not the name.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const std::pair<juce::AudioFormat*, std::optional<AudioContainer>> formats[] = {
        {&wav, AudioContainer::wav},
        {&aiff, AudioContainer::aiff},
        {&flac, AudioContainer::flac},
        {&ogg, {}}};
    for (const auto& [format, container] : formats)
    {
        auto attempt = stream->duplicate();
        auto* raw = attempt.get();
        if (auto* reader = format->createReaderFor (attempt.release(), true))
        {
            input->reader.reset (reader);
            input->readerStream = raw;
            input->container = container;
            break;
        }
    }
    if (input->reader == nullptr)
    {
        error = "not a readable audio file (WAV, AIFF or FLAC expected)";
        return nullptr;
    }

    auto& reader = *input->reader;
    input->numChannels = static_cast<int> (reader.numChannels);
    input->bits = static_cast<int> (reader.bitsPerSample);
    input->isFloat = reader.usesFloatingPointData;
    input->sampleRate = reader.sampleRate;

    if (input->container != AudioContainer::flac && input->container.has_value() &&
        !AudioEncoder::supports (*input->container, input->bits, input->isFloat))
    {
        error = juce::String (input->bits) + "-bit " + (input->isFloat ? "float" : "integer") +
                " samples are not supported";
        return nullptr;
    }

    // How much audio is really there, against what the header announces.
    juce::int64 declared = reader.lengthInSamples, available = declared;
    const juce::int64 bytesPerFrame = input->numChannels * (input->bits / 8);
    const auto total = stream->getTotalLength();

    if (input->container == AudioContainer::wav && bytesPerFrame > 0)
    {
        const auto data = findWavData (*stream);
        if (data.start >= 0)
        {
            available = juce::jmax<juce::int64> (0, total - data.start) / bytesPerFrame;
            declared = data.declaredBytes < 0 ? available : data.declaredBytes / bytesPerFrame;
        }
    }
    else if (input->container == AudioContainer::aiff && bytesPerFrame > 0)
    {
        if (const auto start = findAiffData (*stream); start >= 0)
            available = juce::jmax<juce::int64> (0, total - start) / bytesPerFrame;
    }
    else if (input->container == AudioContainer::flac)
    {
        const FlacScan scan (*stream);
        available = scan.decodedFrames;
        declared = scan.declaredFrames > 0 ? scan.declaredFrames : scan.decodedFrames;
        input->metadata.comments = scan.comments;
    }

    input->numFrames = juce::jmin (declared, available);
    if (available < declared)
    {
        const auto missing = declared - available;
        const auto what = "data ends after " + secondsText (available, input->sampleRate) + " of the " +
                          secondsText (declared, input->sampleRate) + " its header announces (" +
                          secondsText (missing, input->sampleRate) + ", " + juce::String (missing) +
                          " samples missing)";
        if (!allowTruncated)
        {
            error = what + "; --allow-truncated renders what is there";
            return nullptr;
        }
        input->warning = what + "; rendering what is there";
    }

    reader.lengthInSamples = input->numFrames;
    if (input->container == AudioContainer::wav || input->container == AudioContainer::aiff)
        input->metadata.values = reader.metadataValues;
    return input;
}

juce::String InputFile::read (std::int32_t* const* ints, float* const* floats, int count)
{
    if (!reader->read (reinterpret_cast<int* const*> (ints), numChannels, position, count, false))
        return "cannot decode the audio at sample " + juce::String (position);
    if (readerStream != nullptr && readerStream->getError() != 0)
        return "cannot read: " + systemError (readerStream->getError());
    position += count;

    for (int c = 0; c < numChannels; ++c)
    {
        if (isFloat)
            std::memcpy (floats[c], ints[c], sizeof (float) * static_cast<size_t> (count));
        else
            for (int i = 0; i < count; ++i)
                floats[c][i] = SampleQuantiser::toFloat (ints[c][i]);
    }
    return {};
}
