// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileWriter.h"

#include "BytePath.h"
#include "FdOutputStream.h"
#include "SystemError.h"
#include "TemporaryFiles.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Takes one output from open() or openStream() through repeated write() calls to finish(). Opening
// chooses between a temporary file, writing in place and a given stream; begin() then builds the
// encoder on that stream and, for integer formats, the quantiser that write() runs each block
// through. Once begin() has run, errors go through fail(), which words the message and calls
// abandon(). As abandon() drops the encoder, a later write() or finish() returns "no output open".
std::string AudioFileWriter::followLinks (const std::string& file)
{
    auto path = file;
    // The limit ends a loop of links pointing at each other; the path reached by then is returned.
    for (int depth = 0; depth < 40; ++depth)
    {
        struct stat info
        {
        };
        // A name that does not exist also stops here, so a dangling link yields the file it would
        // create.
        if (::lstat (path.c_str(), &info) != 0 || !S_ISLNK (info.st_mode))
            break;
        std::vector<char> target (PATH_MAX);
        const auto length = ::readlink (path.c_str(), target.data(), target.size());
        // readlink() adds no terminator and cuts long targets silently, so a completely full
        // buffer counts as truncated.
        if (length <= 0 || static_cast<size_t> (length) >= target.size())
            break;
        const std::string text (target.data(), static_cast<size_t> (length));
        // A relative target is resolved from the link's own folder: /a/out.wav pointing to b/x.wav
        // gives /a/b/x.wav.
        path = text[0] == '/' ? text : BytePath::join (BytePath::parent (path), text);
    }
    return path;
}

AudioFileWriter::~AudioFileWriter()
{
    // After a failure abandon() has already run; this second run finds fd at -1 and closes nothing
    // twice.
    if (!finished)
        abandon();
}

juce::String AudioFileWriter::describe (const std::string& path)
{
    return isStandardOutput (path) ? juce::String ("standard output") : BytePath::display (path);
}

AudioContainer AudioFileWriter::containerFor (const std::string& path)
{
    if (BytePath::hasExtension (path, {".aif", ".aiff", ".aifc"}))
        return AudioContainer::aiff;
    if (BytePath::hasExtension (path, {".flac"}))
        return AudioContainer::flac;
    return AudioContainer::wav;
}

AudioContainer AudioFileWriter::containerFor (const juce::File& file)
{
    return containerFor (BytePath::of (file));
}

juce::String AudioFileWriter::checkChannels (const Settings& s)
{
    if (s.encoding.numChannels < 1 || s.encoding.numChannels > maxChannels)
        return juce::String (s.encoding.numChannels) + " channels cannot be written (1 to " +
               juce::String (maxChannels) + ")";
    return {};
}

juce::String AudioFileWriter::fail (const juce::String& cause)
{
    // The message is complete before abandon() runs, because that clears fdStream and with it
    // access to the stream's own, more precise error text.
    juce::String message = "cannot write " + targetName + ": ";
    message << (fdStream != nullptr && fdStream->failed() ? fdStream->getErrorText() : cause);
    if (replacesExisting)
        message << " (the existing file is kept)";
    abandon();
    return message;
}

juce::String AudioFileWriter::open (const juce::File& targetFile, const Settings& s)
{
    return open (BytePath::of (targetFile), s);
}

juce::String AudioFileWriter::open (const std::string& targetPath, const Settings& s)
{
    target = targetPath;
    targetName = describe (target);
    settings = s;
    // Both checks come before any descriptor is opened, so a plain return suffices and the target
    // is untouched.
    for (const auto& error : {checkChannels (s), AudioEncoder::checkCapacity (s.encoding)})
        if (error.isNotEmpty())
            return "cannot write " + targetName + ": " + error;

    if (isStandardOutput (target))
    {
        if (::isatty (STDOUT_FILENO) != 0)
            return "standard output is a terminal; redirect it or give -o FILE";
        fd = STDOUT_FILENO;
        // Neither finish() nor abandon() may close standard output, which belongs to the process.
        ownsFd = false;
        // Treated as unseekable even when redirected to a regular file.
        return begin (s, false);
    }

    finalFile = followLinks (target);
    struct stat info
    {
    };
    // If nothing exists, info stays zeroed; finish() uses the mode and owner taken from it only
    // when replacesExisting is set.
    const bool exists = ::stat (finalFile.c_str(), &info) == 0;

    if (exists && S_ISDIR (info.st_mode))
        return "cannot write " + targetName + ": it is a folder";

    // Opening a FIFO for writing waits here until something opens it for reading.
    if (exists && !S_ISREG (info.st_mode))
    {
        // A device or a FIFO: replacing it with a file would break it; write into it.
        fd = ::open (finalFile.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return "cannot write " + targetName + ": " + systemError (errno);
        ownsFd = true;
        return begin (s, false);
    }

    const auto folder = BytePath::parent (finalFile);
    struct stat folderInfo
    {
    };
    if (::stat (folder.c_str(), &folderInfo) != 0 || !S_ISDIR (folderInfo.st_mode))
        return "output folder " + BytePath::display (folder) + " does not exist";

    // An existing file that this user may not write is not replaced, though the folder would allow it.
    if (exists && ::faccessat (AT_FDCWD, finalFile.c_str(), W_OK, AT_EACCESS) != 0)
        return "cannot write " + targetName + ": " + systemError (errno);

    replacesExisting = exists;
    // The mask drops the file type and keeps permission, set-id and sticky bits: 0100644 becomes
    // 0644.
    mode = static_cast<mode_t> (info.st_mode & 07777);
    owner = info.st_uid;
    group = info.st_gid;

    fd = TemporaryFiles::create (folder, temporaryName);
    if (fd < 0)
        return "cannot write to output folder " + BytePath::display (folder) + ": " + systemError (errno);
    ownsFd = true;
    // Tells finish() to sync and commit this file instead of merely closing it.
    writingTemporary = true;
    return begin (s, true);
}

juce::String AudioFileWriter::openStream (std::unique_ptr<juce::OutputStream> destination, const Settings& s)
{
    target.clear();
    targetName = "the stream";
    settings = s;
    for (const auto& error : {checkChannels (s), AudioEncoder::checkCapacity (s.encoding)})
        if (error.isNotEmpty())
            return error;
    // Must precede begin(), which wraps fd in a stream of its own when none is set.
    stream = std::move (destination);
    return begin (s, true);
}

juce::String AudioFileWriter::begin (const Settings& s, bool canSeek)
{
    if (stream == nullptr)
    {
        auto fileStream = std::make_unique<FdOutputStream> (fd);
        // A borrowed pointer, valid only as long as stream; it lets fail() and finish() ask
        // whether a write to the descriptor failed.
        fdStream = fileStream.get();
        stream = std::move (fileStream);
    }

    const auto& encoding = s.encoding;
    encoder = AudioEncoder::create (encoding, s.metadata, *stream, canSeek);
    // Float output has no quantiser, so its clip count and peak are reported as 0.
    if (!encoding.isFloat)
    {
        quantiser = std::make_unique<SampleQuantiser> (encoding.bits, s.dither, encoding.numChannels);
        converted.assign (static_cast<size_t> (encoding.numChannels), {});
    }

    if (auto error = encoder->begin(); error.isNotEmpty())
        return fail (error);
    return {};
}

juce::String AudioFileWriter::write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                                     const std::int32_t* const* exactSource)
{
    if (encoder == nullptr)
        return "no output open";
    if (numSamples <= 0)
        return {};

    const int numChannels = settings.encoding.numChannels;
    jassert (numChannels >= 1 && numChannels <= maxChannels); // open() refuses any other count
    // Extra channels in the buffer are ignored, but missing ones end the whole output.
    if (buffer.getNumChannels() < numChannels)
        return fail ("the buffer has fewer channels than the file");
    juce::String error;
    if (settings.encoding.isFloat)
    {
        const float* channels[maxChannels] = {};
        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getReadPointer (c, startSample);
        error = encoder->writeFloats (channels, numSamples);
    }
    else
    {
        const std::int32_t* channels[maxChannels] = {};
        for (int c = 0; c < numChannels; ++c)
        {
            auto& destination = converted[static_cast<size_t> (c)];
            // Sized before data() is taken, since growing may move the storage. Later blocks of
            // the same or smaller size reuse it.
            destination.resize (static_cast<size_t> (numSamples));
            // startSample shifts only the float pointer. With startSample 64, buffer sample 64
            // pairs with exactSource[c][0].
            quantiser->convert (c, buffer.getReadPointer (c, startSample), destination.data(), numSamples,
                                exactSource != nullptr ? exactSource[c] : nullptr);
            channels[c] = destination.data();
        }
        error = encoder->writeInts (channels, numSamples);
    }
    return error.isEmpty() ? juce::String() : fail (error);
}

juce::String AudioFileWriter::finish()
{
    if (encoder == nullptr)
        return "no output open";

    // The encoder may still write here, so it ends before the stream is flushed and checked.
    if (auto error = encoder->end(); error.isNotEmpty())
        return fail (error);
    stream->flush();
    // flush() returns nothing, so a failed write shows up only in this flag. The empty cause is
    // never displayed, as fail() takes the stream's text.
    if (fdStream != nullptr && fdStream->failed())
        return fail ({});

    if (writingTemporary)
    {
        // Owner first: changing it clears the set-id bits that the mode may then restore. A new file
        // already has the mode the system gave it.
        if (replacesExisting)
        {
            // Ordinary users usually may not give files away, so a refusal is tolerated and the
            // file keeps its current owner.
            [[maybe_unused]] const int ignored = ::fchown (fd, owner, group);
            if (::fchmod (fd, mode) != 0)
                return fail (systemError (errno));
        }
        // The data must reach the disk before the rename, or a crash could leave the target's name
        // on an incomplete file.
        if (::fsync (fd) != 0)
            return fail (systemError (errno));

        if (const int error = TemporaryFiles::commit (fd, temporaryName, finalFile); error != 0)
            return fail ("cannot move the finished file into place: " + systemError (error));
        writingTemporary = false;
        ::close (fd);
        fd = -1;

        // The new name reaches the disk with the folder.
        const int folder = ::open (BytePath::parent (finalFile).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Best effort: the file already has its name, so a failure here is not reported.
        if (folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }
    }
    else if (ownsFd)
    {
        // Closing can report a delayed write error. fd is cleared before fail(), so abandon() does
        // not close the same number again.
        const int closing = ::close (fd);
        fd = -1;
        if (closing != 0)
            return fail (systemError (errno));
    }

    encoder.reset();
    stream.reset();
    fdStream = nullptr;
    finished = true;
    return {};
}

void AudioFileWriter::abandon()
{
    // The encoder was built on a reference to the stream, so it goes first; the descriptor is
    // closed after both.
    encoder.reset();
    fdStream = nullptr;
    stream.reset();
    if (ownsFd && fd >= 0)
        ::close (fd);
    fd = -1;
    writingTemporary = false;
    TemporaryFiles::remove (temporaryName);
}
