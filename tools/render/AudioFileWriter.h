// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"
#include "SampleQuantiser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <string>
#include <sys/types.h>

class FdOutputStream;

/** Writes one audio file so that nothing is ever lost: the target is either the complete new file or
    exactly what it was.

    A regular file (or a name that does not exist yet) is written to a temporary file in the same folder
    (so the final rename is atomic), unnamed where the system allows (see TemporaryFiles); finish() checks
    every write, syncs the file to disk and only then gives it the target's name. A symbolic link is
    followed, so its target is replaced and the link stays; an existing file keeps its permissions (and
    owner, where allowed), and one that the user may not write is refused ("Permission denied"), as it
    would be by anything that opened it for writing. A new file gets 0666 less the umask. Any failure, or
    destruction without finish(), removes the temporary file; so does any of the signals TemporaryFiles
    handles.

    Anything else (standard output, a device, a FIFO) is written in place, as a stream.

    Floats become integers through SampleQuantiser (exact scale, rounding, optional dither, clip count).
    Every method returns "" or one line naming the file and the cause, such as "cannot write out.wav: No
    space left on device". Paths are byte strings, shown escaped in messages (BytePath). */
class AudioFileWriter
{
public:
    struct Settings
    {
        AudioEncoding encoding;
        AudioMetadata metadata;
        bool dither = false;
    };

    /** The most channels a file may have; write() takes arrays of this many. */
    static constexpr int maxChannels = 2;

    AudioFileWriter() = default;
    ~AudioFileWriter();

    /** The name that stands for standard output ("-" on the command line). */
    static std::string standardOutput() { return "-"; }
    static bool isStandardOutput (const std::string& path) { return path == standardOutput(); }
    /** How messages name a file: its path, escaped, or "standard output". */
    static juce::String describe (const std::string& path);

    /** The container an output name asks for: .wav, .aif/.aiff/.aifc or .flac; WAV for any other name. */
    static AudioContainer containerFor (const std::string& path);
    static AudioContainer containerFor (const juce::File& file);

    /** The file a path really names: symbolic links (also dangling ones) followed. */
    static std::string followLinks (const std::string& path);

    juce::String open (const std::string& target, const Settings& settings);
    juce::String open (const juce::File& target, const Settings& settings);

    /** Writes into a stream instead (used to check the failure paths); finish() then only completes it. */
    juce::String openStream (std::unique_ptr<juce::OutputStream> stream, const Settings& settings);

    /** Appends numSamples samples of every channel from startSample. exactSource: see
        SampleQuantiser::convert (one array per channel, aligned with the samples written). */
    juce::String write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                        const std::int32_t* const* exactSource = nullptr);

    juce::String finish();

    /** Removes the temporary file; the target is left as it was. */
    void abandon();

    /** The temporary file's descriptor while a regular file is being written, else -1. */
    int getTemporaryDescriptor() const noexcept { return writingTemporary ? fd : -1; }
    juce::int64 getClippedSamples() const noexcept { return quantiser ? quantiser->getClippedSamples() : 0; }
    double getPeak() const noexcept { return quantiser ? quantiser->getPeak() : 0.0; }

private:
    juce::String begin (const Settings& settings, bool canSeek);
    juce::String fail (const juce::String& cause);
    static juce::String checkChannels (const Settings& settings);

    Settings settings;
    std::string target, finalFile, temporaryName;
    juce::String targetName;
    int fd = -1;
    bool ownsFd = false;
    bool writingTemporary = false;
    bool replacesExisting = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    std::unique_ptr<juce::OutputStream> stream;
    FdOutputStream* fdStream = nullptr; // stream, when it is one
    std::unique_ptr<AudioEncoder> encoder;
    std::unique_ptr<SampleQuantiser> quantiser;
    std::vector<std::vector<std::int32_t>> converted;
    bool finished = false;
};
