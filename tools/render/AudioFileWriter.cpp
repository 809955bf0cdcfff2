// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileWriter.h"

#include "FdOutputStream.h"
#include "TemporaryFiles.h"

#include <cerrno>
#include <climits>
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

// New files get the usual permissions, as the shell's umask says.
mode_t permissionsForNewFiles()
{
    static const mode_t mask = []
    {
        const mode_t current = ::umask (022);
        ::umask (current);
        return current;
    }();
    return static_cast<mode_t> (0666 & ~mask);
}

/** Follows symbolic links (also dangling ones) to the name that is really written. */
juce::File followLinks (const juce::File& file)
{
    auto path = file.getFullPathName();
    for (int depth = 0; depth < 40; ++depth)
    {
        struct stat info
        {
        };
        if (::lstat (path.toRawUTF8(), &info) != 0 || !S_ISLNK (info.st_mode))
            break;
        char target[PATH_MAX];
        const auto length = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        if (length <= 0)
            break;
        const auto text = juce::String::fromUTF8 (target, static_cast<int> (length));
        path = text.startsWithChar ('/')
                   ? text
                   : juce::File (path).getParentDirectory().getChildFile (text).getFullPathName();
    }
    return juce::File (path);
}
} // namespace

AudioFileWriter::~AudioFileWriter()
{
    if (!finished)
        abandon();
}

juce::File AudioFileWriter::standardOutput()
{
    return juce::File ("/dev/stdout");
}

bool AudioFileWriter::isStandardOutput (const juce::File& file)
{
    return file == standardOutput();
}

juce::String AudioFileWriter::describe (const juce::File& file)
{
    return isStandardOutput (file) ? juce::String ("standard output") : file.getFullPathName();
}

AudioContainer AudioFileWriter::containerFor (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".aif" || extension == ".aiff" || extension == ".aifc")
        return AudioContainer::aiff;
    if (extension == ".flac")
        return AudioContainer::flac;
    return AudioContainer::wav;
}

juce::String AudioFileWriter::fail (const juce::String& cause)
{
    juce::String message = "cannot write " + targetName + ": ";
    message << (fdStream != nullptr && fdStream->failed() ? fdStream->getErrorText() : cause);
    if (replacesExisting)
        message << " (the existing file is kept)";
    abandon();
    return message;
}

juce::String AudioFileWriter::open (const juce::File& targetFile, const Settings& s)
{
    target = targetFile;
    targetName = describe (target);
    settings = s;
    if (auto error = AudioEncoder::checkCapacity (s.encoding); error.isNotEmpty())
        return "cannot write " + targetName + ": " + error;

    if (isStandardOutput (target))
    {
        if (::isatty (STDOUT_FILENO) != 0)
            return "standard output is a terminal; redirect it or give -o FILE";
        fd = STDOUT_FILENO;
        ownsFd = false;
        return begin (s, false);
    }

    finalFile = followLinks (target);
    struct stat info
    {
    };
    const bool exists = ::stat (finalFile.getFullPathName().toRawUTF8(), &info) == 0;

    if (exists && S_ISDIR (info.st_mode))
        return "cannot write " + targetName + ": it is a folder";

    if (exists && !S_ISREG (info.st_mode))
    {
        // A device or a FIFO: replacing it with a file would break it; write into it.
        fd = ::open (finalFile.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return "cannot write " + targetName + ": " + systemError (errno);
        ownsFd = true;
        return begin (s, false);
    }

    const auto folder = finalFile.getParentDirectory();
    if (!folder.isDirectory())
        return "output folder " + folder.getFullPathName() + " does not exist";

    replacesExisting = exists;
    mode = exists ? static_cast<mode_t> (info.st_mode & 07777) : permissionsForNewFiles();
    owner = info.st_uid;
    group = info.st_gid;

    juce::String path;
    fd = TemporaryFiles::create (
        folder.getChildFile ("." + finalFile.getFileName() + ".tmp-XXXXXX").getFullPathName(), path);
    if (fd < 0)
        return "cannot write to output folder " + folder.getFullPathName() + ": " + systemError (errno);
    ownsFd = true;
    temporaryFile = juce::File (path);
    return begin (s, true);
}

juce::String AudioFileWriter::openStream (std::unique_ptr<juce::OutputStream> destination, const Settings& s)
{
    target = juce::File();
    targetName = "the stream";
    settings = s;
    if (auto error = AudioEncoder::checkCapacity (s.encoding); error.isNotEmpty())
        return error;
    stream = std::move (destination);
    return begin (s, true);
}

juce::String AudioFileWriter::begin (const Settings& s, bool canSeek)
{
    if (stream == nullptr)
    {
        auto fileStream = std::make_unique<FdOutputStream> (fd);
        fdStream = fileStream.get();
        stream = std::move (fileStream);
    }

    const auto& encoding = s.encoding;
    encoder = AudioEncoder::create (encoding, s.metadata, *stream, canSeek);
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
    juce::String error;
    if (settings.encoding.isFloat)
    {
        const float* channels[2] = {};
        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getReadPointer (c, startSample);
        error = encoder->writeFloats (channels, numSamples);
    }
    else
    {
        const std::int32_t* channels[2] = {};
        for (int c = 0; c < numChannels; ++c)
        {
            auto& destination = converted[static_cast<size_t> (c)];
            destination.resize (static_cast<size_t> (numSamples));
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

    if (auto error = encoder->end(); error.isNotEmpty())
        return fail (error);
    stream->flush();
    if (fdStream != nullptr && fdStream->failed())
        return fail ({});

    if (temporaryFile != juce::File())
    {
        // Owner first: changing it clears the set-id bits that the mode may then restore.
        if (replacesExisting)
        {
            [[maybe_unused]] const int ignored = ::fchown (fd, owner, group);
        }
        if (::fchmod (fd, mode) != 0 || ::fsync (fd) != 0)
            return fail (systemError (errno));
        const int closing = ::close (fd);
        fd = -1;
        if (closing != 0)
            return fail (systemError (errno));

        if (const int error =
                TemporaryFiles::renameOver (temporaryFile.getFullPathName(), finalFile.getFullPathName());
            error != 0)
            return fail ("cannot move the finished file into place: " + systemError (error));
        temporaryFile = juce::File();

        // The rename itself reaches the disk with the folder.
        const int folder = ::open (finalFile.getParentDirectory().getFullPathName().toRawUTF8(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }
    }
    else if (ownsFd)
    {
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
    encoder.reset();
    fdStream = nullptr;
    stream.reset();
    if (ownsFd && fd >= 0)
        ::close (fd);
    fd = -1;
    if (temporaryFile != juce::File())
        TemporaryFiles::remove (temporaryFile.getFullPathName());
    temporaryFile = juce::File();
}
