// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

// Temporary files are made 0600; the finished file gets the usual permissions.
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
} // namespace

AudioFileWriter::~AudioFileWriter()
{
    if (!finished)
        abandon();
}

juce::AudioFormat& AudioFileWriter::formatForFile (const juce::File& file)
{
    static juce::WavAudioFormat wav;
    static juce::AiffAudioFormat aiff;
    static juce::FlacAudioFormat flac;

    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".aif" || extension == ".aiff")
        return aiff;
    if (extension == ".flac")
        return flac;
    return wav;
}

juce::String AudioFileWriter::open (const juce::File& targetFile, juce::AudioFormat& format,
                                    double sampleRate, int numChannels, int bitsPerSample)
{
    target = targetFile;
    const auto folder = target.getParentDirectory();

    if (!folder.isDirectory())
        return "output folder " + folder.getFullPathName() + " does not exist";

    const auto pattern = folder.getChildFile ("." + target.getFileName() + ".tmp-XXXXXX").getFullPathName();
    std::string path = pattern.toStdString();
    const int fd = ::mkstemp (path.data());
    if (fd < 0)
        return "cannot write to output folder " + folder.getFullPathName() + ": " + systemError (errno);

    temporaryFile = juce::File (juce::String::fromUTF8 (path.c_str()));
    ::fchmod (fd, permissionsForNewFiles());
    ::close (fd);

    auto stream = std::make_unique<juce::FileOutputStream> (temporaryFile);
    if (stream->failedToOpen())
    {
        const auto message = stream->getStatus().getErrorMessage();
        abandon();
        return "cannot write " + temporaryFile.getFullPathName() + ": " + message;
    }

    auto result = createWriter (std::move (stream), format, sampleRate, numChannels, bitsPerSample);
    if (result.isNotEmpty())
        abandon();
    return result;
}

juce::String AudioFileWriter::openStream (std::unique_ptr<juce::OutputStream> stream,
                                          juce::AudioFormat& format, double sampleRate, int numChannels,
                                          int bitsPerSample)
{
    return createWriter (std::move (stream), format, sampleRate, numChannels, bitsPerSample);
}

juce::String AudioFileWriter::createWriter (std::unique_ptr<juce::OutputStream> stream,
                                            juce::AudioFormat& format, double sampleRate, int numChannels,
                                            int bitsPerSample)
{
    status = {};
    auto checked = std::make_unique<CheckedOutputStream> (std::move (stream), status);

    writer.reset (format.createWriterFor (checked.get(), sampleRate, static_cast<unsigned int> (numChannels),
                                          bitsPerSample, {}, 0));
    if (writer == nullptr)
        return format.getFormatName() + " cannot store " + juce::String (numChannels) + " channel(s) of " +
               juce::String (bitsPerSample) + "-bit audio at " + juce::String (sampleRate) + " Hz";

    checked.release(); // the writer owns it now
    return {};
}

juce::String AudioFileWriter::write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (writer == nullptr)
        return "no output open";
    if (numSamples <= 0)
        return {};

    if (!writer->writeFromAudioSampleBuffer (buffer, startSample, numSamples) || status.failed)
        return "write failed: " +
               (status.message.isNotEmpty() ? status.message : juce::String ("unknown cause"));
    return {};
}

juce::String AudioFileWriter::finish()
{
    if (writer == nullptr)
        return "no output open";

    // Destroying the writer writes the final header and closes the stream (flushing and syncing it).
    writer.reset();

    if (status.failed)
    {
        abandon();
        return "write failed: " + status.message;
    }

    if (temporaryFile != juce::File())
    {
        if (std::rename (temporaryFile.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) !=
            0)
        {
            const auto message = systemError (errno);
            abandon();
            return "cannot move the finished file into place: " + message;
        }
        temporaryFile = juce::File();
    }

    finished = true;
    return {};
}

void AudioFileWriter::abandon()
{
    writer.reset();
    if (temporaryFile != juce::File())
        temporaryFile.deleteFile();
    temporaryFile = juce::File();
}
