// SPDX-License-Identifier: GPL-3.0-or-later
#include "SecondOpinion.h"

#include "AudioFileRenderer.h"
#include "AudioHeader.h"

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <sndfile.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace trivelle::test
{
namespace
{
/** Bytes in memory, read through a decoder's callbacks. */
struct MemoryFile
{
    // The bytes are borrowed, never copied or freed here, so the buffer given to compare must
    // outlive each decoder reading from it.
    const std::uint8_t* data;
    juce::int64 size;
    // Stays between 0 and size: read never goes past the end, seek refuses targets outside, and
    // libsndfile's seek callback clamps. The clamp in read relies on this, since its upper bound,
    // size - position, must not be negative.
    juce::int64 position = 0;

    // Copies what is left when less than count remains, and returns that number. With size 100 and
    // position 90, a request for 20 gives 10 and the next one gives 0, which the decoders take as
    // the end. A negative count reads nothing.
    juce::int64 read (void* destination, juce::int64 count)
    {
        const auto n = std::clamp<juce::int64> (count, 0, size - position);
        std::memcpy (destination, data + position, static_cast<size_t> (n));
        position += n;
        return n;
    }

    bool seek (juce::int64 offset, int whence)
    {
        // Any whence other than SEEK_SET and SEEK_CUR counts from the end. With size 100 and
        // position 40, an offset of -10 gives 30 for SEEK_CUR and 90 for SEEK_END.
        const auto target = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : size) + offset;
        // Standing exactly at size is allowed, as a decoder may seek to the end to measure the
        // file. A refused seek leaves the position as it was.
        if (target < 0 || target > size)
            return false;
        position = target;
        return true;
    }
};

/** A second decoder's frames, in the renderer's form: left-justified integers, or float bits. */
class Decoder
{
public:
    // Virtual because compare owns either decoder through a unique_ptr to this base, and the
    // derived destructors close the library handles.
    virtual ~Decoder() = default;
    /** Up to numFrames frames, fewer only at the end. */
    virtual int read (std::int32_t* const* destination, int numFrames) = 0;

    const char* name = "";
    int sampleRate = 0;
    int numChannels = 0;
    // Says how to read the 32 bits that read() stores. compare checks it against the renderer's
    // own flag before it compares any sample, since float bits and integers cannot be matched.
    bool isFloat = false;
    juce::int64 announcedFrames = 0;
};

// libsndfile keeps the address of the file member as its user pointer, so an object must stay
// where it was built. compare makes it on the heap and moves only the owning pointer. A failed
// open is reported through error, with handle left null.
class SndfileDecoder : public Decoder
{
public:
    SndfileDecoder (const void* data, size_t size)
        : file{static_cast<const std::uint8_t*> (data), static_cast<juce::int64> (size)}
    {
        name = "libsndfile";
        // The callbacks capture nothing, so that they convert to plain C function pointers. All
        // their state comes through user, which is the MemoryFile passed to sf_open_virtual.
        io.get_filelen = [] (void* user) -> sf_count_t { return static_cast<MemoryFile*> (user)->size; };
        io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t
        {
            auto& f = *static_cast<MemoryFile*> (user);
            // libsndfile seeks past the end at times and reads nothing there.
            const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.position : f.size;
            // Clamping keeps the position within the range that MemoryFile::read needs: with size
            // 100 and position 80, a step of 50 ends at 100, and the read after it returns 0.
            f.position = std::clamp<juce::int64> (base + offset, 0, f.size);
            return f.position;
        };
        io.read = [] (void* destination, sf_count_t count, void* user) -> sf_count_t
        { return static_cast<MemoryFile*> (user)->read (destination, count); };
        io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [] (void* user) -> sf_count_t { return static_cast<MemoryFile*> (user)->position; };

        SF_INFO info{};
        handle = sf_open_virtual (&io, SFM_READ, &info, &file);
        if (handle == nullptr)
        {
            // There is no handle to ask after a failed open, so the message comes from the
            // library's own last error, which a null handle selects.
            error = sf_strerror (nullptr);
            return;
        }
        sampleRate = info.samplerate;
        numChannels = info.channels;
        announcedFrames = info.frames;
        const auto subtype = info.format & SF_FORMAT_SUBMASK;
        // Selects the read call used later. Doubles count as float too, so they are compared after
        // libsndfile has narrowed them to 32 bits.
        isFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
        format = info.format;
    }

    ~SndfileDecoder() override
    {
        if (handle != nullptr)
            sf_close (handle);
    }

    // Reads interleaved pieces of up to 4096 frames and spreads them over the channel buffers,
    // until numFrames are done or libsndfile gives no more. Needs a successful open, since handle
    // is used unchecked.
    int read (std::int32_t* const* destination, int numFrames) override
    {
        const auto channels = static_cast<size_t> (numChannels);
        int done = 0;
        while (done < numFrames)
        {
            const int wanted = std::min (numFrames - done, 4096);
            interleaved.resize (static_cast<size_t> (wanted) * channels);
            // Floats are read straight into the integer buffer, so their bit patterns pass on
            // unchanged. Integers come left-justified from sf_readf_int: the 16-bit sample 0x1234
            // arrives as 0x12340000.
            const auto got =
                isFloat ? sf_readf_float (handle, reinterpret_cast<float*> (interleaved.data()), wanted)
                        : sf_readf_int (handle, interleaved.data(), wanted);
            if (got <= 0)
                break;
            // Frame i of channel c lies at i * channels + c: in stereo, frame 3 of channel 1 is
            // element 7.
            for (sf_count_t i = 0; i < got; ++i)
                for (size_t c = 0; c < channels; ++c)
                    destination[c][done + i] = interleaved[static_cast<size_t> (i) * channels + c];
            done += static_cast<int> (got);
        }
        return done;
    }

    juce::String error;
    int format = 0;

private:
    MemoryFile file;
    SF_VIRTUAL_IO io{};
    SNDFILE* handle = nullptr;
    std::vector<std::int32_t> interleaved;
};

/** Every link of an Ogg Vorbis file, from its start, as libvorbisfile reads a seekable file. */
class VorbisfileDecoder : public Decoder
{
public:
    VorbisfileDecoder (const void* data, size_t size)
        : file{static_cast<const std::uint8_t*> (data), static_cast<juce::int64> (size)}
    {
        name = "libvorbisfile";
        isFloat = true;
        ov_callbacks callbacks{};
        callbacks.read_func = [] (void* destination, size_t itemSize, size_t count, void* user) -> size_t
        {
            // Guards the division below. The callback follows fread: it returns whole items, not
            // bytes.
            if (itemSize == 0)
                return 0;
            const auto got = static_cast<MemoryFile*> (user)->read (
                destination, static_cast<juce::int64> (itemSize * count));
            return static_cast<size_t> (got) / itemSize;
        };
        // Turns the bool into the 0 and -1 of fseek.
        callbacks.seek_func = [] (void* user, ogg_int64_t offset, int whence) -> int
        { return static_cast<MemoryFile*> (user)->seek (offset, whence) ? 0 : -1; };
        callbacks.tell_func = [] (void* user) -> long
        { return static_cast<long> (static_cast<MemoryFile*> (user)->position); };
        if (const auto failure = ov_open_callbacks (&file, &vorbis, nullptr, 0, callbacks); failure != 0)
        {
            error = "libvorbisfile cannot open it (" + juce::String (failure) + ")";
            return;
        }
        // Set before the checks that can still fail, so that the destructor clears the library's
        // state even when error is filled in afterwards. After a failed open it stays false and
        // ov_clear is not called.
        opened = true;
        const auto* info = ov_info (&vorbis, 0);
        if (info == nullptr)
        {
            error = "libvorbisfile finds no stream information";
            return;
        }
        // Rate and channel count come from the first link. read() stops at a link with another
        // channel count.
        sampleRate = static_cast<int> (info->rate);
        numChannels = info->channels;
        announcedFrames = ov_pcm_total (&vorbis, -1);
        // Having seen several links, it may stand at the last one.
        if (ov_streams (&vorbis) > 1 && ov_pcm_seek (&vorbis, 0) != 0)
            error = "libvorbisfile cannot go back to its start";
    }

    ~VorbisfileDecoder() override
    {
        if (opened)
            ov_clear (&vorbis);
    }

    // ov_read_float hands out as many frames as it likes, up to 4096, so what the caller has no
    // room for waits in held. If 1000 are wanted and 1024 arrive, 24 open the next call. The inner
    // branch empties held before the library is asked again.
    int read (std::int32_t* const* destination, int numFrames) override
    {
        int done = 0;
        while (done < numFrames && !ended)
        {
            if (heldStart < heldCount)
            {
                const int n = std::min (heldCount - heldStart, numFrames - done);
                for (int c = 0; c < numChannels; ++c)
                    std::memcpy (destination[c] + done, held[static_cast<size_t> (c)].data() + heldStart,
                                 sizeof (float) * static_cast<size_t> (n));
                heldStart += n;
                done += n;
                continue;
            }
            float** pcm = nullptr;
            int link = 0;
            const auto got = ov_read_float (&vorbis, &pcm, 4096, &link);
            // A hole is a gap in the stream, after which decoding can go on. Other negative
            // results end the stream below, as does 0, the normal end.
            if (got == OV_HOLE)
                continue;
            const auto* info = ov_info (&vorbis, link);
            if (got <= 0 || info == nullptr || info->channels != numChannels)
            {
                // Remembered across calls, so later reads return 0 without touching the library
                // again. A link with another channel count thus looks like an early end, and
                // compare sees too few frames.
                ended = true;
                break;
            }
            // The pcm pointers belong to libvorbisfile and hold only until its next call, so the
            // samples are copied.
            held.resize (static_cast<size_t> (numChannels));
            for (int c = 0; c < numChannels; ++c)
                held[static_cast<size_t> (c)].assign (pcm[c], pcm[c] + got);
            heldStart = 0;
            heldCount = static_cast<int> (got);
        }
        return done;
    }

    juce::String error;

private:
    MemoryFile file;
    OggVorbis_File vorbis{};
    bool opened = false, ended = false;
    std::vector<std::vector<float>> held;
    int heldStart = 0, heldCount = 0;
};

// Only differs affects the verdict: compare treats notChecked and matches alike.
enum class Checksum
{
    /** The stream information carries none (all zeros), or libFLAC did not reach the end. */
    notChecked,
    matches,
    differs
};

/** libFLAC decoding the whole stream with its own MD5 check. */
Checksum flacChecksum (const void* data, size_t size)
{
    // Passed as the user pointer to the callbacks below. The inner braces fill file, and
    // hasChecksum stays false until a stream information block with a non-zero MD5 arrives.
    struct Client
    {
        MemoryFile file;
        bool hasChecksum = false;
    } client{{static_cast<const std::uint8_t*> (data), static_cast<juce::int64> (size)}};

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                          void* user) -> FLAC__StreamDecoderReadStatus
    {
        auto& f = static_cast<Client*> (user)->file;
        *bytes = static_cast<size_t> (f.read (buffer, static_cast<juce::int64> (*bytes)));
        // A read of 0 bytes is what tells libFLAC that the stream is over.
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                           : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    const auto seek = [] (const FLAC__StreamDecoder*, FLAC__uint64 offset,
                          void* user) -> FLAC__StreamDecoderSeekStatus
    {
        return static_cast<Client*> (user)->file.seek (static_cast<juce::int64> (offset), SEEK_SET)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset,
                          void* user) -> FLAC__StreamDecoderTellStatus
    {
        *offset = static_cast<FLAC__uint64> (static_cast<Client*> (user)->file.position);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto length = [] (const FLAC__StreamDecoder*, FLAC__uint64* bytes,
                            void* user) -> FLAC__StreamDecoderLengthStatus
    {
        *bytes = static_cast<FLAC__uint64> (static_cast<Client*> (user)->file.size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    };
    const auto eof = [] (const FLAC__StreamDecoder*, void* user) -> FLAC__bool
    {
        const auto& f = static_cast<Client*> (user)->file;
        return f.position >= f.size;
    };
    // The samples are dropped: libFLAC computes the MD5 itself while decoding, so only its result
    // is needed.
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[],
                           void*) -> FLAC__StreamDecoderWriteStatus
    { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
    const auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* user)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& md5 = block->data.stream_info.md5sum;
        static_cast<Client*> (user)->hasChecksum =
            std::any_of (std::begin (md5), std::end (md5), [] (FLAC__byte b) { return b != 0; });
    };
    // A decoding error does not stop the run. The outcome rests on the final state and the
    // checksum alone.
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return Checksum::notChecked;
    // Has to come before the init call, as libFLAC takes settings only while the decoder is
    // uninitialised.
    FLAC__stream_decoder_set_md5_checking (decoder, true);
    auto outcome = Checksum::notChecked;
    if (FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, eof, write, metadata, error,
                                          &client) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        // The state must be read before finish, which resets it. Both tests are needed, as a run
        // that stopped early says nothing about the checksum of the whole stream.
        const bool whole = FLAC__stream_decoder_process_until_end_of_stream (decoder) &&
                           FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
        // finish returns false when the MD5 differs, but true when there was none to check, hence
        // the hasChecksum test below.
        const bool matches = FLAC__stream_decoder_finish (decoder);
        if (whole && client.hasChecksum)
            outcome = matches ? Checksum::matches : Checksum::differs;
    }
    FLAC__stream_decoder_delete (decoder);
    return outcome;
}

/** What a WAV's chunks state, read here on their own: the bits per sample of its format chunk (before any
    extension's valid bits; 0 when there is none), and whether its data chunk claims more than the file
    holds (a size left as a placeholder by a writer that streamed). */
struct WavChunks
{
    int statedBits = 0;
    bool dataBeyondFile = false;
    /** Its data chunk's size is 0 and audio follows (both sizes left 0 by a writer that streamed). */
    bool dataSizeZero = false;
    /** A LIST chunk holds a sub-chunk named "data" (not the audio, which is a chunk of the file's own). */
    bool dataInsideList = false;
    /** A LIST chunk's type or an entry's name is not text, or an entry does not fit in the list. */
    bool listMalformed = false;
    /** A data chunk lies past the end that the RIFF's size gives (bytes appended to the file). */
    bool dataPastRiff = false;
    /** The file ends inside the header of a chunk named "data", after the audio (libsndfile then reads no
        audio at all). */
    bool dataHeaderCut = false;
};

// Walks the chunks from byte 12, after the RIFF header and form type, until the file ends or a
// chunk claims more than is left. It decides nothing itself: compare uses the flags to choose
// whether to call libsndfile and to explain differences.
WavChunks wavChunks (const std::uint8_t* data, size_t size)
{
    WavChunks chunks;
    if (size < 12)
        return chunks;
    // RIFX files store their numbers big-endian. word follows that: the bytes 10 00 00 00 give 16
    // in a RIFF and 0x10000000 in a RIFX. It checks no bounds, so each caller first makes sure the
    // bytes exist.
    const bool bigEndian = std::memcmp (data, "RIFX", 4) == 0;
    const auto word = [&] (size_t at, int bytes)
    {
        std::uint32_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v |= static_cast<std::uint32_t> (data[at + static_cast<size_t> (b)])
                 << (bigEndian ? 8 * (bytes - 1 - b) : 8 * b);
        return v;
    };
    const auto riffSize = static_cast<size_t> (word (4, 4));
    // The size counts from byte 8, so the RIFF ends at 8 + riffSize. A size below 4 does not even
    // cover the form type, and 0xFFFFFFFF is a placeholder: neither gives an end to hold chunks
    // against.
    const bool riffSized = riffSize >= 4 && riffSize != 0xffffffffu;
    // An RF64's audio size, as its ds64 chunk gives it (its data chunk says 0xFFFFFFFF): the chunks after the
    // audio are walked too, as libsndfile walks them.
    const bool rf64 = std::memcmp (data, "RF64", 4) == 0;
    std::uint64_t ds64Data = 0;
    for (size_t position = 12; position + 4 <= size;)
    {
        if (position + 8 > size)
        {
            // Between 4 and 7 bytes are left here: enough for a name but not for its size.
            chunks.dataHeaderCut = std::memcmp (data + position, "data", 4) == 0;
            break;
        }
        // With a RIFF size of 36 the end is byte 44, so a data chunk starting at 44 or later
        // counts as appended.
        if (riffSized && position >= 8 + riffSize && std::memcmp (data + position, "data", 4) == 0)
            chunks.dataPastRiff = true;
        auto length = static_cast<size_t> (word (position + 4, 4));
        // The chunk's body holds the 64-bit RIFF size first and the 64-bit data size after it, at
        // position + 16, read here as two 32-bit halves, low half first.
        if (rf64 && std::memcmp (data + position, "ds64", 4) == 0 && length >= 16 &&
            position + 8 + 16 <= size)
            ds64Data = word (position + 16, 4) | static_cast<std::uint64_t> (word (position + 20, 4)) << 32;
        // The ds64 size is taken only if it fits in the file. Otherwise length stays 0xFFFFFFFF,
        // and the check at the end of the loop stops the walk. The subtraction cannot wrap, since
        // a whole chunk header is known to fit.
        if (rf64 && std::memcmp (data + position, "data", 4) == 0 && length == 0xffffffffu &&
            ds64Data <= size - position - 8)
            length = static_cast<size_t> (ds64Data);
        // The bits per sample are the two bytes at offset 14 of the format chunk. The first chunk
        // that gives a non-zero value counts.
        if (std::memcmp (data + position, "fmt ", 4) == 0 && chunks.statedBits == 0 &&
            position + 8 + 16 <= size)
            chunks.statedBits = static_cast<int> (word (position + 8 + 14, 2));
        const bool isData = std::memcmp (data + position, "data", 4) == 0;
        if (isData && length == 0 && position + 8 < size)
            chunks.dataSizeZero = true;
        // libsndfile reads a chunk named INFO as it reads a LIST.
        if (std::memcmp (data + position, "LIST", 4) == 0 || std::memcmp (data + position, "INFO", 4) == 0)
        {
            // The list ends where its size says or at the end of the file, whichever comes first,
            // so the walks below stay inside the data.
            const auto end = std::min (size, position + 8 + std::min (length, size - position - 8));
            // A list whose type and entries' names are not text, or whose entries do not fit in it.
            const auto isName = [&] (size_t at)
            {
                for (size_t i = at; i < at + 4; ++i)
                    if (data[i] < 0x20 || data[i] > 0x7e)
                        return false;
                return true;
            };
            // A list too short for its four-byte type is malformed. One with a type and no entries
            // is fine, as the loop then does not run.
            bool tiles = end >= position + 12 && isName (position + 8);
            for (size_t sub = position + 12; tiles && sub < end;)
            {
                const auto subLength = sub + 8 <= end ? static_cast<size_t> (word (sub + 4, 4)) : 0;
                // The test for a whole entry header comes first, as it keeps isName inside the
                // list and the subtraction from wrapping.
                tiles = sub + 8 <= end && isName (sub) && subLength <= end - sub - 8;
                // Entries are padded to even lengths: one of 5 bytes advances by 8 + 5 + 1 = 14.
                sub += 8 + subLength + (subLength & 1);
            }
            chunks.listMalformed = chunks.listMalformed || !tiles;
            // After the list's type, as RIFF has it, or straight after its header, as libsndfile also
            // walks a list.
            for (const size_t first : {position + 12, position + 8})
                for (size_t sub = first; sub + 8 <= end;)
                {
                    chunks.dataInsideList = chunks.dataInsideList || std::memcmp (data + sub, "data", 4) == 0;
                    const auto subLength = static_cast<size_t> (word (sub + 4, 4));
                    if (subLength > end - sub - 8)
                        break;
                    sub += 8 + subLength + (subLength & 1);
                }
        }
        // Such a chunk leaves no place to look for the next, so the walk ends. If it is the data
        // chunk, this is the mark of a streamed WAV. Any other chunk leaves the flag false.
        if (length > size - position - 8)
        {
            chunks.dataBeyondFile = isData;
            break;
        }
        position += 8 + length + (length & 1);
    }
    return chunks;
}

/** Two Ogg streams begin with the same serial number (files from one encoder joined end to end). */
bool serialNumberReused (const void* data, size_t size)
{
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    // The whole file goes into the sync layer in one piece, so the loop below never has to feed it
    // more.
    auto* buffer = ogg_sync_buffer (&sync, static_cast<long> (size));
    if (buffer == nullptr)
    {
        ogg_sync_clear (&sync);
        return false;
    }
    std::memcpy (buffer, data, size);
    ogg_sync_wrote (&sync, static_cast<long> (size));
    std::vector<int> serials;
    bool reused = false;
    ogg_page page;
    // pageseek returns a page's size, a negative count of bytes skipped, or 0 when it needs more
    // data. As everything is already there, 0 means the end.
    for (long found; (found = ogg_sync_pageseek (&sync, &page)) != 0;)
    {
        if (found < 0 || ogg_page_bos (&page) == 0)
            continue;
        // Only first pages get here, so each stream adds its serial number once: 5, 7, 5 counts as
        // reused, and 5, 7 does not.
        const auto serial = ogg_page_serialno (&page);
        reused = reused || std::find (serials.begin(), serials.end(), serial) != serials.end();
        serials.push_back (serial);
    }
    ogg_sync_clear (&sync);
    return reused;
}

// Pads to eight digits so that differing samples line up: 256 becomes 0x00000100.
juce::String hex (std::int32_t value)
{
    return "0x" + juce::String::toHexString (static_cast<int> (value)).paddedLeft ('0', 8);
}
} // namespace

SecondOpinion::Result SecondOpinion::compare (const void* data, size_t size,
                                              const InputFile::Options& options)
{
    Result result;
    // Captures result by reference, so explanations added before the call are returned along with
    // the verdict.
    const auto notCompared = [&result] (const juce::String& why)
    {
        result.verdict = Verdict::notCompared;
        result.detail = why;
        return result;
    };

    juce::String error;
    auto ours = InputFile::open (InputBytes::fromMemory (data, size), options, error);
    if (ours == nullptr)
        return notCompared ("the renderer refuses it: " + error);
    if (auto unrenderable = AudioFileRenderer::checkInput (*ours); unrenderable.isNotEmpty())
        return notCompared ("the renderer refuses it: " + unrenderable);

    auto headerBytes = InputBytes::fromMemory (data, size);
    const auto header = AudioHeader::parse (*headerBytes, true);
    const auto* bytes = static_cast<const std::uint8_t*> (data);

    // For other formats all the flags are false, so the tests on wav below need no check of the
    // kind.
    const auto wav = header.kind == AudioHeader::Kind::wav ? wavChunks (bytes, size) : WavChunks{};
    // Where libsndfile refuses a FLAC, libFLAC's MD5 check still has its say.
    std::unique_ptr<Decoder> theirs;
    juce::String refusal;
    if (header.kind == AudioHeader::Kind::ogg)
    {
        if (serialNumberReused (data, size))
        {
            result.explained.add ("links sharing a serial number");
            return notCompared ("libvorbisfile cannot tell apart links with the same serial number");
        }
        auto vorbis = std::make_unique<VorbisfileDecoder> (data, size);
        if (vorbis->error.isNotEmpty())
            return notCompared (vorbis->error);
        theirs = std::move (vorbis);
    }
    else
    {
        // libsndfile walks a LIST's entries by the sizes they claim, and a list that is not a list of
        // entries can keep it walking for ever: such a file is not handed to it.
        if (wav.listMalformed ||
            ours->warnings.joinIntoString (" ").contains ("dropped the damaged \"LIST\" metadata chunk"))
        {
            result.explained.add ("damaged LIST chunk");
            return notCompared ("libsndfile may never finish reading a damaged LIST chunk");
        }
        auto sndfile = std::make_unique<SndfileDecoder> (data, size);
        if (sndfile->error.isNotEmpty())
            refusal = "libsndfile refuses it: " + sndfile->error;
        else if (header.kind == AudioHeader::Kind::wav && !header.isFloat && wav.statedBits > 0 &&
                 header.containerBytes > (wav.statedBits + 7) / 8)
        {
            // For example, 24 stated bits need (24 + 7) / 8 = 3 bytes, so a 4-byte container is
            // wider than the samples.
            result.explained.add ("block align wider than the samples");
            return notCompared ("libsndfile reads packed samples where the block align has wider slots");
        }
        else
            theirs = std::move (sndfile);
        // A refused FLAC goes on with theirs null: the renderer still reads it to its end, and the
        // MD5 check follows.
        if (theirs == nullptr && header.kind != AudioHeader::Kind::flac)
            return notCompared (refusal);
    }

    // The first difference; the renderer's reading still goes on to its end, since an input it refuses
    // part way through is not one it reads differently.
    juce::String difference;
    const auto differ = [&difference] (const juce::String& what)
    {
        if (difference.isEmpty())
            difference = what;
    };
    const juce::String them (theirs != nullptr ? theirs->name : "");

    // A WAV with a data chunk that is not its audio (inside a LIST, past the RIFF's end): libsndfile may
    // take its audio from that one, so differs from the first sample on, or in length.
    const char* otherDataChunk = wav.dataInsideList  ? "data inside a LIST"
                                 : wav.dataPastRiff  ? "data past the RIFF's end"
                                 : wav.dataHeaderCut ? "data chunk cut inside its header"
                                                     : nullptr;

    // Turned off at the first mismatch in layout, samples or length. From then on only the
    // renderer's side is read.
    bool comparing = theirs != nullptr;
    const auto ourRate = static_cast<int> (ours->sampleRate);
    // A fractional rate on our side counts as different too, as the second test fails for it. A
    // differing rate alone does not stop the samples from being compared.
    if (comparing && (theirs->sampleRate != ourRate || static_cast<double> (ourRate) != ours->sampleRate))
    {
        // An AIFF's rate is an 80-bit number: rounded in ours, cut off in libsndfile (a fraction too small
        // for a double is rounded without a warning).
        if (header.kind == AudioHeader::Kind::aiff && theirs->sampleRate == ourRate - 1)
            result.explained.add ("rate rounded");
        else
            differ ("rate " + juce::String (ours->sampleRate) + " Hz, " + them + " " +
                    juce::String (theirs->sampleRate) + " Hz");
    }
    if (comparing && (theirs->numChannels != ours->numChannels || theirs->isFloat != ours->isFloat))
    {
        differ (juce::String (ours->numChannels) + (ours->isFloat ? " float" : " integer") + " channels, " +
                them + " " + juce::String (theirs->numChannels) + (theirs->isFloat ? " float" : " integer"));
        // The buffers below are sized for our channel count, while the other decoder writes as
        // many channels as it has itself, so its read must not be called on a mismatch.
        comparing = false;
    }

    // Bits below the sample's own are padding.
    const auto mask = ours->isFloat || ours->bits >= 32 ? ~0u : ~0u << (32 - ours->bits);
    bool padded = false;

    constexpr int block = 4096;
    const auto channels = static_cast<size_t> (ours->numChannels);
    std::vector<std::vector<std::int32_t>> ourInts (channels, std::vector<std::int32_t> (block)),
        theirInts (channels, std::vector<std::int32_t> (block));
    // Filled by the renderer's read but not compared. The comparison uses the bits in ourInts for
    // both kinds of sample.
    std::vector<std::vector<float>> ourFloats (channels, std::vector<float> (block));
    std::int32_t* ourPointers[InputFile::maxChannels] = {};
    std::int32_t* theirPointers[InputFile::maxChannels] = {};
    float* floatPointers[InputFile::maxChannels] = {};
    for (size_t c = 0; c < channels; ++c)
    {
        ourPointers[c] = ourInts[c].data();
        theirPointers[c] = theirInts[c].data();
        floatPointers[c] = ourFloats[c].data();
    }

    for (juce::int64 position = 0; position < ours->numFrames;)
    {
        // The last block may be short: 10000 frames are read as 4096, 4096 and 1808.
        const auto n = static_cast<int> (std::min<juce::int64> (block, ours->numFrames - position));
        if (auto failure = ours->read (ourPointers, floatPointers, n); failure.isNotEmpty())
            return notCompared ("the renderer refuses it while reading: " + failure);
        if (comparing)
        {
            const int got = theirs->read (theirPointers, n);
            for (int i = 0; i < got && comparing; ++i)
                for (size_t c = 0; c < channels; ++c)
                {
                    // At 20 bits the mask is 0xFFFFF000, so 0x12345678 becomes 0x12345000 and
                    // padded is set. Float samples keep all their bits.
                    const auto theirSample = static_cast<std::int32_t> (
                        static_cast<std::uint32_t> (theirInts[c][(size_t)i]) & mask);
                    padded = padded || theirSample != theirInts[c][(size_t)i];
                    if (theirSample != ourInts[c][(size_t)i] && otherDataChunk != nullptr)
                    {
                        // A stray data chunk explains the mismatch, so it is noted without being
                        // recorded as a difference.
                        result.explained.add (otherDataChunk);
                        comparing = false;
                        break;
                    }
                    if (theirSample != ourInts[c][(size_t)i])
                    {
                        differ ("channel " + juce::String (c) + ", frame " + juce::String (position + i) +
                                ": " + hex (ourInts[c][(size_t)i]) + ", " + them + " " + hex (theirSample));
                        comparing = false;
                        // Leaves only the channel loop. The frame loop ends because comparing is
                        // now false.
                        break;
                    }
                }
            // The other decoder ended first although every sample so far matched. The known causes
            // are tried before the length counts as a difference.
            if (comparing && got < n)
            {
                if (wav.dataSizeZero)
                    result.explained.add ("zero sizes of a streamed WAV");
                else if (otherDataChunk != nullptr)
                    result.explained.add (otherDataChunk);
                else
                    differ (juce::String (ours->numFrames) + " frames, " + them + " " +
                            juce::String (position + got));
                comparing = false;
            }
        }
        position += n;
    }
    if (auto failure = ours->finish(); failure.isNotEmpty())
        return notCompared ("the renderer refuses it at its end: " + failure);
    if (padded)
        result.explained.add ("padding bits");

    // Still true only if everything matched up to our last frame, so whatever the other decoder
    // gives now lies beyond our end.
    if (comparing)
    {
        juce::int64 beyond = 0;
        for (int got; (got = theirs->read (theirPointers, block)) > 0;)
            beyond += got;
        if (beyond > 0)
        {
            // The renderer stopped exactly at the frame count the header declares, so the extra
            // frames are sound data past that count.
            const bool aiffBeyondCount =
                header.kind == AudioHeader::Kind::aiff && header.declaredFrames == ours->numFrames;
            const bool wavStreamed = wav.dataBeyondFile;
            if (aiffBeyondCount)
                result.explained.add ("frames beyond the count");
            else if (wavStreamed)
                result.explained.add ("chunk after streamed data");
            else if (otherDataChunk != nullptr)
                result.explained.add (otherDataChunk);
            else
                differ (juce::String (ours->numFrames) + " frames, " + them + " " +
                        juce::String (ours->numFrames + beyond));
        }
    }

    // Runs even if libsndfile refused the file. An earlier difference keeps its place, as differ
    // records only the first.
    if (header.kind == AudioHeader::Kind::flac && flacChecksum (data, size) == Checksum::differs)
        differ ("libFLAC finds that the decoded audio does not match the MD5 of its stream information");

    // With no second decoder, a file whose MD5 does not differ counts as not compared rather than
    // as agreeing. A differing MD5 still leads to disagree.
    if (difference.isEmpty() && theirs == nullptr)
        return notCompared (refusal);
    // Applies only when something differed. A file with a damaged metadata chunk that both sides
    // read alike still counts as agreeing.
    if (difference.isNotEmpty() && ours->warnings.joinIntoString (" ").contains ("dropped the damaged"))
    {
        result.explained.add ("damaged metadata chunk");
        return notCompared ("libsndfile follows a damaged metadata chunk past its end: " + difference);
    }
    if (difference.isNotEmpty() && !ours->warnings.isEmpty())
        difference << " (the renderer warns: " << ours->warnings.joinIntoString ("; ") << ")";
    // Entries in explained do not affect the verdict, so a result can agree and still list them.
    result.verdict = difference.isEmpty() ? Verdict::agree : Verdict::disagree;
    result.detail = difference;
    return result;
}

} // namespace trivelle::test
