// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderTestSupport.h"

#include "SecondOpinion.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <string_view>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

// Makes audio files for render tests, runs the renderer on them as a child process and inspects
// what it leaves behind. Inputs come from the framework's own writer or from the encoders under
// test, and can then be patched, cut or given extra chunks at byte level. startTool forks the tool
// and returns its pid, and finishTool must then be called to reap it, collect the results and
// delete the logs. When a TempFolder is destroyed, the files left in it go through
// checkSecondOpinion, which shares one process-wide set of contents already compared.
extern char** environ;

namespace RenderTest
{
namespace
{
// Declared ahead because the TempFolder destructor calls it; the definition follows
// checkSecondOpinion, which it needs.
void checkFilesBelow (const std::string& folder);
}

TempFolder::TempFolder()
    : folder (makeFolder())
{
}

juce::File TempFolder::makeFolder()
{
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    // If it fails, the path is empty and folder equals juce::File(), which the destructor tests
    // for.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("trivelle-render-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    return juce::File (juce::String (::mkdtemp (pattern.data()) != nullptr ? pattern.c_str() : ""));
}

TempFolder::~TempFolder()
{
    // The comparison has to come first: the files must still exist, and the walk also enters a
    // file system mounted below the folder, so it must still be mounted.
    if (folder != juce::File())
        checkFilesBelow (path());
    // Detaching lazily works even while something below the mount is still in use. It has to
    // precede rm, which would otherwise delete inside the mounted file system and then fail on the
    // mount point.
    if (mounted.isNotEmpty())
        ::umount2 (mounted.toRawUTF8(), MNT_DETACH);
    // Undo what the read-only checks may have set, so the folder can go. rm also takes names that are not
    // UTF-8, which the framework's File cannot.
    std::system (("chattr -R -i '" + folder.getFullPathName() + "' 2>/dev/null").toRawUTF8());
    // This follows chattr because the mode of an immutable file cannot be changed. Directories
    // need write and search permission before rm can empty them.
    std::system (("chmod -R u+rwx '" + folder.getFullPathName() + "' 2>/dev/null").toRawUTF8());
    std::system (("rm -rf '" + folder.getFullPathName() + "'").toRawUTF8());
}

juce::StringArray TempFolder::listing() const
{
    // Paths are relative and include subfolders and hidden files, so a leftover temporary file
    // shows up too. Sorting makes the result independent of directory order.
    juce::StringArray names;
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

juce::AudioFormat& juceFormatFor (const juce::File& file)
{
    // The formats are static so that the returned reference stays valid after the call. An
    // extension that is neither AIFF nor FLAC gets the WAV format.
    static juce::WavAudioFormat wav;
    static juce::AiffAudioFormat aiff;
    static juce::FlacAudioFormat flac;
    if (file.hasFileExtension ("aif;aiff"))
        return aiff;
    if (file.hasFileExtension ("flac"))
        return flac;
    return wav;
}

/** A deterministic test signal (a sine sweep over noise, about -6 dBFS), different in each channel. */
juce::AudioBuffer<float> testSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The fixed seed makes each call with the same arguments return the same samples, so a test
    // can rebuild its input instead of keeping it.
    juce::Random random (1234);
    for (int c = 0; c < numChannels; ++c)
    {
        double phase = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            // Phase is counted in cycles and accumulated, which keeps the sweep free of jumps as
            // the frequency rises. Channel 0 runs from 100 Hz to about 8100 Hz; channel 1 is 10%
            // higher, from 110 Hz to about 8910 Hz, so swapped channels are noticed.
            phase += (100.0 + 8000.0 * i / numSamples) * (1.0 + 0.1 * c) / sampleRate;
            const double s = 0.4 * std::sin (juce::MathConstants<double>::twoPi * phase) +
                             0.1 * (random.nextFloat() - 0.5);
            buffer.setSample (c, i, (float)s);
        }
    }
    return buffer;
}

/** Writes a file with the framework's writer directly (independent of the code under test). */
void writeFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits,
                const juce::StringPairArray& metadata)
{
    // FileOutputStream keeps an existing file and continues at its end, so old content has to be
    // removed first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (juceFormatFor (file).createWriterFor (
        stream.get(), sampleRate, (unsigned)buffer.getNumChannels(), bits, metadata, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream only once it has been created. Releasing after the null check
    // means that a failed creation still frees the stream here.
    stream.release();
    if (buffer.getNumSamples() > 0)
    {
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }
}

/** Reads a file with the framework's readers, trying every format (as the code under test does not). */
LoadedFile readFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));
    LoadedFile loaded;
    // An unreadable file yields a default LoadedFile instead of a test failure, so the caller has
    // to check what it got.
    if (reader == nullptr)
        return loaded;
    const int numChannels = (int)reader->numChannels, numSamples = (int)reader->lengthInSamples;
    loaded.buffer.setSize (numChannels, numSamples);
    reader->read (&loaded.buffer, 0, numSamples, 0, true, true);
    // The samples are read a second time as raw 32-bit values, because a float holds only 24
    // significant bits and would hide errors in wider integers. Integer samples arrive
    // left-justified and float files give their bit patterns, the same form that leftJustified
    // returns.
    loaded.ints.assign ((size_t)numChannels, std::vector<std::int32_t> ((size_t)numSamples));
    std::vector<int*> pointers;
    for (auto& channel : loaded.ints)
        pointers.push_back (channel.data());
    reader->read (pointers.data(), numChannels, 0, numSamples, false);
    loaded.sampleRate = reader->sampleRate;
    loaded.bits = (int)reader->bitsPerSample;
    loaded.isFloat = reader->usesFloatingPointData;
    loaded.formatName = reader->getFormatName();
    loaded.metadata = reader->metadataValues;
    return loaded;
}

/** Index of the first differing sample, or -1 when the buffers are identical. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The loops take their bounds from a, so b must have at least as many channels and samples.
    // Channels are searched in order: with differences at sample 500 of channel 0 and sample 3 of
    // channel 1, the result is 500.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;
    return -1;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    // The result of loading is dropped, so a file that cannot be read looks like an empty one.
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

//==============================================================================

ToolResult finishTool (pid_t pid, const juce::File& outFile, const juce::File& errFile)
{
    ToolResult result;
    int status = 0;
    struct rusage usage
    {
    };
    // wait4 blocks until the tool ends and, unlike waitpid, also reports the resource use of that
    // child. A signal arriving in the test process interrupts the wait, hence the retry.
    while (::wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR)
    {
    }
    result.maxResidentKb = usage.ru_maxrss;
    // A tool that exits sets only exitCode, and one killed by a signal sets only signal. Exit code
    // 127 can mean that startTool's child could not execute the program.
    if (WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        result.signal = WTERMSIG (status);
    // When settings.output redirected standard output, outFile was not written by that run and the
    // text has to be read from the other file.
    result.out = outFile.loadFileAsString();
    result.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}

juce::String quoted (const juce::String& s)
{
    // Inside single quotes the shell treats no character specially except the quote itself, so
    // each one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    return "'" + s.replace ("'", "'\\''") + "'";
}

RenderOptions optionsFrom (const juce::StringArray& arguments)
{
    juce::String error;
    auto options = RenderOptions::parse (arguments, error);
    EXPECT_TRUE (options.has_value()) << error;
    // A parse error has already failed the test above; default options let the caller carry on
    // without touching an empty optional.
    return options.value_or (RenderOptions{});
}

bool isRoot()
{
    return ::geteuid() == 0;
}

//==============================================================================
/** Writes exact samples (right-justified integers, or float bits) through the encoders under test. The
    tests check every such file with the framework's reader before using it. */
void writeExact (const juce::File& file, AudioContainer container, int bits, bool isFloat, double sampleRate,
                 const std::vector<std::vector<std::int32_t>>& samples, const AudioMetadata& metadata)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    // The frame count comes from the first channel, so samples needs at least one channel and all
    // of them the same length.
    const AudioEncoding encoding{container, sampleRate, (int)samples.size(),
                                 bits,      isFloat,    (juce::int64)samples[0].size()};
    // The encoder is driven in the order begin, write, end. Each step returns an error text, and
    // an empty one means success.
    auto encoder = AudioEncoder::create (encoding, metadata, stream, true);
    ASSERT_EQ (encoder->begin(), "");
    std::vector<const std::int32_t*> channels;
    for (const auto& channel : samples)
        channels.push_back (channel.data());
    const int n = (int)samples[0].size();
    // For floats the integer vectors already hold IEEE bit patterns, so the pointers are
    // reinterpreted and no value is converted.
    ASSERT_EQ (isFloat ? encoder->writeFloats (reinterpret_cast<const float* const*> (channels.data()), n)
                       : encoder->writeInts (channels.data(), n),
               "");
    ASSERT_EQ (encoder->end(), "");
}

/** What the framework's reader gives for a sample written as value (right-justified) or float bits. */
std::int32_t leftJustified (std::int32_t value, int bits, bool isFloat)
{
    // Shifting as unsigned avoids shifting a negative number. At 16 bits, -1 becomes 0xffff0000,
    // which is -65536; at 32 bits the shift is zero and the value is unchanged.
    return isFloat ? value : (std::int32_t) ((std::uint32_t)value << (32 - bits));
}

/** Two channels: every value of the width in turn (or, past 16 bits, the extremes, both sides of half
    scale and an even spread), and full-range noise. Floats: values up to ±2 and small ones. */
std::vector<std::vector<std::int32_t>> testPattern (int bits, bool isFloat, int numFrames)
{
    std::vector<std::vector<std::int32_t>> channels (2, std::vector<std::int32_t> ((size_t)numFrames));
    // The seed depends on width and kind, so formats get different noise while each stays
    // repeatable: 16-bit integers use 112 and 32-bit floats 225.
    juce::Random random (bits * 7 + (isFloat ? 1 : 0));
    if (isFloat)
    {
        // These include full scale, values beyond it that an integer output cannot hold, the float
        // just above one half, and a value far below any integer step.
        const float specials[] = {0.0f, 1.0f,  -1.0f,   0.5f, std::nextafter (0.5f, 1.0f),
                                  2.0f, -2.0f, 1.0e-30f};
        for (int i = 0; i < numFrames; ++i)
        {
            const float a = i < (int)std::size (specials) ? specials[i] : random.nextFloat() * 4.0f - 2.0f;
            const float b = (random.nextFloat() - 0.5f) * 1.0e-3f;
            // Copying the bytes keeps the exact bit pattern, where an assignment would convert the
            // float to an integer.
            std::memcpy (&channels[0][(size_t)i], &a, 4);
            std::memcpy (&channels[1][(size_t)i], &b, 4);
        }
        return channels;
    }
    // 64-bit arithmetic is needed because at 32 bits 1 << 31 does not fit an int. At 24 bits the
    // range is -8388608 to 8388607.
    const juce::int64 low = -(juce::int64 (1) << (bits - 1)), high = (juce::int64 (1) << (bits - 1)) - 1;
    const juce::int64 specials[] = {
        low, high, 0, 1, -1, low + 1, high - 1, high / 2, high / 2 + 1, high / 2 + 2, low / 2, low / 2 - 1};
    for (int i = 0; i < numFrames; ++i)
    {
        // Up to 16 bits the ramp wraps: at 8 bits frame 0 is -128, frame 255 is 127 and frame 256
        // is -128 again, so covering all 16-bit values takes 65536 frames. Wider formats use the
        // twelve special values first and then the even spread, which ends at high. A single frame
        // takes a special value, so numFrames - 1 is never a zero divisor.
        juce::int64 ramp = 0;
        if (bits <= 16)
            ramp = low + i % (1 << bits);
        else if (i < (int)std::size (specials))
            ramp = specials[i];
        else
            ramp = low + (juce::int64) ((double)(high - low) * i / (numFrames - 1));
        channels[0][(size_t)i] = (std::int32_t)ramp;
        // The cast comes before the shift: the low 32 random bits are taken as signed and shifted
        // down with their sign, which at 16 bits gives -32768 to 32767.
        channels[1][(size_t)i] = (std::int32_t)random.nextInt64() >> (32 - bits);
    }
    return channels;
}

//==============================================================================
/** Where the audio starts: after "data" (WAV) or after SSND's offset fields (AIFF). */
juce::int64 audioStart (const juce::File& file)
{
    const auto bytes = contentOf (file);
    const auto* data = static_cast<const char*> (bytes.getData());
    // The search goes byte by byte from the end of the 12-byte file header, so an earlier chunk
    // must not contain these letters in its body. An id at 36 gives 44 for WAV. The result is -1
    // if nothing follows the eight header bytes of the chunk.
    for (size_t i = 12; i + 8 < bytes.getSize(); ++i)
    {
        if (std::memcmp (data + i, "data", 4) == 0)
            return (juce::int64)i + 8;
        if (std::memcmp (data + i, "SSND", 4) == 0)
            return (juce::int64)i + 16;
    }
    return -1;
}

void cutFile (const juce::File& file, juce::int64 length)
{
    // The sizes in the header are left alone, so a shortened file claims more audio than it holds.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t)length), 0);
}

/** Overwrites four bytes at position with a little-endian value. */
void patch32 (const juce::File& file, juce::int64 position, std::uint32_t value)
{
    // The stream opens an existing file without truncating it but starts at its end, so the
    // position must be set before writing. The rest of the file stays as it is.
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.setPosition (position));
    stream.writeInt ((int)value);
}

/** One second of mono 16-bit audio at 48 kHz, written by the framework. */
juce::File oneSecond (const TempFolder& temp, const char* name)
{
    const auto file = temp[name];
    writeFile (file, testSignal (1, 48000, 48000.0), 48000.0, 16);
    return file;
}

juce::File streamedWav (const TempFolder& temp, const char* name, std::uint32_t placeholder)
{
    const auto file = oneSecond (temp, name);
    // The size field of the data chunk is the four bytes just before the audio.
    const auto dataSize = audioStart (file) - 4;
    // The RIFF size normally exceeds the data size by 36, so placeholder 0 stores 36 here and 0
    // below. 0xffffffff is stored unchanged, since adding 36 would wrap to 35.
    patch32 (file, 4, placeholder == 0xffffffffu ? placeholder : placeholder + 36);
    patch32 (file, dataSize, placeholder);
    return file;
}

mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so this is the target's mode, including its file type bits; 0
    // means the file could not be examined.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode : 0;
}

bool isSymbolicLink (const juce::File& file)
{
    struct stat info
    {
    };
    // lstat looks at the link itself, so a link whose target is missing still counts.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

std::vector<std::string> flacComments (const juce::File& file)
{
    std::vector<std::string> comments;
    FLAC__StreamMetadata* tags = nullptr;
    if (FLAC__metadata_get_tags (file.getFullPathName().toRawUTF8(), &tags) && tags != nullptr)
    {
        // Entries are copied by their stored length, which preserves bytes that a C string or a
        // UTF-8 conversion would lose. The library allocated the block, so it is deleted here.
        for (FLAC__uint32 i = 0; i < tags->data.vorbis_comment.num_comments; ++i)
            comments.emplace_back ((const char*)tags->data.vorbis_comment.comments[i].entry,
                                   (size_t)tags->data.vorbis_comment.comments[i].length);
        FLAC__metadata_object_delete (tags);
    }
    return comments;
}

//==============================================================================
pid_t startTool (const std::vector<std::string>& arguments, const juce::File& outFile,
                 const juce::File& errFile, const RunSettings& settings)
{
    std::vector<std::string> storage;
    // setpriv drops the user, group and supplementary groups, which takes root, and then executes
    // the tool in the same process, so the pid remains valid. The final -- keeps it from reading
    // the tool's arguments as its own options.
    if (settings.asNobody)
        storage = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    storage.push_back (TRIVELLE_RENDER_EXE);
    storage.insert (storage.end(), arguments.begin(), arguments.end());
    // argv points into the strings of storage, so storage must be complete by now; a later
    // insertion could move them.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    std::vector<std::string> environmentStorage;
    for (char** e = environ; *e != nullptr; ++e)
        environmentStorage.emplace_back (*e);
    environmentStorage.insert (environmentStorage.end(), settings.environment.begin(),
                               settings.environment.end());
    std::vector<char*> envp;
    for (auto& s : environmentStorage)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    // Both pipe ends close on exec. If the tool inherited the write end, it would hold its own
    // input open and never see the end of it.
    int feedPipe[2] = {-1, -1};
    int in = -1;
    if (settings.feed)
    {
        // A feeder whose reader has gone gets EPIPE rather than ending the tests.
        std::signal (SIGPIPE, SIG_IGN);
        if (::pipe2 (feedPipe, O_CLOEXEC) != 0)
            return -1;
        in = feedPipe[0];
    }
    else
        in = ::open (settings.input == juce::File() ? "/dev/null"
                                                    : settings.input.getFullPathName().toRawUTF8(),
                     O_RDONLY | O_CLOEXEC);
    const auto outPath = settings.output == juce::File() ? outFile : settings.output;
    // The files are opened before the fork, under the identity of the tests, so a tool running as
    // another user can write to them without access to their folder. Existing content is
    // truncated.
    const int out =
        ::open (outPath.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int err =
        ::open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);

    const pid_t pid = ::fork();
    // At the fork, a feeder thread from an earlier run may hold the heap lock, which nobody would
    // release in the child. That is why the argument and environment arrays were built above.
    if (pid == 0)
    {
        // Only async-signal-safe calls from here on.
        if (settings.ownSession)
            ::setsid();
        // Soft and hard limits are set to the same value, so an unprivileged tool cannot raise
        // them again.
        auto limit = [] (int resource, juce::int64 value)
        {
            const rlimit bound{(rlim_t)value, (rlim_t)value};
            ::setrlimit (resource, &bound);
        };
        limit (RLIMIT_CORE, 0);
        // A negative value means no limit, while zero is a real one. The limit applies to each
        // regular file the tool writes, including its redirected output and error logs.
        if (settings.fileSizeLimit >= 0)
            limit (RLIMIT_FSIZE, settings.fileSizeLimit);
        if (settings.memoryLimit >= 0)
            limit (RLIMIT_AS, settings.memoryLimit);
        struct sigaction defaults
        {
        };
        defaults.sa_handler = SIG_DFL;
        // Ignored signals stay ignored across execve, and the parent may be ignoring SIGPIPE for
        // its feeders. Without this reset the tool would start with that setting.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGXFSZ})
            ::sigaction (s, &defaults, nullptr);
        // The signal mask also survives execve, so an inherited block could keep a test's signal
        // from reaching the tool.
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        ::dup2 (in, 0);
        ::dup2 (out, 1);
        ::dup2 (err, 2);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    ::close (in);
    ::close (out);
    ::close (err);
    if (settings.feed)
    {
        // The write end goes to a thread of its own; the tool may stop reading at any time (EPIPE).
        const int writeEnd = feedPipe[1];
        // The thread is detached and may outlive this call, so it takes its own copy of feed;
        // whatever feed refers to must live until it returns. Closing the write end then tells the
        // tool that its input is complete.
        std::thread (
            [writeEnd, feed = settings.feed]
            {
                feed (writeEnd);
                ::close (writeEnd);
            })
            .detach();
    }
    return pid;
}

pid_t startTool (const juce::StringArray& arguments, const juce::File& outFile, const juce::File& errFile,
                 const RunSettings& settings)
{
    // The text becomes UTF-8 here, so arguments that are not valid UTF-8 have to use the byte
    // overload.
    std::vector<std::string> bytes;
    for (const auto& a : arguments)
        bytes.push_back (a.toStdString());
    return startTool (bytes, outFile, errFile, settings);
}

ToolResult runBytes (const std::vector<std::string>& arguments, const TempFolder& logs,
                     const RunSettings& settings)
{
    // The logs lie beside the folder, where neither listing() nor the destructor's check sees
    // them. Their names depend on the folder alone, so two runs with the same TempFolder must not
    // overlap.
    const auto outFile = logs.folder.getSiblingFile (logs.folder.getFileName() + ".out");
    const auto errFile = logs.folder.getSiblingFile (logs.folder.getFileName() + ".err");
    return finishTool (startTool (arguments, outFile, errFile, settings), outFile, errFile);
}

ToolResult runTool (const juce::StringArray& arguments, const TempFolder& logs, const RunSettings& settings)
{
    const auto outFile = logs.folder.getSiblingFile (logs.folder.getFileName() + ".out");
    const auto errFile = logs.folder.getSiblingFile (logs.folder.getFileName() + ".err");
    return finishTool (startTool (arguments, outFile, errFile, settings), outFile, errFile);
}

bool isWritingInto (pid_t pid, const juce::File& folder)
{
    // Each entry in this directory is a link from an open descriptor to its file. The answer is
    // false when the process has gone or may not be inspected.
    const auto fds = "/proc/" + std::to_string (pid) + "/fd";
    // The trailing slash stops /tmp/ab from matching the folder /tmp/a.
    const auto prefix = folder.getFullPathName().toStdString() + "/";
    DIR* directory = ::opendir (fds.c_str());
    if (directory == nullptr)
        return false;
    bool found = false;
    while (const auto* entry = ::readdir (directory))
    {
        char target[4096];
        // readlink does not terminate the text, so the returned length is used. The entries . and
        // .. are not links, fail here and are skipped.
        const auto length = ::readlink ((fds + "/" + entry->d_name).c_str(), target, sizeof (target) - 1);
        if (length <= 0)
            continue;
        const std::string link (target, (size_t)length);
        // An unnamed file shows as "FOLDER/#INODE (deleted)"; a named temporary file by its hidden name.
        if (link.rfind (prefix, 0) == 0 &&
            (link.find (" (deleted)") != std::string::npos || link.find ("/.trivelle-") != std::string::npos))
            found = true;
    }
    ::closedir (directory);
    return found;
}

//==============================================================================
namespace
{
bool isAiff (const std::string& bytes)
{
    return bytes.compare (0, 4, "FORM") == 0;
}

std::uint32_t sizeAt (const std::string& bytes, size_t position, bool bigEndian)
{
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b)
    {
        // Going through unsigned char prevents sign extension: a byte 0x80 would otherwise become
        // 0xffffff80 and set all higher bits. Bytes 00 00 01 02 give 258 in big-endian order. The
        // caller ensures that four bytes are there.
        const auto byte =
            static_cast<std::uint32_t> (static_cast<unsigned char> (bytes[position + (size_t)b]));
        v |= bigEndian ? byte << (24 - 8 * b) : byte << (8 * b);
    }
    return v;
}

std::string sizeBytes (std::uint32_t value, bool bigEndian)
{
    std::string s (4, '\0');
    for (int b = 0; b < 4; ++b)
        s[(size_t)b] = static_cast<char> (bigEndian ? value >> (24 - 8 * b) : value >> (8 * b));
    return s;
}
} // namespace

std::vector<Chunk> chunksOf (const juce::File& file)
{
    const auto block = contentOf (file);
    const std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    const bool bigEndian = isAiff (bytes);
    std::vector<Chunk> chunks;
    for (size_t position = 12; position + 8 <= bytes.size();)
    {
        const auto size = sizeAt (bytes, position + 4, bigEndian);
        // A chunk may claim more than the file holds, so its body is clipped: a size of 1000 with
        // 100 bytes left gives a 100-byte body. The step below then passes the end and stops the
        // loop.
        const auto available = std::min<size_t> (size, bytes.size() - position - 8);
        chunks.emplace_back (bytes.substr (position, 4), bytes.substr (position + 8, available));
        // Chunks start at even offsets, so an odd body is followed by a pad byte that its size
        // does not count: size 5 advances by 8 + 5 + 1 = 14.
        position += 8 + (size_t)size + (size & 1);
    }
    return chunks;
}

void insertChunks (const juce::File& file, const std::vector<NewChunk>& inserted)
{
    const auto block = contentOf (file);
    const std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    const bool bigEndian = isAiff (bytes);
    const std::string audioId = bigEndian ? "SSND" : "data";

    auto encode = [bigEndian] (const NewChunk& chunk)
    {
        // A claimedSize of zero or more is written as given, even if it contradicts the body, and
        // no padding is added. A negative one means the real size, with a pad byte after an odd
        // body.
        const auto size =
            chunk.claimedSize >= 0 ? (std::uint32_t)chunk.claimedSize : (std::uint32_t)chunk.body.size();
        std::string s = chunk.id + sizeBytes (size, bigEndian) + chunk.body;
        if (chunk.claimedSize < 0 && (chunk.body.size() & 1) != 0)
            s += '\0';
        return s;
    };

    std::string before, after;
    // Chunks keep their given order within each group: one group goes directly before the audio
    // chunk, the other after the last chunk of the file.
    for (const auto& chunk : inserted)
        (chunk.afterAudio ? after : before) += encode (chunk);

    std::string result = bytes.substr (0, 12);
    for (size_t position = 12; position + 8 <= bytes.size();)
    {
        const auto size = sizeAt (bytes, position + 4, bigEndian);
        if (bytes.compare (position, 4, audioId) == 0)
            result += before;
        // A chunk that claims to run past the end of the file is copied only as far as the bytes
        // go.
        const auto end = std::min<size_t> (bytes.size(), position + 8 + (size_t)size + (size & 1));
        result += bytes.substr (position, end - position);
        position = end;
    }
    result += after;
    // The container size excludes its own id and size field, so a result of 1044 bytes stores
    // 1036.
    result.replace (4, 4, sizeBytes ((std::uint32_t) (result.size() - 8), bigEndian));
    ASSERT_TRUE (file.replaceWithData (result.data(), result.size()));
}
//==============================================================================
void checkSecondOpinion (const void* data, size_t size, const juce::String& what)
{
    // The same bytes come back often (a test's input read with several options, a file in two folders).
    static std::mutex lock;
    // Only hashes are kept, not contents, so the set stays small however much audio the tests
    // produce.
    static std::unordered_set<std::size_t> checked;
    const auto key = std::hash<std::string_view>{}(std::string_view (static_cast<const char*> (data), size));
    {
        // The lock covers only the lookup, so threads do not wait for each other's comparisons.
        // The hash is entered before comparing, so a disagreement is reported once, under the
        // first name that brought those bytes.
        const std::lock_guard<std::mutex> guard (lock);
        if (!checked.insert (key).second)
            return;
    }
    const auto result = trivelle::test::SecondOpinion::compare (data, size);
    // Only a disagreement fails the test; any other verdict passes without a message.
    if (result.verdict == trivelle::test::SecondOpinion::Verdict::disagree)
        ADD_FAILURE() << what << " (" << size << " bytes) is read differently by the renderer and "
                      << "a second decoder: " << result.detail;
}

namespace
{
/** Every regular file below folder, by its byte path (names need not be UTF-8). */
void checkFilesBelow (const std::string& folder)
{
    ::nftw (
        folder.c_str(),
        [] (const char* path, const struct stat* info, int kind, struct FTW*)
        {
            // Empty files are skipped because a mapping of length zero fails. FTW_PHYS reports
            // links as links, so they are not followed. Returning 0 continues the walk, while any
            // other value would end it.
            if (kind != FTW_F || !S_ISREG (info->st_mode) || info->st_size == 0 ||
                info->st_size > maxSecondOpinionBytes)
                return 0;
            // O_NONBLOCK keeps the open from hanging if the path has become a pipe since it was
            // examined.
            const int fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                return 0;
            const auto size = static_cast<size_t> (info->st_size);
            // The mapping stays valid after the descriptor is closed. Nothing may shorten the file
            // meanwhile, since reading a mapped page past its end raises SIGBUS, so the tool
            // should have finished by then.
            void* data = ::mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            ::close (fd);
            if (data == MAP_FAILED)
                return 0;
            checkSecondOpinion (data, size, juce::String ("the file ") + path);
            ::munmap (data, size);
            return 0;
        },
        16, FTW_PHYS);
}
} // namespace
} // namespace RenderTest
