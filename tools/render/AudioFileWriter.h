// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"
#include "SampleQuantiser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <sys/types.h>

class FdOutputStream;

/** Writes one audio file so that nothing is ever lost: the target is either the complete new file or
    exactly what it was.

    A regular file (or a name that does not exist yet) is written to a temporary file beside it
    (".NAME.tmp-XXXXXX", same folder, so the final rename is atomic); finish() checks every write, syncs
    the file to disk and only then renames it over the target. A symbolic link is followed, so its target
    is replaced and the link stays; an existing file keeps its permissions (and owner, where allowed).
    Any failure, or destruction without finish(), removes the temporary file; so does SIGINT, SIGTERM or
    SIGHUP (see TemporaryFiles).

    Anything else (standard output, a device, a FIFO) is written in place, as a stream.

    Floats become integers through SampleQuantiser (exact scale, rounding, optional dither, clip count).
    Every method returns "" or one line naming the file and the cause, such as "cannot write out.wav: No
    space left on device". */
class AudioFileWriter
{
public:
    struct Settings
    {
        AudioEncoding encoding;
        AudioMetadata metadata;
        bool dither = false;
    };

    AudioFileWriter() = default;
    ~AudioFileWriter();

    /** The name that stands for standard output ("-" on the command line). */
    static juce::File standardOutput();
    static bool isStandardOutput (const juce::File& file);
    /** How messages name a file: its path, or "standard output". */
    static juce::String describe (const juce::File& file);

    /** The container an output name asks for: .wav, .aif/.aiff or .flac; WAV for any other name. */
    static AudioContainer containerFor (const juce::File& file);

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

    const juce::File& getTemporaryFile() const noexcept { return temporaryFile; }
    juce::int64 getClippedSamples() const noexcept { return quantiser ? quantiser->getClippedSamples() : 0; }
    double getPeak() const noexcept { return quantiser ? quantiser->getPeak() : 0.0; }

private:
    juce::String begin (const Settings& settings, bool canSeek);
    juce::String fail (const juce::String& cause);

    Settings settings;
    juce::File target, finalFile, temporaryFile;
    juce::String targetName;
    int fd = -1;
    bool ownsFd = false;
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
