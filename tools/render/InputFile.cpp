// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputFile.h"

#include "BytePath.h"
#include "FlacComments.h"
#include "FlacDecoder.h"
#include "PcmDecoder.h"
#include "SampleQuantiser.h"
#include "SystemError.h"
#include "VorbisDecoder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Turns a path, a stream or a block of bytes into an input whose length and damage are judged
// before it is rendered. The open() overloads and openStream() lead to one open() that parses the
// header, compares the frames announced with those present and picks a decoder. Problems there
// become an error, or a warning if the options allow them. read() then delivers frames in order,
// tracking position and shortfall, and finish() comes after the last read to check the file again
// and report the damage met on the way.
juce::String secondsText (juce::int64 frames, double sampleRate)
{
    return juce::String (static_cast<double> (frames) / sampleRate, 3) + " s";
}

juce::String positionText (juce::int64 frame, double sampleRate)
{
    return "sample " + juce::String (frame) + " (" + secondsText (frame, sampleRate) + ")";
}

// The descriptor is borrowed: it must stay open while the function is in use, and closing it is
// left to the caller. The result is that of read(2): 0 at the end, -1 on failure.
InputSpool::Read readDescriptor (int fd)
{
    return [fd] (void* buffer, juce::int64 size) -> juce::int64
    { return ::read (fd, buffer, static_cast<size_t> (size)); };
}

// Regular files are read in place, anything else is spooled first so that it can be read at any
// position. On failure the result is nullptr with error set.
std::unique_ptr<InputBytes> openBytes (const std::string& path, const InputFile::Options& options,
                                       juce::String& error)
{
    if (InputFile::isStandardInput (path))
    {
        // Without this the program would sit waiting for someone to type.
        if (::isatty (STDIN_FILENO) != 0)
        {
            error = "standard input is a terminal, not audio";
            return nullptr;
        }
        struct stat info
        {
        };
        // Redirected from a file: read the file itself.
        if (::fstat (STDIN_FILENO, &info) == 0 && S_ISREG (info.st_mode))
        {
            // fromDescriptor() takes ownership and closes what it is given, so it gets a duplicate
            // and standard input itself stays open.
            const int fd = ::fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
            {
                error = "cannot read: " + systemError (errno);
                return nullptr;
            }
            return InputBytes::fromDescriptor (fd, error);
        }
        return InputSpool::keep (readDescriptor (STDIN_FILENO), options.spoolStorage, error);
    }

    struct stat info
    {
    };
    // Asked before opening, so that a missing file and a folder get messages of their own.
    if (::stat (path.c_str(), &info) != 0)
    {
        error = errno == ENOENT ? juce::String ("file not found") : "cannot read: " + systemError (errno);
        return nullptr;
    }
    if (S_ISDIR (info.st_mode))
    {
        error = "is a folder, not an audio file";
        return nullptr;
    }
    // Opened once: a FIFO's writer is connected to the first reader only.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = "cannot read: " + systemError (errno);
        return nullptr;
    }
    // Asks again about what was really opened, since the path may have come to name something else
    // after stat(). Ownership of fd passes on here, whereas the spooling branch below has to close
    // it itself.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
        return InputBytes::fromDescriptor (fd, error);

    // Pipes and devices cannot seek.
    auto bytes = InputSpool::keep (readDescriptor (fd), options.spoolStorage, error);
    ::close (fd);
    return bytes;
}
} // namespace

InputFile::~InputFile() = default;

std::unique_ptr<InputFile> InputFile::open (const std::string& path, const Options& options,
                                            juce::String& error)
{
    auto bytes = openBytes (path, options, error);
    if (bytes == nullptr)
        return nullptr;
    return open (std::move (bytes), options, error);
}

std::unique_ptr<InputFile> InputFile::openStream (const InputSpool::Read& read, const Options& options,
                                                  juce::String& error)
{
    auto bytes = InputSpool::keep (read, options.spoolStorage, error);
    if (bytes == nullptr)
        return nullptr;
    return open (std::move (bytes), options, error);
}

// Sets only allowTruncated; the other options keep their defaults.
std::unique_ptr<InputFile> InputFile::open (const juce::File& file, bool allowTruncated, juce::String& error)
{
    Options options;
    options.allowTruncated = allowTruncated;
    return open (BytePath::of (file), options, error);
}

// extraFrames are frames missing at the very end, which the decoder has not counted; they make one
// more stretch. numFrames and sampleRate must be set before this is called.
juce::String InputFile::damageText (const InputDecoder& source, juce::int64 extraFrames) const
{
    const auto count = source.getDamageCount() + (extraFrames > 0 ? 1 : 0);
    // The decoder's own losses come before a missing end. With none of those, 1000 frames of which
    // 100 are missing put the first loss at 900.
    const auto first = source.getDamageCount() > 0 ? source.getFirstDamage() : numFrames - extraFrames;
    const auto cause = source.getDamageCount() > 0 ? source.getFirstDamageCause()
                                                   : juce::String ("the audio ends before its announced end");
    juce::String text;
    text << count << (count == 1 ? " damaged stretch" : " damaged stretches") << " of audio ("
         << (source.getDamagedFrames() + extraFrames) << " samples) replaced by silence; the first ";
    // A negative position means that the place is not known, so it is left out.
    if (first >= 0)
        text << "at " << positionText (first, sampleRate) << ": ";
    return text + cause;
}

// Each kind of input sets declared and available, in frames, and a decoder; the shared check at
// the end then compares the two. On every failure the partly built input is released and error
// says why.
std::unique_ptr<InputFile> InputFile::open (std::unique_ptr<InputBytes> source, const Options& options,
                                            juce::String& error)
{
    if (source->size() == 0)
    {
        error = "is empty";
        return nullptr;
    }

    auto header = AudioHeader::parse (*source, true);
    if (header.status != AudioHeader::Status::complete)
    {
        error = header.error.isNotEmpty() ? header.error : juce::String ("not a readable audio file");
        return nullptr;
    }
    if (auto unsupported = header.checkSupported(); unsupported.isNotEmpty())
    {
        error = unsupported;
        return nullptr;
    }

    std::unique_ptr<InputFile> input (new InputFile());
    input->options = options;
    input->container = header.container();
    input->numChannels = header.numChannels;
    input->bits = header.bits;
    input->isFloat = header.isFloat;
    input->sampleRate = header.sampleRate;
    input->metadata = std::move (header.metadata);
    input->warnings = header.warnings;
    // Has to follow the copy of the header's warnings, which would otherwise overwrite what this
    // adds.
    input->metadata.comments = FlacComments::keepable (input->metadata.comments, input->warnings);
    // Taken before the move: the object stays where it is when its owner changes, so the reference
    // remains valid for the decoders.
    auto& bytes = *source;
    input->bytes = std::move (source);

    // How much audio is really there, against what the header announces.
    juce::int64 declared = 0, available = 0;
    // Keeps the times in the messages from being divided by zero.
    const auto rate = header.sampleRate > 0.0 ? header.sampleRate : 1.0;

    if (header.kind == AudioHeader::Kind::wav || header.kind == AudioHeader::Kind::aiff)
    {
        const juce::int64 bytesPerFrame = header.numChannels * header.containerBytes;
        const auto inFile = juce::jmax<juce::int64> (0, bytes.size() - header.dataStart);
        // A negative dataBytes means that the header gives no size, so the data runs to the end of
        // the file.
        const auto availableBytes = header.dataBytes >= 0 ? juce::jmin (header.dataBytes, inFile) : inFile;
        available = availableBytes / bytesPerFrame;
        // Without an announced count the two are equal, and the check for missing frames cannot
        // fire.
        declared = header.declaredFrames >= 0 ? header.declaredFrames : available;
        // A WAV's frames are its data's bytes: a whole data chunk that ends inside a frame holds the start
        // of one more that no reader can play. (A cut file says more, below.)
        const auto partial = availableBytes % bytesPerFrame;
        // 1000 data bytes at 6 bytes a frame make 166 frames with 4 bytes over. That is worth this
        // warning only if the file holds all 1000; a shorter file is reported as cut.
        const bool wholeChunk = header.dataBytes < 0 || inFile >= header.dataBytes;
        if (header.kind == AudioHeader::Kind::wav && partial != 0 && wholeChunk)
            input->warnings.add ("the data chunk ends inside a frame (" + juce::String (partial) +
                                 " of its " + juce::String (bytesPerFrame) +
                                 " bytes); that partial frame is dropped");
        // An AIFF counts its frames in its common chunk; sound data beyond that count is not played.
        if (header.kind == AudioHeader::Kind::aiff && available > declared)
            input->warnings.add ("the sound data chunk holds " + juce::String (available - declared) +
                                 " frames more than the " + juce::String (declared) +
                                 " its common chunk counts; they are not rendered");
        // The smaller count is the decoder's limit, so sound data beyond an AIFF's count is not
        // delivered.
        input->decoder = std::make_unique<PcmDecoder> (
            bytes, header.dataStart, juce::jmin (declared, available), header.numChannels, header.bits,
            header.containerBytes, header.bigEndian, header.unsignedBytes);
    }
    else if (header.kind == AudioHeader::Kind::flac)
    {
        // Decoded whole first: its true length and any damage are known before anything is rendered.
        FlacDecoder scan (bytes, header.streamStart, header.sampleRate, header.numChannels, header.bits);
        // Asked of the scan alone; the decoder used for rendering below is not compared with the
        // checksum.
        scan.computeChecksum();
        if (auto failure = scan.start(); failure.isNotEmpty())
        {
            error = failure;
            return nullptr;
        }
        // The scan's samples are thrown away, so each block overwrites the one before and memory
        // use does not grow with the length.
        std::vector<std::vector<std::int32_t>> scratch (static_cast<size_t> (header.numChannels),
                                                        std::vector<std::int32_t> (4096));
        std::int32_t* pointers[maxChannels] = {};
        for (int c = 0; c < header.numChannels; ++c)
            pointers[c] = scratch[static_cast<size_t> (c)].data();
        // got starts at 1 only to enter the loop; 0 is the end of the stream.
        for (int got = 1; got > 0;)
        {
            got = scan.read (pointers, 4096);
            if (got < 0)
            {
                error = scan.getError();
                return nullptr;
            }
        }
        available = scan.getEnd();
        declared = header.declaredFrames >= 0 ? header.declaredFrames : available;

        // Bytes after the header, yet not one frame among them: damage, not a file cut short, and none that
        // can be repaired (no frame gives the stream's rate of bytes to its audio).
        if (available == 0 && scan.endedWithError())
        {
            error = "damaged FLAC: not one of its frames can be decoded; it cannot be repaired";
            return nullptr;
        }

        // The stream information's total is a claim: frames holding more audio than it announces say that
        // the header is damaged, not that the audio is.
        if (available > declared)
        {
            const auto what = "damaged FLAC header: its stream information announces " +
                              juce::String (declared) + " samples, its frames hold " +
                              juce::String (available);
            if (!options.allowDamaged)
            {
                error = what + "; --allow-damaged renders all of it";
                return nullptr;
            }
            input->warnings.add (what + "; rendering all of it");
            // Without this the smaller count would win below and the extra audio would be left
            // out.
            declared = available;
        }
        else if (available == declared && scan.getDamageCount() == 0 && !scan.checksumMatches())
        {
            // Every frame passed its own checksums, yet the whole differs from what was encoded.
            const juce::String what =
                "the decoded audio does not match the MD5 checksum in its stream information";
            // The checksum is consulted only for a full-length stream without damage, because
            // silence put in for lost audio would make it differ anyway.
            if (!options.allowDamaged)
            {
                error = "damaged audio: " + what + "; --allow-damaged renders it as decoded";
                return nullptr;
            }
            input->warnings.add (what + "; rendering it as decoded");
        }

        // Lost last frames are damage, as lost frames anywhere are, when the stream says where it ends. Only
        // as much as the bytes after the last good frame could have held, though: more is audio the bytes
        // never held (a header can announce hours), so the file is cut short, read to its real end.
        const bool tailLost = scan.endedWithError() && available < declared &&
                              declared - available <= scan.getMostAfterLastFrame();
        // Say 100000 samples are announced and 96000 decoded. If the bytes after the last good
        // frame could hold the other 4000, allowDamaged keeps the full length. Without it, and
        // with no other damage, this block is passed over and the missing samples meet the
        // allowTruncated check at the end.
        if (scan.getDamageCount() > 0 || (tailLost && options.allowDamaged))
        {
            // Set early because damageText() works out the place of a lost end from it.
            input->numFrames = declared;
            if (!options.allowDamaged)
            {
                const auto first = scan.getFirstDamage();
                error = "damaged audio" +
                        (first >= 0 ? " at " + positionText (first, rate) : juce::String()) + ": " +
                        scan.getFirstDamageCause() +
                        "; --allow-damaged renders it with the lost audio as silence";
                return nullptr;
            }
            input->warnings.add (input->damageText (scan, tailLost ? declared - available : 0));
            // A negative value also turns off the test for new damage in read() and the warning in
            // finish(), so the same losses are not reported again.
            input->reportedDamage = -1; // announced here, from the whole stream
            // Makes the lengths equal, so the lost end does not count as a cut file below; read()
            // fills it with silence.
            if (tailLost)
                available = declared;
        }

        // The scan has been read to its end, so rendering starts with a fresh decoder.
        auto decoder = std::make_unique<FlacDecoder> (bytes, header.streamStart, header.sampleRate,
                                                      header.numChannels, header.bits);
        if (auto failure = decoder->start(); failure.isNotEmpty())
        {
            error = failure;
            return nullptr;
        }
        input->decoder = std::move (decoder);
    }
    else
    {
        auto decoder = std::make_unique<VorbisDecoder> (bytes);
        if (auto failure = decoder->start(); failure.isNotEmpty())
        {
            error = failure;
            return nullptr;
        }
        // The count comes from the started decoder. read() has room for maxChannels pointers only,
        // so a larger number must not get past here.
        if (decoder->getNumChannels() < 1 || decoder->getNumChannels() > maxChannels)
        {
            error = juce::String (decoder->getNumChannels()) +
                    " channels; only mono and stereo files are supported";
            return nullptr;
        }
        input->numChannels = decoder->getNumChannels();
        // The decoder hands over the raw bits of 32-bit floats, which read() copies without
        // scaling.
        input->bits = 32;
        input->isFloat = true;
        input->sampleRate = decoder->getSampleRate();
        // Both get the same value, so the shared check at the end does not fire for Ogg; the two
        // tests below find cut streams instead.
        declared = available = juce::jmax<juce::int64> (0, decoder->getTotalFrames());
        if (decoder->isCut())
        {
            const auto what = "the Ogg stream ends without its last page after " +
                              secondsText (available, input->sampleRate) + ": the file is cut short";
            if (!options.allowTruncated)
            {
                error = what + "; --allow-truncated renders what is there";
                return nullptr;
            }
            input->warnings.add (what + "; rendering what is there");
        }
        // Links count from 0 and the message from 1: link 1 is shown as stream 2.
        if (const auto link = decoder->getCutLink(); link >= 0)
        {
            // Each link is still read whole as far as it goes, and the next follows where it stops.
            const auto what = "stream " + juce::String (link + 1) + " of the " +
                              juce::String (decoder->getNumLinks()) +
                              " in the Ogg file ends without its last page at " +
                              positionText (decoder->getCutLinkEnd(), input->sampleRate) +
                              ", where the next begins: it was cut short";
            if (!options.allowTruncated)
            {
                error = what + "; --allow-truncated renders what is there";
                return nullptr;
            }
            input->warnings.add (what + "; rendering what is there");
        }
        // Refused before anything is rendered (as a damaged FLAC is), where the pages say the damage is.
        if (decoder->getFirstFault() >= 0 && !options.allowDamaged)
        {
            error = "damaged audio at " + positionText (decoder->getFirstFault(), input->sampleRate) + ": " +
                    decoder->getFirstFaultCause() +
                    "; --allow-damaged renders it with the lost audio as silence";
            return nullptr;
        }
        input->decoder = std::move (decoder);
    }

    // Equal to declared wherever a lost end is to be filled with silence, since available was
    // raised to match.
    input->numFrames = juce::jmin (declared, available);
    if (available < declared)
    {
        // With 441000 frames announced and 396900 present at 44100 Hz, the message says the data
        // ends after 9.000 s of 10.000 s, with 1.000 s, or 44100 samples, missing.
        const auto missing = declared - available;
        const auto what = "data ends after " + secondsText (available, rate) + " of the " +
                          secondsText (declared, rate) + " its header announces (" +
                          secondsText (missing, rate) + ", " + juce::String (missing) + " samples missing)";
        if (!options.allowTruncated)
        {
            error = what + "; --allow-truncated renders what is there";
            return nullptr;
        }
        input->warnings.add (what + "; rendering what is there");
    }
    return input;
}

// Fills ints from the decoder, then floats from ints. Returns "" on success, else the reason, in
// which case position has not moved. A decoder that runs out counts as missing audio, so callers
// must not ask for more frames than are left before numFrames.
juce::String InputFile::read (std::int32_t* const* ints, float* const* floats, int count)
{
    int done = 0;
    while (done < count)
    {
        std::int32_t* pointers[maxChannels] = {};
        // A decoder may deliver less than asked for, so each further call writes after the frames
        // already there.
        for (int c = 0; c < numChannels; ++c)
            pointers[c] = ints[c] + done;
        const int got = decoder->read (pointers, count - done);
        if (got < 0)
            return decoder->getError();
        if (got == 0)
            break;
        done += got;
    }

    // Audio that went missing since the file was opened: a file being changed says so, rather than
    // looking damaged.
    const bool newDamage = reportedDamage >= 0 && decoder->getDamageCount() > reportedDamage;
    // Looked at before damage is reported, because a file being rewritten would otherwise be taken
    // for a damaged one.
    if ((newDamage || done < count) && !options.allowDamaged)
    {
        if (auto change = bytes->checkUnchanged(); change.isNotEmpty())
            return change;
    }

    if (newDamage && !options.allowDamaged)
    {
        const auto first = decoder->getFirstDamage();
        return "damaged audio" + (first >= 0 ? " at " + positionText (first, sampleRate) : juce::String()) +
               ": " + decoder->getFirstDamageCause() +
               "; --allow-damaged renders it with the lost audio as silence";
    }

    if (done < count)
    {
        // Fewer frames than announced: never close the gap, which would move everything after it.
        if (!options.allowDamaged)
            return "the audio ends at " + positionText (position + done, sampleRate) + ", " +
                   juce::String (numFrames - position - done) +
                   " samples before its announced end; --allow-damaged renders it with the lost audio as "
                   "silence";
        // All bits zero is silence for integers and floats alike, so this works before the
        // conversion below.
        for (int c = 0; c < numChannels; ++c)
            std::memset (ints[c] + done, 0, sizeof (std::int32_t) * static_cast<size_t> (count - done));
        // Adds up over all calls; finish() reports the total as one stretch at the end.
        shortfall += count - done;
    }
    // Moves by the full count, silence included, so later positions match the announced timeline.
    position += count;

    for (int c = 0; c < numChannels; ++c)
    {
        // Float samples travel as raw bits in the integer arrays; converting them as numbers would
        // turn them into noise.
        if (isFloat)
            std::memcpy (floats[c], ints[c], sizeof (float) * static_cast<size_t> (count));
        else
            for (int i = 0; i < count; ++i)
                floats[c][i] = SampleQuantiser::toFloat (ints[c][i]);
    }
    return {};
}

// A change to the file is returned as an error and comes first, so no damage warning is added for
// a file that was altered during the render.
juce::String InputFile::finish()
{
    if (auto change = bytes->checkUnchanged(); change.isNotEmpty())
        return change;
    // Skipped when open() has already announced the damage from its scan of the whole stream.
    if (reportedDamage >= 0 && (decoder->getDamageCount() > 0 || shortfall > 0))
        warnings.add (damageText (*decoder, shortfall));
    return {};
}
