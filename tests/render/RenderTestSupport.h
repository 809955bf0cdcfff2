// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"
#include "RenderOptions.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

/** What the renderer's tests share: folders, files written and read independently of the code under test,
    and running the built executable. */
namespace RenderTest
{
/** A folder of its own under the system temp folder (unique also between test processes run in parallel),
    removed with everything in it. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    static juce::File makeFolder();
    juce::File operator[] (const char* name) const { return folder.getChildFile (name); }
    juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }
    /** The folder's path as bytes, for names that are not UTF-8. */
    std::string path() const { return folder.getFullPathName().toStdString(); }

    /** Every file below the folder, hidden ones included, as relative paths. */
    juce::StringArray listing() const;

    juce::File folder;
    juce::String mounted;
};

juce::AudioFormat& juceFormatFor (const juce::File& file);

/** A deterministic test signal (a sine sweep over noise, about -6 dBFS), different in each channel. */
juce::AudioBuffer<float> testSignal (int numChannels, int numSamples, double sampleRate);

/** Writes a file with the framework's writer directly (independent of the code under test). */
void writeFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits,
                const juce::StringPairArray& metadata = {});

struct LoadedFile
{
    juce::AudioBuffer<float> buffer;
    /** The samples as the framework's reader delivers them: left-justified integers, or float bits. */
    std::vector<std::vector<std::int32_t>> ints;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::String formatName;
    juce::StringPairArray metadata;
};

/** Reads a file with the framework's readers, trying every format (as the code under test does not). */
LoadedFile readFile (const juce::File& file);

/** Index of the first differing sample, or -1 when the buffers are identical. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

juce::MemoryBlock contentOf (const juce::File& file);

//==============================================================================
struct ToolResult
{
    int exitCode = -1;
    /** The signal that ended the process, or 0. */
    int signal = 0;
    juce::String out, err;
    /** The child's peak resident memory, in KiB. */
    long maxResidentKb = 0;
};

struct RunSettings
{
    /** Standard input; /dev/null when unset (and no feed is given). */
    juce::File input;
    /** Writes standard input through a pipe, from a thread of the test, and gets the pipe's write end
        (closed afterwards by the test). */
    std::function<void (int fd)> feed;
    /** Where standard output goes; captured into ToolResult::out when unset. */
    juce::File output;
    /** RLIMIT_FSIZE in bytes for the child, or -1. */
    juce::int64 fileSizeLimit = -1;
    /** RLIMIT_AS in bytes for the child, or -1. */
    juce::int64 memoryLimit = -1;
    /** A session of its own, as a terminal's job would have. */
    bool ownSession = false;
    /** Run as the unprivileged user nobody (through setpriv; only as root). */
    bool asNobody = false;
    /** Extra environment, "NAME=value". */
    std::vector<std::string> environment;
};

/** Starts the built executable with fork and exec (no shell), signals at their defaults, no core dump.
    Arguments are bytes, passed unchanged. */
pid_t startTool (const std::vector<std::string>& arguments, const juce::File& outFile,
                 const juce::File& errFile, const RunSettings& settings);
pid_t startTool (const juce::StringArray& arguments, const juce::File& outFile, const juce::File& errFile,
                 const RunSettings& settings);
ToolResult finishTool (pid_t pid, const juce::File& outFile, const juce::File& errFile);

/** Runs the built executable (stdin /dev/null unless given, stderr not a terminal); runBytes passes
    arguments that need not be UTF-8. */
ToolResult runBytes (const std::vector<std::string>& arguments, const TempFolder& logs,
                     const RunSettings& settings = {});
ToolResult runTool (const juce::StringArray& arguments, const TempFolder& logs,
                    const RunSettings& settings = {});

/** True when the process has a file open for writing in folder that has no name there (unnamed, or
    a hidden temporary name): a render under way. */
bool isWritingInto (pid_t pid, const juce::File& folder);

juce::String quoted (const juce::String& s);
RenderOptions optionsFrom (const juce::StringArray& arguments);
bool isRoot();

//==============================================================================
/** Writes exact samples (right-justified integers, or float bits) through the encoders under test. The
    tests check every such file with the framework's reader before using it. */
void writeExact (const juce::File& file, AudioContainer container, int bits, bool isFloat, double sampleRate,
                 const std::vector<std::vector<std::int32_t>>& samples, const AudioMetadata& metadata = {});

/** What the framework's reader gives for a sample written as value (right-justified) or float bits. */
std::int32_t leftJustified (std::int32_t value, int bits, bool isFloat);

/** Two channels: every value of the width in turn (or, past 16 bits, the extremes, both sides of half
    scale and an even spread), and full-range noise. Floats: values up to ±2 and small ones. */
std::vector<std::vector<std::int32_t>> testPattern (int bits, bool isFloat, int numFrames);

/** Where the audio starts: after "data" (WAV) or after SSND's offset fields (AIFF). */
juce::int64 audioStart (const juce::File& file);
void cutFile (const juce::File& file, juce::int64 length);
/** Overwrites four bytes at position with a little-endian value. */
void patch32 (const juce::File& file, juce::int64 position, std::uint32_t value);
/** One second of mono 16-bit audio at 48 kHz, written by the framework. */
juce::File oneSecond (const TempFolder& temp, const char* name);
juce::File streamedWav (const TempFolder& temp, const char* name, std::uint32_t placeholder);

mode_t modeOf (const juce::File& file);
bool isSymbolicLink (const juce::File& file);
/** A FLAC file's Vorbis comments, byte for byte (read with libFLAC). */
std::vector<std::string> flacComments (const juce::File& file);

//==============================================================================
/** Holds the renderer's reading of bytes, as they stand, against decoders that share none of its code
    (trivelle::test::SecondOpinion): where both read them, a difference fails the running test. Each
    content is checked once. Called for every input a test reads from memory (readAll) and for every file
    left in a TempFolder when it goes, so every input the tests write and every output they render is
    checked in this one place. Files over maxSecondOpinionBytes (sparse inputs of gigabytes) are not. */
void checkSecondOpinion (const void* data, size_t size, const juce::String& what);
constexpr juce::int64 maxSecondOpinionBytes = 64 << 20;

//==============================================================================
/** One chunk of a RIFF or AIFF file as the test sees it: id and body bytes. */
using Chunk = std::pair<std::string, std::string>;

/** The top-level chunks of a WAV or AIFF file, in order (read here, independently of the parser under
    test; sizes are trusted, so only for well-formed files). */
std::vector<Chunk> chunksOf (const juce::File& file);

/** Rewrites a WAV or AIFF file with the given chunks inserted before its audio chunk (or, with
    afterAudio, appended at the end), adjusting the RIFF/FORM size. A chunk's size field is its body's
    length unless claimedSize is given. */
struct NewChunk
{
    std::string id;
    std::string body;
    std::int64_t claimedSize = -1;
    bool afterAudio = false;
};
void insertChunks (const juce::File& file, const std::vector<NewChunk>& chunks);
} // namespace RenderTest
