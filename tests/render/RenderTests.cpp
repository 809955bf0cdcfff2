// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioEncoder.h"
#include "AudioFileRenderer.h"
#include "AudioFileWriter.h"
#include "BatchRenderer.h"
#include "DemoRenderer.h"
#include "DemoSignal.h"
#include "InputFile.h"
#include "RenderOptions.h"
#include "RenderTestSupport.h"
#include "SampleQuantiser.h"
#include "TemporaryFiles.h"
#include "WavEncoder.h"

#include <FLAC/metadata.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace RenderTest;

//==============================================================================
struct RoundTripCase
{
    // The name does two jobs: it is the input's file name, whose extension picks the container,
    // and, with its punctuation replaced, the name of the test case.
    const char* name;
    int channels;
    double sampleRate;
    int bits;
    // What --format gets: "same" keeps the input's sample format. The rows that name a format name
    // the one their input already has, so the bit depth expected afterwards is the input's in
    // every row.
    const char* format;
    // Frames handed over per block. The sizes run from 64 to 4096, with 333 as one that is no
    // power of two, because the output must not depend on where blocks begin and end.
    int blockSize;
};

// GoogleTest finds this overload by the argument's type and prints the case's name with a failure.
// Without it a failure would show the struct's raw bytes.
void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

// Length, rate, channels and sample format survive; with bypass the output is the input itself, which
// shows that the latency shift is exact (any off-by-one would move every sample).
TEST_P (RenderRoundTrip, KeepsLengthFormatAndAlignment)
{
    const auto& param = GetParam();
    TempFolder temp;
    const auto input = temp[param.name];
    // With 512-frame blocks this is 24 whole blocks and 57 frames over, with 333-frame blocks 37
    // and 24 over. So the last block is short in every row, and a render that drops or pads it
    // changes the length.
    const int numSamples = 12345; // not a multiple of any block size used
    writeFile (input, testSignal (param.channels, numSamples, param.sampleRate), param.sampleRate,
               param.bits);
    // The comparison below uses the file as read back and not the generated signal. Storing the
    // signal in 16 or 24 bits has already rounded it, and those rounded samples are what the
    // renderer is given.
    const auto source = readFile (input);

    for (const bool bypass : {false, true})
    {
        SCOPED_TRACE (bypass ? "bypass" : "processed");
        juce::StringArray arguments{"--format", param.format, "--block", juce::String (param.blockSize)};
        if (bypass)
            arguments.add ("--bypass");
        // The output takes over the input's extension, so the container stays the same and only
        // the processing can make a difference. The two passes write to separate names.
        const auto output =
            temp[bypass ? "bypassed" : "processed"].withFileExtension (input.getFileExtension());

        const auto report = AudioFileRenderer (optionsFrom (arguments)).render (input, output);
        ASSERT_TRUE (report.ok()) << report.error;
        // A processor without latency would make the alignment check empty: there would be no
        // shift to undo, and the bypass pass would succeed whether or not the renderer compensates
        // for it.
        EXPECT_GT (report.latencySamples, 0);

        const auto rendered = readFile (output);
        // The length is an ASSERT and not an EXPECT, because comparing the samples of two buffers
        // of different length would only add a misleading second failure.
        ASSERT_EQ (rendered.buffer.getNumSamples(), numSamples);
        EXPECT_EQ (rendered.buffer.getNumChannels(), param.channels);
        EXPECT_EQ (rendered.sampleRate, param.sampleRate);
        EXPECT_EQ (rendered.bits, param.bits);

        if (bypass)
        {
            // Sample equality is exact here, with no tolerance. A shift by one sample or a
            // rounding in the last bit gives an index other than -1.
            EXPECT_EQ (firstDifference (rendered.buffer, source.buffer), -1);
            // The report says so too: the output is the input.
            EXPECT_EQ (report.lufsOut, report.lufsIn);
            EXPECT_EQ (report.outputPeakDb, report.inputPeakDb);
        }
        else
            EXPECT_NE (firstDifference (rendered.buffer, source.buffer), -1)
                << "the processor changed nothing";
    }
}

// Test names may hold only letters, digits and underscores, so the generator turns both '-' and
// '.' into '_': "mono-44k-pcm16.wav" becomes mono_44k_pcm16_wav. The names must stay distinct
// after that replacement, since GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P (
    Formats, RenderRoundTrip,
    ::testing::Values (RoundTripCase{"mono-44k-pcm16.wav", 1, 44100.0, 16, "same", 512},
                       RoundTripCase{"stereo-44k-pcm24.wav", 2, 44100.0, 24, "same", 512},
                       RoundTripCase{"stereo-96k-float.wav", 2, 96000.0, 32, "same", 333},
                       RoundTripCase{"mono-96k-pcm24.wav", 1, 96000.0, 24, "same", 64},
                       RoundTripCase{"stereo-44k-float-block4096.wav", 2, 44100.0, 32, "float32", 4096},
                       RoundTripCase{"stereo-48k-pcm24.flac", 2, 48000.0, 24, "same", 512},
                       RoundTripCase{"mono-44k-pcm16.aiff", 1, 44100.0, 16, "pcm16", 512}),
    [] (const auto& testCase)
    { return juce::String (testCase.param.name).replaceCharacters ("-.", "__").toStdString(); });

TEST (RenderFormat, ConvertsToTheRequestedSampleFormat)
{
    TempFolder temp;
    const auto input = temp["in.wav"];
    writeFile (input, testSignal (2, 4000, 48000.0), 48000.0, 24);

    // Depth alone cannot tell pcm32 from float32, as both store 32 bits, so each row also states
    // whether the result is float. Rows that share an output name render over the previous row's
    // file, which the renderer has to replace.
    const std::tuple<const char*, const char*, int, bool> cases[] = {
        {"pcm16", "out.wav", 16, false},  {"pcm24", "out.wav", 24, false},  {"pcm32", "out.wav", 32, false},
        {"float32", "out.wav", 32, true}, {"pcm32", "out.aiff", 32, false}, {"float32", "out.aiff", 32, true},
        {"pcm32", "out.flac", 32, false}, {"pcm16", "out.flac", 16, false}};
    for (const auto& [format, name, bits, isFloat] : cases)
    {
        const auto output = temp[name];
        const auto report = AudioFileRenderer (optionsFrom ({"--format", format})).render (input, output);
        ASSERT_TRUE (report.ok()) << report.error;
        const auto rendered = readFile (output);
        EXPECT_EQ (rendered.bits, bits) << format << " " << name;
        EXPECT_EQ (rendered.isFloat, isFloat) << format << " " << name;
        EXPECT_EQ (rendered.buffer.getNumSamples(), 4000) << format << " " << name;
    }

    // FLAC has no float format: refused, not silently converted.
    const auto report =
        AudioFileRenderer (optionsFrom ({"--format", "float32"})).render (input, temp["refused.flac"]);
    EXPECT_TRUE (report.error.startsWith ("FLAC cannot store 32-bit float")) << report.error;
    // The refusal has to come without a file being left: an empty or half-written refused.flac
    // would look like a result to whoever lists the folder.
    EXPECT_FALSE (temp["refused.flac"].exists());
}

//==============================================================================
TEST (RenderDeterminism, SameInputAndOptionsGiveIdenticalFiles)
{
    TempFolder temp;
    const auto a = temp["a.wav"], b = temp["b.wav"];
    writeFile (a, testSignal (2, 48000, 48000.0), 48000.0, 24);
    // The copy has the same bytes under another name. If the file name or the position in the
    // batch influenced the render, for example through a seed, b's output would differ from a's.
    a.copyFileTo (b);

    // Once in-process, and twice at once through the executable (two processors on two threads).
    const auto single = temp["single.wav"];
    // The in-process render is the reference for both batch outputs. It uses the same --mix value
    // as the command line below, since any option that changes the sound would make the files
    // differ.
    ASSERT_TRUE (AudioFileRenderer (optionsFrom ({"--mix", "80"})).render (a, single).ok());

    // With several inputs -o must name a folder that exists, so it is made before the tool runs.
    temp["batch"].createDirectory();
    const auto result = runTool ({"--mix", "80", "-j", "2", "-q", "-o", temp["batch"].getFullPathName(),
                                  a.getFullPathName(), b.getFullPathName()},
                                 temp);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (result.out.isEmpty()) << "--quiet printed: " << result.out;

    // Whole files are compared, headers included. Identical samples are not enough: a time stamp
    // or a path stored in the file would also fail here.
    EXPECT_TRUE (single.hasIdenticalContentTo (temp["batch"].getChildFile ("a.wav")));
    EXPECT_TRUE (single.hasIdenticalContentTo (temp["batch"].getChildFile ("b.wav")));
}

//==============================================================================
struct ErrorCase
{
    // Also the name of the test case, and so limited to letters, digits and underscores.
    const char* name;
    /** Prepares the folder and returns the arguments. */
    std::function<juce::StringArray (const TempFolder&)> setUp;
    // In this table 2 goes with a command line that is refused, and 1 with an input or output that
    // turns out to be unusable. Scripts can tell the two apart by it.
    int exitCode;
    // A part of the expected line, not the whole of it. The paths before it differ from run to run
    // because each test has a folder of its own.
    const char* message;
};

void PrintTo (const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderErrors : public ::testing::TestWithParam<ErrorCase>
{
};

// Each bad input: its message on stderr naming the cause, the exit status, and no file left behind
// (no output, no temporary file, the input untouched).
TEST_P (RenderErrors, ReportsTheCauseAndLeavesNothingBehind)
{
    const auto& param = GetParam();
    TempFolder temp;
    const auto arguments = param.setUp (temp);
    // Taken after setUp, so that the files the case prepared belong to the state that must come
    // back unchanged. Taken earlier, those files would count as left behind.
    const auto before = temp.listing();
    juce::MemoryBlock inputBefore;
    // Many cases have no in.wav. Loading a file that is not there leaves the block empty, before
    // and after alike, so the comparison at the end holds for them without a special case.
    temp["in.wav"].loadFileAsData (inputBefore);

    const auto result = runTool (arguments, temp);

    EXPECT_EQ (result.exitCode, param.exitCode) << result.err;
    EXPECT_TRUE (result.err.contains (param.message)) << "stderr: " << result.err;
    // The text is trimmed first, so the line end that closes the message is not counted. A line
    // feed that remains means a second line.
    EXPECT_EQ (result.err.trim().indexOfChar ('\n'), -1) << "more than one line: " << result.err;
    EXPECT_TRUE (result.err.startsWith ("trivelle-render: "));
    EXPECT_EQ (temp.listing(), before);
    juce::MemoryBlock inputAfter;
    temp["in.wav"].loadFileAsData (inputAfter);
    EXPECT_TRUE (inputAfter == inputBefore);
}

// Options go in by value and the path of a valid input is added behind them, so whatever fails is
// the option and not the file. Given {"-o", out}, the path lands at index 2, which the cases with
// two inputs rely on. Given {"--mix"} alone, the path stands where the value would be, which gives
// the missing_value case.
juce::StringArray withGoodInput (const TempFolder& temp, juce::StringArray arguments)
{
    writeFile (temp["in.wav"], testSignal (2, 2000, 48000.0), 48000.0, 24);
    arguments.add (temp["in.wav"].getFullPathName());
    return arguments;
}

INSTANTIATE_TEST_SUITE_P (
    Table, RenderErrors,
    ::testing::Values (
        ErrorCase{"missing_file",
                  [] (const TempFolder& tmp)
                  { return juce::StringArray{tmp["nothing.wav"].getFullPathName()}; },
                  1, "nothing.wav: file not found"},
        ErrorCase{"not_audio",
                  [] (const TempFolder& tmp)
                  {
                      tmp["text.wav"].replaceWithText ("this is not a sound\n");
                      return juce::StringArray{tmp["text.wav"].getFullPathName()};
                  },
                  1, "text.wav: not a readable audio file"},
        ErrorCase{"three_channels",
                  [] (const TempFolder& tmp)
                  {
                      writeFile (tmp["three.wav"], testSignal (3, 1000, 48000.0), 48000.0, 24);
                      return juce::StringArray{tmp["three.wav"].getFullPathName()};
                  },
                  1, "three.wav: 3 channels"},
        ErrorCase{"rate_too_low",
                  [] (const TempFolder& tmp)
                  {
                      writeFile (tmp["low.wav"], testSignal (1, 1000, 16000.0), 16000.0, 16);
                      return juce::StringArray{tmp["low.wav"].getFullPathName()};
                  },
                  1, "low.wav: sample rate 16000 Hz"},
        ErrorCase{"zero_length",
                  [] (const TempFolder& tmp)
                  {
                      // A file with a complete header and zero frames. It differs from the
                      // empty_file case further down, whose file has no bytes at all and gets
                      // another message.
                      writeFile (tmp["empty.wav"], juce::AudioBuffer<float> (2, 0), 48000.0, 24);
                      return juce::StringArray{tmp["empty.wav"].getFullPathName()};
                  },
                  1, "empty.wav: contains no audio"},
        ErrorCase{"missing_output_folder",
                  [] (const TempFolder& tmp) {
                      return withGoodInput (
                          tmp, {"-o", tmp["no-such-folder"].getChildFile ("out.wav").getFullPathName()});
                  },
                  1, "does not exist"},
        ErrorCase{"directory_as_input",
                  [] (const TempFolder& tmp)
                  {
                      tmp["album"].createDirectory();
                      // A juce::File path carries no slash at its end, so one is added by hand.
                      // The message is expected to repeat the argument as typed, slash included.
                      return juce::StringArray{tmp["album"].getFullPathName() + "/"};
                  },
                  1, "album/: is a folder, not an audio file"},
        ErrorCase{"65535_channels",
                  [] (const TempFolder& tmp)
                  {
                      writeFile (tmp["many.wav"], testSignal (2, 1000, 48000.0), 48000.0, 16);
                      const auto block = contentOf (tmp["many.wav"]);
                      // Searches for the format chunk instead of assuming its place, since the
                      // framework's writer may put other chunks before it. The first 100 bytes are
                      // copied with an explicit length because the header contains zero bytes.
                      const auto format = std::string ((const char*)block.getData(), 100).find ("fmt ");
                      juce::FileOutputStream stream (tmp["many.wav"]);
                      // From the chunk's id it is 4 bytes of id, 4 of size and 2 of format tag to
                      // the channel count, hence 10. Opening an existing file with this stream
                      // keeps its content, so the two bytes written next are the only change to a
                      // file that is otherwise valid stereo.
                      stream.setPosition ((juce::int64)format + 10);
                      stream.writeShort ((short)0xffff);
                      return juce::StringArray{tmp["many.wav"].getFullPathName()};
                  },
                  1, "many.wav: 65535 channels; only mono and stereo files are supported"},
        ErrorCase{"output_file_with_two_inputs",
                  [] (const TempFolder& tmp)
                  {
                      auto arguments = withGoodInput (tmp, {"-o", tmp["out.wav"].getFullPathName()});
                      // Index 2 is the input path that withGoodInput added behind -o and its
                      // value. Naming the same file twice is enough to make two inputs, and
                      // out.wav does not exist, so it cannot be the folder that two inputs need.
                      arguments.add (arguments[2]);
                      return arguments;
                  },
                  2, "out.wav does not exist; with several inputs it must name an existing folder"},
        ErrorCase{"mix_in_hexadecimal",
                  [] (const TempFolder& tmp) {
                      // Read as hexadecimal this would be 16, a valid percentage. The case shows
                      // that the notation is refused and not just the range.
                      return withGoodInput (tmp, {"--mix", "0x10"});
                  },
                  2, "--mix must be a percentage from 0 to 100, not \"0x10\""},
        ErrorCase{"highcut_with_exponent",
                  [] (const TempFolder& tmp) {
                      // The value would be 15, well inside the range of 10 to 20, so the refusal
                      // can come only from the exponent.
                      return withGoodInput (tmp, {"--highcut", "1.5e1"});
                  },
                  2, "--highcut must be"},
        ErrorCase{"highcut_above_range",
                  [] (const TempFolder& tmp) {
                      return withGoodInput (tmp, {"--highcut", "20.5"});
                  },
                  2, "--highcut must be"},
        ErrorCase{"highcut_not_a_number",
                  [] (const TempFolder& tmp) {
                      return withGoodInput (tmp, {"--highcut", "12k"});
                  },
                  2, "--highcut must be"},
        ErrorCase{"mix_below_range",
                  [] (const TempFolder& tmp) {
                      // The value starts with a dash like an option does. The message expected is
                      // about the value of --mix, so the argument has to be taken as that value
                      // and then found out of range.
                      return withGoodInput (tmp, {"--mix", "-1"});
                  },
                  2, "--mix must be"},
        ErrorCase{"block_zero",
                  [] (const TempFolder& tmp) {
                      return withGoodInput (tmp, {"--block", "0"});
                  },
                  2, "--block must be"},
        ErrorCase{"jobs_zero",
                  [] (const TempFolder& tmp) {
                      return withGoodInput (tmp, {"-j", "0"});
                  },
                  2, "-j must be"},
        ErrorCase{"unknown_format",
                  [] (const TempFolder& tmp) {
                      return withGoodInput (tmp, {"--format", "mp3"});
                  },
                  2, "--format must be"},
        ErrorCase{"missing_value", [] (const TempFolder& tmp) { return withGoodInput (tmp, {"--mix"}); }, 2,
                  "--mix must be"},
        ErrorCase{"unknown_option", [] (const TempFolder& tmp) { return withGoodInput (tmp, {"--wet"}); }, 2,
                  "unknown option --wet"},
        ErrorCase{"standard_input_without_output", [] (const TempFolder&) { return juce::StringArray{"-"}; },
                  2, "reading standard input needs -o FILE"},
        ErrorCase{"standard_input_twice",
                  [] (const TempFolder& tmp) {
                      // The output is given here, so the rule that standard input needs -o FILE
                      // cannot be what fails. What remains is the second dash, for a stream that
                      // is used up after one reading.
                      return juce::StringArray{"-o", tmp["x.wav"].getFullPathName(), "-", "-"};
                  },
                  2, "standard input (-) can be read only once"},
        ErrorCase{"standard_output_with_two_inputs",
                  [] (const TempFolder& tmp)
                  {
                      auto arguments = withGoodInput (tmp, {"-o", "-"});
                      arguments.add (arguments[2]);
                      return arguments;
                  },
                  2, "-o - (standard output) takes exactly one input"},
        ErrorCase{"empty_file",
                  [] (const TempFolder& tmp)
                  {
                      tmp["empty.wav"].create();
                      return juce::StringArray{tmp["empty.wav"].getFullPathName()};
                  },
                  1, "empty.wav: is empty"},
        ErrorCase{
            "float_into_flac",
            [] (const TempFolder& tmp) {
                return withGoodInput (tmp, {"--format", "float32", "-o", tmp["out.flac"].getFullPathName()});
            },
            1, "FLAC cannot store 32-bit float"}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Root ignores permission bits, so as root the folder is made immutable instead (ext4 and most disk file
// systems); where neither works the case cannot be staged honestly and is skipped.
TEST (RenderErrorsReadOnly, UnwritableOutputFolderIsReportedAndLeftEmpty)
{
    TempFolder temp;
    writeFile (temp["in.wav"], testSignal (2, 2000, 48000.0), 48000.0, 24);
    const auto folder = temp["locked"];
    folder.createDirectory();

    // Removing the write permission is enough for an ordinary user. For root the shell command has
    // to succeed, and its own error text is discarded, because a file system without the attribute
    // leads to a skip and not to a failure.
    if (::geteuid() != 0)
        folder.setReadOnly (true);
    else if (std::system (("chattr +i " + quoted (folder.getFullPathName()) + " 2>/dev/null").toRawUTF8()) !=
             0)
        GTEST_SKIP() << "running as root on a file system without the immutable attribute: no way to make a "
                        "folder unwritable";

    // Checks that the folder really refuses an ordinary user before relying on it. Otherwise the
    // render would succeed and the test would blame the tool for the state of the machine.
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK) == 0 && ::geteuid() != 0)
        GTEST_SKIP() << "the folder stayed writable";

    const auto result = runTool (
        {"-o", folder.getChildFile ("out.wav").getFullPathName(), temp["in.wav"].getFullPathName()}, temp);
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.err.contains ("in.wav: cannot write to output folder")) << result.err;
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

//==============================================================================
TEST (RenderBatch, OneBadFileDoesNotStopTheOthers)
{
    TempFolder temp;
    writeFile (temp["one.wav"], testSignal (2, 3000, 44100.0), 44100.0, 16);
    temp["two.wav"].replaceWithText ("not audio");
    writeFile (temp["three.flac"], testSignal (1, 5000, 48000.0), 48000.0, 24);
    temp["out"].createDirectory();

    // Three jobs for three inputs let the bad file be handled at the same time as the good ones,
    // so its failure has to stay out of renders that are still running.
    const auto result =
        runTool ({"-j", "3", "-o", temp["out"].getFullPathName(), temp["one.wav"].getFullPathName(),
                  temp["two.wav"].getFullPathName(), temp["three.flac"].getFullPathName()},
                 temp);

    // One failed input is enough for status 1, although two outputs were written. A script sees
    // that something is missing, and the line on stderr says which file.
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.err.contains ("two.wav: not a readable audio file")) << result.err;
    EXPECT_EQ (juce::StringArray::fromLines (result.err.trim()).size(), 1) << result.err;
    EXPECT_EQ (readFile (temp["out"].getChildFile ("one.wav")).buffer.getNumSamples(), 3000);
    EXPECT_EQ (readFile (temp["out"].getChildFile ("three.flac")).buffer.getNumSamples(), 5000);
    EXPECT_FALSE (temp["out"].getChildFile ("two.wav").exists());
    // Counts everything in the folder, not just the expected names, so a temporary file left by
    // any of the three jobs would show up as a third entry.
    EXPECT_EQ (temp["out"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
    // The good files are summarised on stdout.
    EXPECT_TRUE (result.out.contains ("one.wav")) << result.out;
    EXPECT_TRUE (result.out.contains ("latency")) << result.out;
}

TEST (RenderBatch, DefaultOutputIsBesideTheInput)
{
    TempFolder temp;
    // With no -o the output name is built from the input's: song.aiff gives song-trivelle.aiff.
    // The suffix goes before the extension, so the container stays AIFF.
    writeFile (temp["song.aiff"], testSignal (2, 3000, 44100.0), 44100.0, 24);
    const auto result = runTool ({temp["song.aiff"].getFullPathName()}, temp);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (readFile (temp["song-trivelle.aiff"]).buffer.getNumSamples(), 3000);
}

//==============================================================================
/** Accepts a fixed number of bytes, then fails every write, as a full disk does. */
class FailingOutputStream : public juce::OutputStream
{
public:
    // The capacity is a highest position and not a total of bytes written, so going back over
    // bytes already written costs nothing.
    explicit FailingOutputStream (size_t capacityToUse)
        : capacity (capacityToUse)
    {
    }
    void flush() override {}
    // Seeking succeeds even beyond the capacity, because an encoder may return to its header to
    // fill in sizes. Refusing belongs to write() alone, which keeps the failure where a full disk
    // would show it.
    bool setPosition (juce::int64 p) override
    {
        position = p;
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write (const void*, size_t numBytes) override
    {
        // A write that would cross the limit is refused whole and the position stays put. With a
        // capacity of 10000, 20 bytes at position 9990 fail, while 10 bytes there still fit
        // exactly. After a failure a smaller write could succeed, so the caller has to remember
        // the first error.
        if ((size_t)position + numBytes > capacity)
            return false;
        position += (juce::int64)numBytes;
        return true;
    }

private:
    size_t capacity;
    juce::int64 position = 0;
};

// The values go in by position: container, rate, channels, bits, float flag, frames. The frame
// count is the length announced before any audio is written, and finish() holds the writer to it.
// The rate is 48 kHz throughout.
AudioFileWriter::Settings settingsFor (AudioContainer container, int numChannels, int numFrames,
                                       int bits = 24, bool isFloat = false)
{
    AudioFileWriter::Settings settings;
    settings.encoding = {container, 48000.0, numChannels, bits, isFloat, numFrames};
    return settings;
}

// The stream refusing data surfaces as an error from write() or finish(), for every container.
TEST (RenderWriter, AStreamThatFillsUpIsReportedAsAFailure)
{
    // 20000 stereo frames at 24 bits are 120000 bytes before compression, so the 10000 bytes the
    // stream accepts are used up in the middle of the audio and not in the header.
    const auto signal = testSignal (2, 20000, 48000.0);
    for (const auto container : {AudioContainer::wav, AudioContainer::aiff, AudioContainer::flac})
    {
        SCOPED_TRACE (AudioEncoder::containerName (container).toStdString());
        AudioFileWriter writer;
        ASSERT_EQ (writer.openStream (std::make_unique<FailingOutputStream> (10000),
                                      settingsFor (container, 2, signal.getNumSamples())),
                   "");
        // Encoders may hold data back, so the refusal can appear in write() or not until finish().
        // The first error is kept, and finish() is called only while there is none.
        auto error = writer.write (signal, 0, signal.getNumSamples());
        if (error.isEmpty())
            error = writer.finish();
        // The text says "the stream" because openStream() is given no path to name. It must be the
        // same for the three containers, whichever layer noticed the failure.
        EXPECT_EQ (error, "cannot write the stream: write failed");
    }
}

// An interrupted render (the writer dropped before finish) leaves an existing target as it was and
// removes its temporary file; finished, it replaces the target whole.
TEST (RenderWriter, AnUnfinishedWriteNeverTouchesTheTarget)
{
    TempFolder temp;
    const auto target = temp["keep.wav"];
    target.replaceWithText ("precious");
    const auto signal = testSignal (2, 1000, 48000.0);
    {
        // The inner scope is the interruption: the writer's destructor runs at its closing brace,
        // without finish() having been called.
        AudioFileWriter writer;
        ASSERT_EQ (writer.open (target, settingsFor (AudioContainer::wav, 2, 1000)), "");
        // The file in progress lives in the target's folder, with no name there where the system allows
        // (otherwise a short hidden one, registered for removal on a signal).
        ASSERT_GE (writer.getTemporaryDescriptor(), 0);
        // The test asks about its own process here, since the writer runs in it and not in a
        // child.
        EXPECT_TRUE (isWritingInto (::getpid(), temp.folder));
        // The listing holds keep.wav and one entry for each registered temporary name. With an
        // unnamed file count() is 0 and one name is expected; with a hidden one it is 1 and two
        // are expected. The same line therefore serves both kinds of file system.
        EXPECT_EQ (temp.listing().size(), 1 + TemporaryFiles::count()) << temp.listing().joinIntoString (" ");
        ASSERT_EQ (writer.write (signal, 0, 1000), "");
    }
    EXPECT_EQ (target.loadFileAsString(), "precious");
    EXPECT_EQ (temp.listing(), juce::StringArray{"keep.wav"});
    EXPECT_EQ (TemporaryFiles::count(), 0);

    // A second writer starts anew on the same target, which also shows that the dropped one left
    // nothing that gets in its way.
    AudioFileWriter writer;
    ASSERT_EQ (writer.open (target, settingsFor (AudioContainer::wav, 2, 1000)), "");
    ASSERT_EQ (writer.write (signal, 0, 1000), "");
    ASSERT_EQ (writer.finish(), "");
    EXPECT_EQ (readFile (target).buffer.getNumSamples(), 1000);
    EXPECT_EQ (temp.listing(), juce::StringArray{"keep.wav"});
    EXPECT_EQ (TemporaryFiles::count(), 0);
}

// The writer takes one array per channel up to its maximum: any other channel count is refused when the
// file is opened, before anything is written or indexed.
TEST (RenderWriter, ChannelCountsBeyondItsArraysAreRefused)
{
    TempFolder temp;
    // Below the range, one above it, and the largest number a 16-bit channel field can hold. The
    // last would index far past an array of two channel pointers if it were checked too late.
    for (const int channels : {0, 3, 65535})
    {
        AudioFileWriter writer;
        EXPECT_EQ (writer.openStream (std::make_unique<juce::MemoryOutputStream>(),
                                      settingsFor (AudioContainer::wav, channels, 100)),
                   juce::String (channels) + " channels cannot be written (1 to 2)");
        AudioFileWriter fileWriter;
        EXPECT_TRUE (fileWriter.open (temp["many.wav"], settingsFor (AudioContainer::wav, channels, 100))
                         .contains ("channels cannot be written"));
    }
    // The check comes after both writers of every round are gone, and it covers the target as well
    // as any temporary file: a refused open() must not have created either.
    EXPECT_TRUE (temp.listing().isEmpty());
}

// A header that announced more audio than was written is not a finished file.
TEST (RenderWriter, WritingLessThanAnnouncedFails)
{
    TempFolder temp;
    AudioFileWriter writer;
    ASSERT_EQ (writer.open (temp["short.wav"], settingsFor (AudioContainer::wav, 1, 1000)), "");
    ASSERT_EQ (writer.write (testSignal (1, 500, 48000.0), 0, 500), "");
    // The message gives both numbers, 500 and 1000, and the target never appears. Without this
    // check the header would promise twice the audio the file holds.
    EXPECT_TRUE (writer.finish().contains ("only 500 of the 1000 frames announced were written"));
    EXPECT_TRUE (temp.listing().isEmpty());
}

//==============================================================================
TEST (RenderOptionsParsing, RangesAreCheckedNotClamped)
{
    // Each row pairs a command line with whether it is accepted. Values sit on both sides of the
    // limits (9.99 and 10, 100 and 100.5), and the option forms mix separate values, "=" and
    // values attached to a single letter. {"--", "--mix"} is valid because what follows "--" is an
    // input name, whatever it looks like.
    const std::pair<juce::StringArray, bool> cases[] = {
        {{"--highcut", "10"}, true},
        {{"--highcut", "20"}, true},
        {{"--highcut", "9.99"}, false},
        {{"--highcut", "nan"}, false},
        {{"--highcut=15"}, true},
        {{"--mix", "0"}, true},
        {{"--mix", "100%"}, true},
        {{"--mix", "100.5"}, false},
        {{"--mix", ""}, false},
        {{"--block", "1"}, true},
        {{"--block", "65537"}, false},
        {{"--block", "2.5"}, false},
        {{"-j", "4"}, true},
        {{"-j", "-1"}, false},
        {{"--bypass=1"}, false},
        {{"--format", "pcm24"}, true},
        {{"-o"}, false},
        {{"--", "--mix"}, true},
        {{"-j1"}, true},
        {{"-j0"}, false},
        {{"--mix=50"}, true},
        {{"--mix=50%"}, true},
        {{"-o-"}, true},
        {{"--format", "pcm32"}, true},
        {{"--no-dither"}, true},
        {{"--no-dither=1"}, false},
        {{"--no-clip-warning"}, true},
        {{"--allow-truncated"}, true},
        {{"--allow-damaged"}, true},
        {{"--allow-damaged=yes"}, false},
        {{"--mix", "0x10"}, false},
        {{"--mix", "1e1"}, false},
        {{"--mix", "inf"}, false},
        {{"--mix", "12.5"}, true},
        {{"--mix", ".5"}, true},
        {{"--mix", "."}, false},
        {{"--highcut", "0x14"}, false},
    };
    for (const auto& [arguments, valid] : cases)
    {
        juce::String error;
        const auto options = RenderOptions::parse (arguments, error);
        EXPECT_EQ (options.has_value(), valid) << arguments.joinIntoString (" ") << ": " << error;
        // Result and error text must agree: a refusal without a message would leave the user
        // guessing, and a message beside valid options would be reported as a failure.
        EXPECT_EQ (error.isEmpty(), valid) << arguments.joinIntoString (" ");
    }

    juce::String error;
    // After "--" the name -b.wav is an input and not a set of options. The order of the inputs is
    // kept across the separator.
    const auto options =
        RenderOptions::parse ({"--highcut", "12.5", "--mix", "30", "a.wav", "--", "-b.wav"}, error);
    ASSERT_TRUE (options.has_value());
    EXPECT_FLOAT_EQ (*options->highCutKHz, 12.5f);
    EXPECT_FLOAT_EQ (*options->mixPercent, 30.0f);
    EXPECT_EQ (options->inputs, (std::vector<std::string>{"a.wav", "-b.wav"}));

    // Here -o- is the output option with "-" attached, while the lone "-" at the end is an input.
    // The two dashes therefore end up in different fields.
    const auto attached = RenderOptions::parse ({"-j1", "--mix=50", "-o-", "--no-dither", "-"}, error);
    ASSERT_TRUE (attached.has_value()) << error;
    EXPECT_EQ (attached->jobs, 1);
    EXPECT_FLOAT_EQ (*attached->mixPercent, 50.0f);
    EXPECT_EQ (attached->outputPath, "-");
    EXPECT_TRUE (attached->noDither);
    EXPECT_EQ (attached->inputs, std::vector<std::string>{"-"});
}

TEST (RenderOptionsParsing, HelpAndVersionExitCleanly)
{
    TempFolder temp;
    // Help is read from stdout with status 0: it was asked for, so it is not an error message.
    const auto help = runTool ({"--help"}, temp);
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.contains ("Usage: trivelle-render"));
    EXPECT_TRUE (help.out.contains ("-trivelle")) << "the default output name is documented";
    for (const auto* option :
         {"--no-dither", "--no-clip-warning", "--allow-truncated", "--allow-damaged", "pcm32", "-o -"})
        EXPECT_TRUE (help.out.contains (option)) << option << " is documented";
    const auto version = runTool ({"--version"}, temp);
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_TRUE (version.out.startsWith ("trivelle-render "));
}

// The parameters reach the processor: a lower high cut takes out more of the top octave.
TEST (RenderParameters, HighCutShapesTheOutput)
{
    TempFolder temp;
    const auto input = temp["in.wav"];
    // White noise has energy at every frequency up to half the rate, so there is something at the
    // top for the high cut to remove. The fixed seed gives both renders the same input, which
    // leaves the option as the only difference between them.
    juce::AudioBuffer<float> noise (1, 48000);
    juce::Random random (7);
    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample (0, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    writeFile (input, noise, 48000.0, 32);

    auto topOctaveEnergy = [&] (const char* highCut)
    {
        const auto output = temp["out.wav"];
        EXPECT_TRUE (AudioFileRenderer (optionsFrom ({"--highcut", highCut, "--mix", "100"}))
                         .render (input, output)
                         .ok());
        const auto rendered = readFile (output);
        // First difference as a crude high-pass: its energy follows the top of the spectrum.
        double energy = 0.0;
        // The first half second is left out, so the start of the processing does not enter the
        // sum. Starting at 24000 also makes i - 1 a valid index.
        for (int i = 24000; i < rendered.buffer.getNumSamples(); ++i)
        {
            // The difference of neighbouring samples scales a frequency f by 2 sin(pi f / rate):
            // by 2 at 24 kHz but by about 0.013 at 100 Hz. Low frequencies, which the high cut
            // leaves alone, hardly count.
            const double d = rendered.buffer.getSample (0, i) - rendered.buffer.getSample (0, i - 1);
            energy += d * d;
        }
        return energy;
    };
    // The lower cut has to come out at least 5 % below the higher one. A bare "less than" could be
    // met by a rounding difference even if the option never reached the processor.
    EXPECT_LT (topOctaveEnergy ("10"), topOctaveEnergy ("20") * 0.95);
}

//==============================================================================
TEST (RenderDemo, WritesTheExcerptTheSpectrumAndTheEditor)
{
    TempFolder temp;
    const auto folder = temp["demo-out"]; // created by the demo
    // The demo is driven by ordinary options; only -q and the folder are given, so everything else
    // is at its default.
    auto options = optionsFrom ({"-q", "-o", folder.getFullPathName()});
    DemoRenderer demo (options);
    ASSERT_EQ (demo.run(), 0);

    const auto dry = readFile (folder.getChildFile ("demo-dry.wav"));
    const auto wet = readFile (folder.getChildFile ("demo-wet.wav"));
    EXPECT_EQ (dry.sampleRate, 48000.0);
    EXPECT_EQ (dry.buffer.getNumChannels(), 2);
    // Within half a second of ten seconds, that is 456000 to 504000 samples. The exact length is
    // left to the synthesis, but the processed file must match the dry one to the sample.
    EXPECT_NEAR (dry.buffer.getNumSamples() / 48000.0, 10.0, 0.5);
    EXPECT_EQ (wet.buffer.getNumSamples(), dry.buffer.getNumSamples());
    EXPECT_NE (firstDifference (dry.buffer, wet.buffer), -1);

    // A sensible level: about -14 LUFS on the processor's meter, peaks below -1 dBFS, and stereo.
    EXPECT_NEAR (DemoSignal::measureLoudness (dry.buffer, 48000.0), DemoSignal::targetLoudness, 1.0f);
    // -1 dB is a gain of about 0.891. The magnitude is taken over both channels, so neither may
    // reach it.
    EXPECT_LT (dry.buffer.getMagnitude (0, dry.buffer.getNumSamples()),
               juce::Decibels::decibelsToGain (-1.0f));
    bool sidesDiffer = false;
    // Stops at the first sample pair that differs. One difference is enough to tell a stereo
    // excerpt from one channel copied twice.
    for (int i = 0; i < dry.buffer.getNumSamples() && !sidesDiffer; ++i)
        sidesDiffer = dry.buffer.getSample (0, i) != dry.buffer.getSample (1, i);
    EXPECT_TRUE (sidesDiffer) << "the demo is not stereo";

    const auto spectrum = juce::ImageFileFormat::loadFrom (folder.getChildFile ("spectrum.png"));
    EXPECT_TRUE (spectrum.isValid());
    // The editor image is not written in every environment, so the demo says whether it made one.
    // The file count below depends on the same answer: four files with it, three without.
    if (demo.wroteEditorImage())
    {
        const auto editor = juce::ImageFileFormat::loadFrom (folder.getChildFile ("editor.png"));
        EXPECT_TRUE (editor.isValid());
        EXPECT_EQ (editor.getWidth(), 500);
    }
    // Nothing else: no temporary files left.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
               demo.wroteEditorImage() ? 4 : 3);

    // The synthesis is deterministic.
    EXPECT_EQ (firstDifference (DemoSignal::create(), DemoSignal::create()), -1);
}
struct NullCase
{
    // Without the dot, since it is also used in the test's name.
    const char* extension;
    AudioContainer container;
    int bits;
    bool isFloat;
};

void PrintTo (const NullCase& c, std::ostream* os)
{
    *os << c.extension << " " << c.bits << (c.isFloat ? "-bit float" : "-bit");
}

class RenderNull : public ::testing::TestWithParam<NullCase>
{
};

// Bypass and mix 0 give back every sample bit for bit, in every width each container holds, and keep the
// sample format. The 16-bit pattern holds all 65536 values, so the one-step loss above half scale that the
// framework's own conversion causes would show.
TEST_P (RenderNull, BypassAndMixZeroGiveBackTheInput)
{
    const auto& param = GetParam();
    TempFolder temp;
    const auto input = temp[juce::String ("in.") + param.extension];
    // 16-bit files get 65536 frames, one for each value the width has. Other widths get 16384,
    // which is more than the 256 values of 8 bits and a selection of the values of 24 and 32.
    const auto pattern = testPattern (param.bits, param.isFloat, param.bits == 16 ? 65536 : 16384);
    writeExact (input, param.container, param.bits, param.isFloat, 44100.0, pattern);

    const auto source = readFile (input);
    // The input is checked before it is rendered, because writeExact uses the encoders under test.
    // If the encoder and the renderer's reader made the same mistake in opposite directions,
    // comparing input with output alone would hide it; the framework's reader breaks that circle.
    ASSERT_EQ (source.bits, param.bits);
    ASSERT_EQ (source.isFloat, param.isFloat);
    ASSERT_EQ (source.ints.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < pattern[c].size(); ++i)
            ASSERT_EQ (source.ints[c][i], leftJustified (pattern[c][i], param.bits, param.isFloat))
                << "the input file does not hold the pattern at channel " << c << ", sample " << i;

    // The two modes need not do the same inside, so each has to meet the promise by itself. No
    // --format is given, so keeping the width is tested as the default.
    for (const auto& mode : {juce::StringArray{"--bypass"}, juce::StringArray{"--mix", "0"}})
    {
        SCOPED_TRACE (mode.joinIntoString (" ").toStdString());
        const auto output = temp[juce::String ("out.") + param.extension];
        const auto report = AudioFileRenderer (optionsFrom (mode)).render (input, output);
        ASSERT_TRUE (report.ok()) << report.error;

        const auto rendered = readFile (output);
        EXPECT_EQ (rendered.bits, param.bits);
        EXPECT_EQ (rendered.isFloat, param.isFloat);
        ASSERT_EQ (rendered.ints.size(), 2u);
        for (size_t c = 0; c < 2; ++c)
        {
            // The sizes are compared before the loop, which would otherwise read past the end of a
            // shorter result.
            ASSERT_EQ (rendered.ints[c].size(), pattern[c].size());
            for (size_t i = 0; i < pattern[c].size(); ++i)
                ASSERT_EQ (rendered.ints[c][i], source.ints[c][i]) << "channel " << c << ", sample " << i;
        }
    }
}

// The containers and widths are listed by hand. FLAC has no float row because it stores integers
// only, and WAV and AIFF have 32 bits twice, once as integers and once as float.
INSTANTIATE_TEST_SUITE_P (
    Formats, RenderNull,
    ::testing::Values (
        NullCase{"wav", AudioContainer::wav, 8, false}, NullCase{"wav", AudioContainer::wav, 16, false},
        NullCase{"wav", AudioContainer::wav, 24, false}, NullCase{"wav", AudioContainer::wav, 32, false},
        NullCase{"wav", AudioContainer::wav, 32, true}, NullCase{"aiff", AudioContainer::aiff, 8, false},
        NullCase{"aiff", AudioContainer::aiff, 16, false}, NullCase{"aiff", AudioContainer::aiff, 24, false},
        NullCase{"aiff", AudioContainer::aiff, 32, false}, NullCase{"aiff", AudioContainer::aiff, 32, true},
        NullCase{"flac", AudioContainer::flac, 8, false}, NullCase{"flac", AudioContainer::flac, 16, false},
        NullCase{"flac", AudioContainer::flac, 24, false}, NullCase{"flac", AudioContainer::flac, 32, false}),
    [] (const auto& testCase)
    {
        return std::string (testCase.param.extension) + "_" + std::to_string (testCase.param.bits) +
               (testCase.param.isFloat ? "_float" : "");
    });

// The one exception to the above, as --help states it: float samples that are not audio. NaN and
// infinities become 0 and values beyond ±256 are held there, by bypass and mix 0 alike; mix 0 also
// flushes denormals and turns -0 into +0. Everything else, the largest in-range values included, is bit
// for bit.
TEST (RenderNull, FloatsThatAreNotAudioAreTheExceptionTheHelpStates)
{
    TempFolder temp;
    const auto input = temp["special.wav"];
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // About 1.4e-42, far below the smallest normal float of about 1.2e-38, so it is stored as a
    // denormal. Arithmetic that flushes denormals turns it into 0.
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    const std::vector<float> in{nan, inf, -inf, 300.0f, -1000.0f, 256.5f, 255.0f, -0.0f, denormal, 0.5f};
    // A bit pattern of 0 is +0.0f, so everything after the ten special samples is silence.
    std::vector<std::int32_t> bits (4800, 0);
    // The floats are copied as bytes. Converting them to integers would lose the sign of -0 and
    // has no defined result for NaN or infinity.
    std::memcpy (bits.data(), in.data(), sizeof (float) * in.size());
    writeExact (input, AudioContainer::wav, 32, true, 48000.0, {bits});

    // One entry for each sample of the input, in its order. Note that 256.5 is brought down to 256
    // while 255 passes, and that -0 and the denormal are kept here but are both +0 in the second
    // list.
    const std::vector<float> bypassed{0.0f,   0.0f,   0.0f,  256.0f,   -256.0f,
                                      256.0f, 255.0f, -0.0f, denormal, 0.5f};
    const std::vector<float> mixZero{0.0f, 0.0f, 0.0f, 256.0f, -256.0f, 256.0f, 255.0f, 0.0f, 0.0f, 0.5f};
    for (const auto& [mode, expected] : {std::pair{juce::StringArray{"--bypass"}, bypassed},
                                         std::pair{juce::StringArray{"--mix", "0"}, mixZero}})
    {
        SCOPED_TRACE (mode.joinIntoString (" ").toStdString());
        const auto output = temp["out.wav"];
        const auto report = AudioFileRenderer (optionsFrom (mode)).render (input, output);
        ASSERT_TRUE (report.ok()) << report.error;
        const auto rendered = readFile (output);
        ASSERT_TRUE (rendered.isFloat);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            // The bits are compared and not the floats, since -0.0f == 0.0f is true and would hide
            // the very difference between the two modes that this test is about.
            std::int32_t want = 0;
            std::memcpy (&want, &expected[i], 4);
            EXPECT_EQ (rendered.ints[0][i], want) << "sample " << i << " (" << in[i] << ")";
        }
    }

    // Line ends become spaces, so a statement that the help text breaks across two lines is still
    // found.
    const auto help = runTool ({"--help"}, temp).out.replace ("\n", " ");
    for (const auto* statement : {"NaN and infinities become 0", "values beyond +-256 become +-256",
                                  "with --mix 0 (not --bypass) denormals become 0 and -0 becomes +0"})
        EXPECT_TRUE (help.contains (statement)) << statement;
}

//==============================================================================
struct QuantisationError
{
    double mean = 0.0, variance = 0.0, largest = 0.0;
};

/** Output steps minus the exact values (in 16-bit steps) they stand for. */
QuantisationError errorAgainst (const LoadedFile& sixteenBit, const juce::AudioBuffer<float>& exact)
{
    // Works on channel 0 alone, which is the whole of the mono files it is used with. Both files
    // must have the length of exact.
    QuantisationError e;
    const int n = exact.getNumSamples();
    std::vector<double> errors ((size_t)n);
    for (int i = 0; i < n; ++i)
    {
        // The reader delivers 16-bit samples in the upper half of 32 bits, so shifting by 16 gives
        // whole steps. With an exact value of 2.6 steps and a stored 3, the error is +0.4.
        errors[(size_t)i] =
            (double)(sixteenBit.ints[0][(size_t)i] >> 16) - (double)exact.getSample (0, i) * 32768.0;
        e.mean += errors[(size_t)i] / n;
        e.largest = std::max (e.largest, std::abs (errors[(size_t)i]));
    }
    // A second pass, because the variance needs the finished mean. The largest error is measured
    // from 0 and not from the mean, as the limits of dither and rounding are.
    for (const auto x : errors)
        e.variance += (x - e.mean) * (x - e.mean) / n;
    return e;
}

/** Amplitude of the component at a whole number of cycles per buffer. */
double amplitudeAt (const std::vector<double>& x, int cycles)
{
    // One bin of a Fourier transform, summed directly. For A sin(2 pi k i / n) the sine sum comes
    // to A n / 2 and the cosine sum to 0, so the scaling by 2 / n gives back A. With a whole
    // number of cycles nothing leaks into or out of the bin.
    double re = 0.0, im = 0.0;
    const double n = (double)x.size();
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * cycles * (double)i / n;
        re += x[i] * std::cos (phase);
        im -= x[i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / n;
}

// 16-bit output of processed audio: TPDF dither (error mean near 0, variance 1/4 step², within ±1.5 steps),
// so a -100 dBFS sine (a third of a step) survives in the noise; --no-dither rounds (within ±½ step) and
// loses it. The float render of the same processing is the exact reference, whatever the processing does.
TEST (RenderDither, SixteenBitOutputIsDitheredWithoutBias)
{
    TempFolder temp;
    const double rate = 48000.0;
    // 1000 cycles in 48000 samples is a tone of 1 kHz at this rate, and a whole number of cycles,
    // as amplitudeAt needs.
    const int n = 48000, cycles = 1000;
    juce::AudioBuffer<float> sine (1, n);
    for (int i = 0; i < n; ++i)
        sine.setSample (0, i,
                        (float)(1.0e-5 * std::sin (juce::MathConstants<double>::twoPi * cycles * i / n)));
    const auto input = temp["quiet.wav"];
    writeFile (input, sine, rate, 32);

    // Renders the same input under the given options and reads the result back. The name keeps the
    // files apart, because two of them are compared as files further down.
    auto render = [&] (const char* name, juce::StringArray arguments)
    {
        const auto report = AudioFileRenderer (optionsFrom (arguments)).render (input, temp[name]);
        EXPECT_TRUE (report.ok()) << report.error;
        return readFile (temp[name]);
    };
    const auto exact = render ("float.wav", {"--mix", "100", "--format", "float32"});
    const auto dithered = render ("dithered.wav", {"--mix", "100", "--format", "pcm16"});
    const auto plain = render ("plain.wav", {"--mix", "100", "--format", "pcm16", "--no-dither"});
    render ("again.wav", {"--mix", "100", "--format", "pcm16"});
    ASSERT_EQ (dithered.ints.size(), 1u);
    ASSERT_EQ (plain.ints.size(), 1u);

    // The stored samples in whole 16-bit steps, the unit in which the limits below are stated.
    auto steps = [] (const LoadedFile& file)
    {
        std::vector<double> x;
        for (const auto v : file.ints[0])
            x.push_back (v >> 16);
        return x;
    };
    std::vector<double> reference;
    for (int i = 0; i < n; ++i)
        reference.push_back (exact.buffer.getSample (0, i) * 32768.0);
    // The expected level is measured on the float render and not taken from the input, because the
    // processing may change the tone's level.
    const double sineSteps = amplitudeAt (reference, cycles);
    ASSERT_GT (sineSteps, 0.1) << "the processed sine should stay near a third of a step";
    // The upper limit keeps the case meaningful: from half a step on, plain rounding would also
    // let some of the tone through, and the contrast between the two files would be gone.
    ASSERT_LT (sineSteps, 0.5);

    const auto d = errorAgainst (dithered, exact.buffer);
    // With a variance of 1/4 the mean of 48000 errors scatters by about 0.5 / sqrt(48000) = 0.0023
    // steps. The limit of 0.02 is far outside that scatter but well below any real bias.
    EXPECT_LT (std::abs (d.mean), 0.02) << "a bias (truncation gives -0.5)";
    // Triangular dither is the sum of two uniform values one step wide, each with a variance of
    // 1/12, and the rounding adds another 1/12. Three twelfths make 1/4.
    EXPECT_NEAR (d.variance, 0.25, 0.03);
    // The dither reaches at most 1 step and the rounding half a step. A larger error would mean
    // the wrong kind of dither or a wrong scale.
    EXPECT_LE (d.largest, 1.5);
    EXPECT_NEAR (amplitudeAt (steps (dithered), cycles), sineSteps, 0.1 * sineSteps);

    const auto p = errorAgainst (plain, exact.buffer);
    // Plain rounding is off by half a step at most. The small extra allows for the arithmetic of
    // the comparison itself.
    EXPECT_LE (p.largest, 0.5 + 1.0e-6);
    EXPECT_NEAR (p.variance, 1.0 / 12.0, 0.03);
    EXPECT_LT (amplitudeAt (steps (plain), cycles), 0.5 * sineSteps) << "without dither the sine is lost";

    // Two runs give the same file although noise was added, which repeatable renders depend on.
    // Noise seeded from the clock would fail here.
    EXPECT_TRUE (temp["again.wav"].hasIdenticalContentTo (temp["dithered.wav"])) << "the dither is seeded";

    // Bypassed into fewer bits than the input has is a new quantisation, and dithered like one.
    const auto narrowed = render ("narrowed.wav", {"--bypass", "--format", "pcm16"});
    // With bypass there is no processing to account for, so the generated sine itself is the exact
    // reference and no float render is needed.
    const auto b = errorAgainst (narrowed, sine);
    EXPECT_NEAR (b.variance, 0.25, 0.03);
    EXPECT_LT (std::abs (b.mean), 0.02);
}

//==============================================================================
struct ClipCase
{
    // Also the name of the test case.
    const char* name;
    juce::StringArray options;
    // The file name decides the container. The FLAC row has no --format and still expects 24-bit
    // full scale, which is the depth a float input gets there.
    const char* output;
    bool warns;
    /** The largest magnitude expected in the output file. */
    float peak;
};

void PrintTo (const ClipCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderClipping : public ::testing::TestWithParam<ClipCase>
{
};

// A bypassed float file with samples up to ±2: an integer output saturates and says how many samples and
// the peak, once, and the render still succeeds; --no-clip-warning silences it; float keeps the overs.
TEST_P (RenderClipping, IntegerOutputsReportClipping)
{
    const auto& param = GetParam();
    TempFolder temp;
    // A quarter of a second: 25 whole cycles of the 100 Hz tone with 480 samples each, so sample
    // 120 falls exactly on the first peak.
    const int n = 12000;
    juce::AudioBuffer<float> loud (2, n);
    int overs = 0;
    for (int i = 0; i < n; ++i)
    {
        const float x = (float)(2.0 * std::sin (juce::MathConstants<double>::twoPi * 100.0 * i / 48000.0));
        loud.setSample (0, i, x);
        // The second channel peaks at exactly ±1.0, the border of the integer range, where the two
        // signs behave differently.
        loud.setSample (1, i, 0.5f * x);
        // A sample clips when rounding would take it past the 24-bit codes -8388608 to 8388607.
        // +1.0 is 8388608 and beyond 8388607.5, so it counts; -1.0 is -8388608, a valid code, and
        // does not. Treating both signs alike would give a count that differs from the tool's.
        for (const float v : {x, 0.5f * x})
            overs += (v * 8388608.0 > 8388607.5 || v * 8388608.0 < -8388608.5) ? 1 : 0;
    }
    const auto input = temp["loud.wav"], output = temp[param.output];
    writeFile (input, loud, 48000.0, 32);

    auto arguments = param.options;
    // The warning is expected although -q is given: quiet drops the summary but not the news that
    // samples were lost.
    arguments.addArray ({"-q", "--bypass", "-o", output.getFullPathName(), input.getFullPathName()});
    const auto result = runTool (arguments, temp);

    EXPECT_EQ (result.exitCode, 0) << result.err;
    if (param.warns)
    {
        // The number is compared exactly and covers both channels together. The peak is that of
        // the input before limiting: 20 log10(2) is 6.02, printed as +6.0.
        EXPECT_TRUE (result.err.startsWith ("trivelle-render: " + input.getFullPathName() +
                                            ": warning: " + juce::String (overs) + " samples clipped in " +
                                            output.getFullPathName() + " (peak +6.0 dBFS)"))
            << result.err;
        EXPECT_EQ (juce::StringArray::fromLines (result.err.trim()).size(), 1) << result.err;
    }
    else
    {
        EXPECT_EQ (result.err, "");
    }
    const auto rendered = readFile (output);
    // Looks at channel 0, the one that reaches ±2. Integer outputs stop at 8388607/8388608, the
    // highest positive code, and the float output still has the full 2.
    EXPECT_FLOAT_EQ (rendered.buffer.getMagnitude (0, 0, n), param.peak);
}

INSTANTIATE_TEST_SUITE_P (
    Table, RenderClipping,
    ::testing::Values (
        ClipCase{"pcm24_warns", {"--format", "pcm24"}, "out.wav", true, 8388607.0f / 8388608.0f},
        ClipCase{"pcm24_silenced",
                 {"--format", "pcm24", "--no-clip-warning"},
                 "out.wav",
                 false,
                 8388607.0f / 8388608.0f},
        ClipCase{"flac_warns", {}, "out.flac", true, 8388607.0f / 8388608.0f},
        ClipCase{"float_never_clips", {"--format", "float32"}, "out.wav", false, 2.0f}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

struct InputCase
{
    // Also the name of the test case.
    const char* name;
    /** Prepares the input and returns the arguments; may give standard input. */
    std::function<juce::StringArray (const TempFolder&, RunSettings&)> setUp;
    int exitCode;
    /** What standard error says ("" for nothing). */
    const char* message;
    /** The output expected afterwards ("" for none), and its length in samples. */
    const char* output;
    int outputSamples;
};

void PrintTo (const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderInputs : public ::testing::TestWithParam<InputCase>
{
};

// Inputs that are shorter than they say, that do not know their length, that come from standard input or
// that carry the wrong name: the exit status, the one line on stderr and what was written.
TEST_P (RenderInputs, LengthAndFormatComeFromTheContent)
{
    const auto& param = GetParam();
    TempFolder temp;
    RunSettings settings;
    auto arguments = param.setUp (temp, settings);
    // With -q in front, a render without trouble prints nothing, so an empty expected message can
    // be checked as an empty stderr.
    arguments.insert (0, "-q");
    const auto result = runTool (arguments, temp, settings);

    EXPECT_EQ (result.exitCode, param.exitCode) << result.err;
    if (juce::String (param.message).isEmpty())
    {
        EXPECT_EQ (result.err, "");
    }
    else
    {
        EXPECT_TRUE (result.err.startsWith ("trivelle-render: ")) << result.err;
        EXPECT_TRUE (result.err.contains (param.message)) << result.err;
        EXPECT_EQ (juce::StringArray::fromLines (result.err.trim()).size(), 1) << result.err;
    }
    if (juce::String (param.output).isEmpty())
    {
        // Looks for traces under every name an output could have: the one given with -o, the
        // default one beside the input, and a temporary one. The inputs are named so that none of
        // the three patterns matches them.
        for (const auto& name : temp.listing())
            EXPECT_FALSE (name.contains ("out") || name.contains ("-trivelle") ||
                          name.contains (".trivelle-"))
                << name;
    }
    else
    {
        const auto rendered = readFile (temp[param.output]);
        EXPECT_EQ (rendered.buffer.getNumSamples(), param.outputSamples);
        // The container expected follows from the output's name, while the actual one is found by
        // content. Only WAV and FLAC need telling apart, because the AIFF row expects no output.
        EXPECT_EQ (rendered.formatName,
                   AudioFileWriter::containerFor (temp[param.output]) == AudioContainer::flac ? "FLAC file"
                                                                                              : "WAV file");
    }
}

juce::StringArray renderTo (const TempFolder& temp, const char* output, const juce::File& input)
{
    return {"-o", temp[output].getFullPathName(), input.getFullPathName()};
}

// One second has 48000 samples, and the cut leaves 24000. What is there, what was announced and
// what is missing must fit together in the one message.
constexpr const char* halfMissing =
    "data ends after 0.500 s of the 1.000 s its header announces (0.500 s, 24000 samples missing)";

INSTANTIATE_TEST_SUITE_P (
    Table, RenderInputs,
    ::testing::Values (
        InputCase{"wav_cut_in_its_data",
                  [] (const TempFolder& tmp, RunSettings&)
                  {
                      const auto in = oneSecond (tmp, "in.wav");
                      // A mono 16-bit frame has 2 bytes, so this leaves 24000 whole frames and one
                      // stray byte. The stray half frame must not count as a sample or be played
                      // as one.
                      cutFile (in, audioStart (in) + 24000 * 2 + 1);
                      return renderTo (tmp, "out.wav", in);
                  },
                  1, halfMissing, "", 0},
        InputCase{"wav_cut_allowed",
                  [] (const TempFolder& tmp, RunSettings&)
                  {
                      const auto in = oneSecond (tmp, "in.wav");
                      cutFile (in, audioStart (in) + 24000 * 2 + 1);
                      auto arguments = renderTo (tmp, "out.wav", in);
                      // The same damaged file as in the case before, now with permission: the
                      // complaint becomes a warning, the status is 0, and exactly the 24000 whole
                      // frames come out.
                      arguments.insert (0, "--allow-truncated");
                      return arguments;
                  },
                  0, "in.wav: warning: data ends after 0.500 s", "out.wav", 24000},
        InputCase{"aiff_cut_in_its_data",
                  [] (const TempFolder& tmp, RunSettings&)
                  {
                      const auto in = oneSecond (tmp, "in.aiff");
                      cutFile (in, audioStart (in) + 24000 * 2);
                      return renderTo (tmp, "out.aiff", in);
                  },
                  1, halfMissing, "", 0},
        InputCase{"flac_cut",
                  [] (const TempFolder& tmp, RunSettings&)
                  {
                      const auto in = oneSecond (tmp, "in.flac");
                      // Half of the bytes is not half of the samples in a compressed file. The row
                      // therefore checks only the announced length in the message and not how much
                      // could be decoded.
                      cutFile (in, in.getSize() / 2);
                      return renderTo (tmp, "out.flac", in);
                  },
                  1, "of the 1.000 s its header announces", "", 0},
        InputCase{"wav_streamed_with_unknown_sizes",
                  [] (const TempFolder& tmp, RunSettings&)
                  { return renderTo (tmp, "out.wav", streamedWav (tmp, "in.wav", 0xffffffffu)); },
                  0, "", "out.wav", 48000},
        InputCase{"wav_streamed_with_zero_sizes",
                  [] (const TempFolder& tmp, RunSettings&)
                  {
                      const auto in = oneSecond (tmp, "in.wav");
                      // The first patch zeroes the RIFF size at offset 4, the next one the data
                      // chunk's size, which sits in the 4 bytes just before the audio. Zero sizes
                      // with audio behind them are read as "length unknown, up to the end of the
                      // file", so 48000 samples are expected and no complaint.
                      patch32 (in, 4, 0);
                      patch32 (in, audioStart (in) - 4, 0);
                      return renderTo (tmp, "out.wav", in);
                  },
                  0, "", "out.wav", 48000},
        InputCase{"wav_streamed_by_sox",
                  [] (const TempFolder& tmp, RunSettings&)
                  { return renderTo (tmp, "out.wav", streamedWav (tmp, "in.wav", 0x7ffff000u)); },
                  0, "", "out.wav", 48000},
        InputCase{"wav_streamed_on_standard_input",
                  [] (const TempFolder& tmp, RunSettings& settings)
                  {
                      // The file becomes the child's standard input and the argument is just "-",
                      // so there is no name or extension from which the format could be guessed.
                      settings.input = streamedWav (tmp, "in.wav", 0xffffffffu);
                      return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                  },
                  0, "", "out.wav", 48000},
        InputCase{"cut_wav_on_standard_input",
                  [] (const TempFolder& tmp, RunSettings& settings)
                  {
                      settings.input = oneSecond (tmp, "in.wav");
                      // Without a path the message has to call the input "standard input". The cut
                      // is on a frame boundary here, with no stray byte.
                      cutFile (settings.input, audioStart (settings.input) + 24000 * 2);
                      return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                  },
                  1, "standard input: data ends after 0.500 s", "", 0},
        InputCase{"wav_named_flac",
                  [] (const TempFolder& tmp, RunSettings&)
                  {
                      const auto wav = oneSecond (tmp, "in.wav");
                      // WAV content under a FLAC name. Reading goes by content, so the render
                      // works; the output goes by its name, so song-trivelle.flac must be real
                      // FLAC.
                      wav.moveFileTo (tmp["song.flac"]);
                      return juce::StringArray{tmp["song.flac"].getFullPathName()};
                  },
                  0, "", "song-trivelle.flac", 48000},
        InputCase{"flac_without_extension",
                  [] (const TempFolder& tmp, RunSettings&)
                  {
                      const auto flac = oneSecond (tmp, "in.flac");
                      // Without an extension the default output has none either: the suffix is
                      // simply added, giving song-trivelle.
                      flac.moveFileTo (tmp["song"]);
                      return juce::StringArray{tmp["song"].getFullPathName()};
                  },
                  0, "", "song-trivelle", 48000}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct OutputCase
{
    const char* name;
    /** Prepares the output in the folder and returns what -o gets. */
    std::function<juce::String (const TempFolder&, RunSettings&)> setUp;
    /** Checks it afterwards, given the bytes of the same render into a new regular file. */
    std::function<void (const TempFolder&, const ToolResult&, const juce::MemoryBlock& expected)> check;
    // True where setUp makes a device node, which an ordinary user may not do. Such a case is
    // skipped and not failed.
    bool needsRoot;
};

void PrintTo (const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderOutputs : public ::testing::TestWithParam<OutputCase>
{
};

// Whatever the output is, it ends up holding exactly the render and stays what it was: a link stays a
// link, a FIFO a FIFO, a device a device, a file keeps its permissions; no temporary file is left.
TEST_P (RenderOutputs, EachKindOfOutputGetsTheRenderAndStaysWhatItWas)
{
    const auto& param = GetParam();
    if (param.needsRoot && !isRoot())
        GTEST_SKIP() << "making a device node needs root";
    TempFolder temp;
    const auto input = temp["in.wav"];
    writeFile (input, testSignal (2, 12000, 48000.0), 48000.0, 24);

    // The reference goes into a new regular file through the same executable. Renders are
    // repeatable byte for byte, so it can stand for what every other kind of output must receive.
    const auto reference =
        runTool ({"-q", "-o", temp["reference.wav"].getFullPathName(), input.getFullPathName()}, temp);
    ASSERT_EQ (reference.exitCode, 0) << reference.err;
    const auto expected = contentOf (temp["reference.wav"]);
    // Its bytes are kept in memory, so the file can go before the case lays out its own files in
    // the folder.
    temp["reference.wav"].deleteFile();

    RunSettings settings;
    const auto target = param.setUp (temp, settings);
    // No -q here, because the case for standard output checks where the summary goes.
    const auto result = runTool ({"-o", target, input.getFullPathName()}, temp, settings);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    param.check (temp, result, expected);
    for (const auto& name : temp.listing())
        EXPECT_FALSE (name.contains (".trivelle-")) << name;
}

INSTANTIATE_TEST_SUITE_P (
    Table, RenderOutputs,
    ::testing::Values (
        OutputCase{"symbolic_link",
                   [] (const TempFolder& tmp, RunSettings&)
                   {
                       tmp["real.wav"].replaceWithText ("old");
                       // juce creates the link from the side of its target: the file is the one
                       // pointed at and the argument is the new link. Replacing the link by a
                       // regular file would satisfy a check of the content alone, so both the link
                       // and its target are looked at.
                       tmp["real.wav"].createSymbolicLink (tmp["link.wav"], true);
                       return tmp["link.wav"].getFullPathName();
                   },
                   [] (const TempFolder& tmp, const ToolResult&, const juce::MemoryBlock& expected)
                   {
                       EXPECT_TRUE (isSymbolicLink (tmp["link.wav"]));
                       EXPECT_TRUE (contentOf (tmp["real.wav"]) == expected);
                   },
                   false},
        OutputCase{"dangling_symbolic_link",
                   [] (const TempFolder& tmp, RunSettings&)
                   {
                       // The target does not exist yet. Writing through the link has to create
                       // real.wav, not put a file in the link's place.
                       tmp["real.wav"].createSymbolicLink (tmp["link.wav"], true);
                       return tmp["link.wav"].getFullPathName();
                   },
                   [] (const TempFolder& tmp, const ToolResult&, const juce::MemoryBlock& expected)
                   {
                       EXPECT_TRUE (isSymbolicLink (tmp["link.wav"]));
                       EXPECT_TRUE (contentOf (tmp["real.wav"]) == expected);
                   },
                   false},
        OutputCase{"existing_file_keeps_its_mode",
                   [] (const TempFolder& tmp, RunSettings&)
                   {
                       tmp["out.wav"].replaceWithText ("old");
                       ::chmod (tmp["out.wav"].getFullPathName().toRawUTF8(), 0640);
                       return tmp["out.wav"].getFullPathName();
                   },
                   [] (const TempFolder& tmp, const ToolResult&, const juce::MemoryBlock& expected)
                   {
                       // The mask removes the file type and leaves the permission bits. 0640 is
                       // not what a new file gets under the usual umask of 022, so a replacement
                       // that forgets to copy the mode shows up.
                       EXPECT_EQ (modeOf (tmp["out.wav"]) & 07777, 0640u);
                       EXPECT_TRUE (contentOf (tmp["out.wav"]) == expected);
                   },
                   false},
        OutputCase{"new_file_follows_the_umask",
                   [] (const TempFolder& tmp, RunSettings&) { return tmp["out.wav"].getFullPathName(); },
                   [] (const TempFolder& tmp, const ToolResult&, const juce::MemoryBlock& expected)
                   {
                       // The umask can be read only by setting it, so it is set to some value and
                       // put back at once. The child inherited the same one: with 022 a new file
                       // gets 0666 & ~022 = 0644.
                       const mode_t mask = ::umask (022);
                       ::umask (mask);
                       EXPECT_EQ (modeOf (tmp["out.wav"]) & 07777, 0666u & ~mask);
                       EXPECT_TRUE (contentOf (tmp["out.wav"]) == expected);
                   },
                   false},
        OutputCase{"standard_output",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       // Standard output goes to a file instead of being captured as text, since
                       // the audio bytes must arrive unchanged.
                       settings.output = tmp["captured.wav"];
                       return juce::String ("-");
                   },
                   [] (const TempFolder& tmp, const ToolResult& result, const juce::MemoryBlock& expected)
                   {
                       EXPECT_TRUE (contentOf (tmp["captured.wav"]) == expected);
                       // The summary moves to standard error, out of the audio's way.
                       EXPECT_TRUE (result.err.contains ("-> standard output")) << result.err;
                   },
                   false},
        OutputCase{"device_node",
                   [] (const TempFolder& tmp, RunSettings&)
                   {
                       // The null device's numbers, made here: /dev itself is never touched.
                       ::mknod (tmp["null.wav"].getFullPathName().toRawUTF8(), S_IFCHR | 0666,
                                makedev (1, 3));
                       return tmp["null.wav"].getFullPathName();
                   },
                   [] (const TempFolder& tmp, const ToolResult&, const juce::MemoryBlock&)
                   {
                       struct stat node
                       {
                       };
                       ASSERT_EQ (::stat (tmp["null.wav"].getFullPathName().toRawUTF8(), &node), 0);
                       EXPECT_TRUE (S_ISCHR (node.st_mode));
                       // The null device keeps nothing, so there is no content to compare. What
                       // counts is that the node is still a character device with the same
                       // numbers: renaming a finished file over it would have put a regular file
                       // there.
                       EXPECT_EQ (node.st_rdev, makedev (1, 3));
                   },
                   true}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// The FIFO's reader receives exactly the file a regular output gets, written in place.
TEST (RenderOutputsFifo, AFifoIsWrittenInPlace)
{
    TempFolder temp;
    const auto input = temp["in.wav"];
    writeFile (input, testSignal (2, 12000, 48000.0), 48000.0, 24);
    ASSERT_EQ (runTool ({"-q", "-o", temp["reference.wav"].getFullPathName(), input.getFullPathName()}, temp)
                   .exitCode,
               0);
    const auto fifo = temp["pipe.wav"];
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    juce::MemoryBlock received;
    // The reader needs a thread of its own, started before the tool: opening a FIFO for reading
    // waits for a writer and the other way round, so a single thread would wait for ever. The loop
    // ends when read() returns 0, after the last writer has closed.
    std::thread reader (
        [&]
        {
            const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY);
            char buffer[65536];
            for (ssize_t got; fd >= 0 && (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
                received.append (buffer, (size_t)got);
            if (fd >= 0)
                ::close (fd);
        });
    const auto result = runTool ({"-q", "-o", fifo.getFullPathName(), input.getFullPathName()}, temp);
    // Should the tool have failed before opening the FIFO, let the reader go.
    if (const int unblock = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); unblock >= 0)
        ::close (unblock);
    // The thread fills received, so it has to be joined before the buffer is compared. A joinable
    // std::thread that is destroyed also ends the program.
    reader.join();

    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (S_ISFIFO (modeOf (fifo)));
    EXPECT_TRUE (received == contentOf (temp["reference.wav"]));
    // Exactly the three known names: the FIFO is still there, and no temporary file was made
    // beside it.
    EXPECT_EQ (temp.listing(), (juce::StringArray{"in.wav", "pipe.wav", "reference.wav"}));
}

//==============================================================================
struct DiskFullCase
{
    const char* name;
    const char* extension;
    /** Fails near the end of the file rather than at its start. */
    bool atEnd;
    /** A real full file system (a small tmpfs, root only) rather than a file-size limit. */
    bool tmpfs;
    // Whether the output exists beforehand. It changes both the expected message and what has to
    // be left afterwards.
    bool hasOldFile;
};

void PrintTo (const DiskFullCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderDiskFull : public ::testing::TestWithParam<DiskFullCase>
{
};

/** Leaves about `bytes` free in the file system of folder (rounded to its blocks). */
void fillUntilFree (const juce::File& folder, juce::int64 bytes)
{
    struct statvfs info
    {
    };
    ASSERT_EQ (::statvfs (folder.getFullPathName().toRawUTF8(), &info), 0);
    // The free space for ordinary users minus what should stay free. With 4 MiB free and nothing
    // to be left, that is 4194304 bytes or 1024 writes of 4096.
    juce::int64 toFill = (juce::int64)info.f_bavail * (juce::int64)info.f_frsize - bytes;
    const int fd =
        ::open (folder.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE (fd, 0);
    std::vector<char> zeros (4096);
    // The last piece may be shorter than a block. The loop also stops when a write fails, since a
    // file system that is full earlier than calculated is what was wanted anyway.
    while (toFill > 0 && ::write (fd, zeros.data(), (size_t)std::min<juce::int64> (toFill, 4096)) > 0)
        toFill -= 4096;
    ::close (fd);
}

// A disk that fills up at the start or near the end of the render: exit 1, one line naming the output and
// the system's cause, the old file exactly as it was, no temporary file. The file-size limit gives EFBIG
// (the program ignores SIGXFSZ so that write() reports it); a full tmpfs gives ENOSPC.
TEST_P (RenderDiskFull, KeepsTheOldFileAndSaysWhy)
{
    const auto& param = GetParam();
    if (param.tmpfs && !isRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root; the file-size-limit cases cover the same paths";
    TempFolder temp;
    const auto input = temp["in.wav"];
    writeFile (input, testSignal (2, 48000, 48000.0), 48000.0, 16);
    const auto extension = juce::String (".") + param.extension;

    // Rendered once without any limit, to learn how long the complete file is. The limits for the
    // cases that fail near the end are derived from it, so they stay right for each container.
    const auto reference = temp["reference" + extension];
    ASSERT_EQ (runTool ({"-q", "-o", reference.getFullPathName(), input.getFullPathName()}, temp).exitCode,
               0);
    const auto fullSize = reference.getSize();

    const auto disk = temp["disk"];
    disk.createDirectory();
    if (param.tmpfs)
    {
        // Four MiB are plenty for the render, so it is the filler that makes the space run out and
        // not the size of the file system. A refused mount is a matter of the environment and
        // leads to a skip.
        if (::mount ("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror (errno);
        // The mount point is recorded in the folder object, because a directory with a file system
        // mounted on it cannot be deleted before it is unmounted.
        temp.mounted = disk.getFullPathName();
    }
    const auto output = disk.getChildFile ("take" + extension);
    if (param.hasOldFile)
        output.replaceWithText ("the good take");
    RunSettings settings;
    // On the tmpfs the space near the end is the file size rounded down to a block, less two
    // blocks: 192044 bytes give 188416 - 8192 = 180224. The size limit can be exact, one byte
    // short of the whole file. The old file is written before the filler, or there would be no
    // room for it.
    if (param.tmpfs)
        fillUntilFree (disk, param.atEnd ? (fullSize & ~juce::int64 (4095)) - 8192 : 0);
    else
        // (The limit also applies to the captured stderr, so it leaves room for the message.)
        settings.fileSizeLimit = param.atEnd ? fullSize - 1 : 4096;
    // Taken after the old file and the filler are in place, so both belong to what must be
    // unchanged.
    const auto before = temp.listing();

    const auto result =
        runTool ({"-q", "-o", output.getFullPathName(), input.getFullPathName()}, temp, settings);

    EXPECT_EQ (result.exitCode, 1);
    // The whole of stderr is compared: one line with the input, the output, the system's own words
    // for the error and, only where there is an old file, the assurance that it was kept.
    EXPECT_EQ (result.err, "trivelle-render: " + input.getFullPathName() + ": cannot write " +
                               output.getFullPathName() + ": " +
                               (param.tmpfs ? "No space left on device" : "File too large") +
                               (param.hasOldFile ? " (the existing file is kept)" : "") + "\n");
    if (param.hasOldFile)
    {
        EXPECT_EQ (output.loadFileAsString(), "the good take");
    }
    EXPECT_EQ (temp.listing(), before);
}

INSTANTIATE_TEST_SUITE_P (Table, RenderDiskFull,
                          ::testing::Values (DiskFullCase{"wav_limit_start", "wav", false, false, true},
                                             DiskFullCase{"wav_limit_end", "wav", true, false, true},
                                             DiskFullCase{"aiff_limit_start", "aiff", false, false, true},
                                             DiskFullCase{"aiff_limit_end", "aiff", true, false, true},
                                             DiskFullCase{"flac_limit_start", "flac", false, false, true},
                                             DiskFullCase{"flac_limit_end", "flac", true, false, true},
                                             DiskFullCase{"new_wav_limit_end", "wav", true, false, false},
                                             DiskFullCase{"wav_tmpfs_start", "wav", false, true, true},
                                             DiskFullCase{"wav_tmpfs_end", "wav", true, true, true},
                                             DiskFullCase{"aiff_tmpfs_end", "aiff", true, true, true},
                                             DiskFullCase{"flac_tmpfs_end", "flac", true, true, true}),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct SignalCase
{
    // Also the name of the test case.
    const char* name;
    int signal;
};

void PrintTo (const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderSignals : public ::testing::TestWithParam<SignalCase>
{
};

// Interrupted mid-render: the temporary file goes, the old output stays, and the process ends by the
// signal itself, so the shell reports 128 + its number and a loop around it stops. SIGKILL cannot be
// handled at all: only a file without a name (O_TMPFILE) leaves nothing behind then.
TEST_P (RenderSignals, InterruptedRendersLeaveNothingBehind)
{
    const auto& param = GetParam();
    TempFolder temp;
    // Other signals can be caught and the temporary file removed, but this one ends the process at
    // once. The test is therefore run only where a file can exist without a name and disappears
    // with the process.
    if (param.signal == SIGKILL)
    {
        // The flag is tried on the very folder the render will use, as it is the file system there
        // that has to support it.
        const int probe = ::open (temp.path().c_str(), O_TMPFILE | O_RDWR, 0600);
        if (probe < 0)
            GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE): " << std::strerror (errno);
        ::close (probe);
    }
    const auto input = temp["long.wav"], output = temp["old.wav"];
    // Thirty seconds are 1440000 frames. In blocks of 16 that makes 90000 calls of the processor,
    // which leaves a wide window for the signal.
    writeFile (input, testSignal (2, 48000 * 30, 48000.0), 48000.0, 16);
    output.replaceWithText ("the good take");

    // The logs lie beside the folder and not in it, so they do not appear in the listing that is
    // compared at the end.
    const auto outFile = temp.folder.getSiblingFile (temp.folder.getFileName() + ".out");
    const auto errFile = temp.folder.getSiblingFile (temp.folder.getFileName() + ".err");
    RunSettings settings;
    // The child gets a session of its own, apart from the one the test runs in.
    settings.ownSession = true;
    // Small blocks make the render slow enough to be caught in the middle even by a much faster processor.
    const pid_t pid =
        startTool ({"-q", "--block", "16", "-o", output.getFullPathName(), input.getFullPathName()}, outFile,
                   errFile, settings);

    // Wait until the render is under way: it has its temporary file open.
    bool started = false;
    // At least 30 seconds of waiting in steps of a millisecond, then the test gives up instead of
    // hanging. The signal is sent as soon as the render is seen writing, not after a fixed delay,
    // which would be too early or too late on another machine.
    for (int i = 0; i < 30000 && !started; ++i)
    {
        started = isWritingInto (pid, temp.folder);
        if (!started)
        {
            int status = 0;
            // With WNOHANG waitpid() returns 0 while the child runs and its pid once it has ended.
            // Without this check a render that failed at once would be waited for until the limit.
            ASSERT_EQ (::waitpid (pid, &status, WNOHANG), 0)
                << "the render ended before it could be interrupted";
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
    ASSERT_TRUE (started);
    ::kill (pid, param.signal);
    const auto result = finishTool (pid, outFile, errFile);

    // The process must have died of the signal. Catching it and leaving with an ordinary exit code
    // would look like a normal failure to a shell loop, which would then start the next file.
    EXPECT_EQ (result.signal, param.signal) << "exit code " << result.exitCode << ", stderr: " << result.err;
    EXPECT_EQ (output.loadFileAsString(), "the good take");
    EXPECT_EQ (temp.listing(), (juce::StringArray{"long.wav", "old.wav"}));
}

INSTANTIATE_TEST_SUITE_P (Table, RenderSignals,
                          ::testing::Values (SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM},
                                             SignalCase{"SIGHUP", SIGHUP}, SignalCase{"SIGQUIT", SIGQUIT},
                                             SignalCase{"SIGUSR1", SIGUSR1}, SignalCase{"SIGPIPE", SIGPIPE},
                                             SignalCase{"SIGKILL", SIGKILL}),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// Past 4 GiB a WAV becomes RF64, with the true sizes in its ds64 chunk; at the limit it stays RIFF.
TEST (RenderLimits, WavBeyondFourGigabytesIsWrittenAsRf64)
{
    // The RIFF size counts 36 header bytes plus 6 per frame and must fit in 32 bits. That gives
    // 715827876 frames and a size of 4294967292; one frame more gives 4294967298, which no longer
    // fits.
    const juce::int64 largestRiff = (0xffffffffLL - 36) / 6; // stereo 24-bit frames
    for (const auto frames : {largestRiff, largestRiff + 1})
    {
        // begin() alone writes the header from the announced length, so both sides of the limit
        // are tested in memory without gigabytes of audio.
        juce::MemoryOutputStream header;
        WavEncoder encoder ({AudioContainer::wav, 48000.0, 2, 24, false, frames}, {}, header);
        ASSERT_EQ (encoder.begin(), "");
        const auto* bytes = static_cast<const char*> (header.getData());
        const bool rf64 = frames > largestRiff;
        EXPECT_EQ (juce::String (bytes, 4), rf64 ? "RF64" : "RIFF");
        if (rf64)
        {
            EXPECT_EQ (juce::String (bytes + 12, 4), "ds64");
            juce::int64 dataSize = 0;
            // In RF64 the ds64 chunk starts at 12, its id and size take 8 bytes and the 64-bit
            // RIFF size another 8, so the 64-bit data size is at 28.
            std::memcpy (&dataSize, bytes + 28, 8);
            EXPECT_EQ (dataSize, frames * 6);
        }
        else
        {
            std::uint32_t riffSize = 0;
            std::memcpy (&riffSize, bytes + 4, 4);
            EXPECT_EQ (riffSize, 36 + frames * 6);
        }
    }

    // A small file forced into the RF64 form reads back whole, through the framework and our reader.
    TempFolder temp;
    const auto file = temp["small.wav"];
    const auto pattern = testPattern (24, false, 1000);
    {
        juce::FileOutputStream stream (file);
        // The last argument is the size from which RF64 is used. With 0 even these 6000 bytes of
        // audio take that form, so the reading side can be tested with a small file. The braces
        // close the stream before the file is read.
        WavEncoder encoder ({AudioContainer::wav, 48000.0, 2, 24, false, 1000}, {}, stream, 0);
        ASSERT_EQ (encoder.begin(), "");
        const std::int32_t* channels[] = {pattern[0].data(), pattern[1].data()};
        ASSERT_EQ (encoder.writeInts (channels, 1000), "");
        ASSERT_EQ (encoder.end(), "");
        EXPECT_TRUE (encoder.isRf64());
    }
    const auto loaded = readFile (file);
    ASSERT_EQ (loaded.ints.size(), 2u);
    ASSERT_EQ (loaded.ints[0].size(), 1000u);
    // The second channel is checked: it is right only if the audio starts where the longer header
    // says and the channels are interleaved in order.
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ (loaded.ints[1][i], leftJustified (pattern[1][i], 24, false));
    juce::String error;
    const auto input = InputFile::open (file, false, error);
    ASSERT_NE (input, nullptr) << error;
    EXPECT_EQ (input->numFrames, 1000);
}

// AIFF cannot hold 2 GiB: refused before anything is written (a sparse input announces 2.2 GB).
TEST (RenderLimits, AiffBeyondTwoGigabytesIsRefusedUpFront)
{
    TempFolder temp;
    const auto input = temp["huge.wav"];
    // Four bytes per frame make 2200000000 bytes, or 2.05 GiB, the figure in the expected message.
    // That is over the limit of AIFF but below that of RIFF, so the input itself is an ordinary
    // WAV.
    const juce::int64 frames = 550'000'000; // stereo 16-bit: 2.2 GB
    {
        juce::FileOutputStream stream (input);
        WavEncoder encoder ({AudioContainer::wav, 48000.0, 2, 16, false, frames}, {}, stream);
        ASSERT_EQ (encoder.begin(), "");
    }
    // Lengthens the file from its 44 header bytes to the full announced size. The gap reads as
    // zeros and takes up hardly any disk space on file systems with sparse files, and the input
    // does not count as truncated.
    cutFile (input, 44 + frames * 4);

    const auto output = temp["out.aiff"];
    const auto result = runTool ({"-o", output.getFullPathName(), input.getFullPathName()}, temp);
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.err.contains ("huge.wav: cannot write " + output.getFullPathName() +
                                      ": AIFF holds at most 2 GiB and this render needs 2.05 GiB"))
        << result.err;
    EXPECT_EQ (temp.listing(), juce::StringArray{"huge.wav"});
}

//==============================================================================
struct MetadataCase
{
    const char* name;
    const char* extension;
    /** Written by the framework's writer. */
    std::vector<std::pair<const char*, const char*>> values;
    /** Added raw by the test. */
    std::vector<NewChunk> extra = {};
};

/** A file's metadata chunks: everything but the chunks that describe or hold the audio itself. */
std::vector<Chunk> metadataChunksOf (const juce::File& file)
{
    // Leaves out by name what depends on the audio or its encoding, such as sizes and frame
    // counts, and so may differ between input and output. Everything else is kept in file order,
    // unknown ids included, so a chunk made up by the renderer would be noticed too.
    std::vector<Chunk> metadata;
    for (const auto& chunk : chunksOf (file))
        if (chunk.first != "fmt " && chunk.first != "data" && chunk.first != "fact" &&
            chunk.first != "JUNK" && chunk.first != "COMM" && chunk.first != "SSND" && chunk.first != "FVER")
            metadata.push_back (chunk);
    return metadata;
}

void PrintTo (const MetadataCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderMetadata : public ::testing::TestWithParam<MetadataCase>
{
};

// A processed render in the input's container carries every metadata chunk of the input byte for byte,
// in order, and adds none (the framework's writer, used before, dropped INFO fields, iXML and AIFF text
// and made up a smpl chunk from an inst chunk). The framework's reader sees the same values in both.
// FLAC keeps its Vorbis comments (read back with libFLAC).
TEST_P (RenderMetadata, IsKeptInTheSameContainer)
{
    const auto& param = GetParam();
    TempFolder temp;
    const auto input = temp[juce::String ("in.") + param.extension];
    const auto output = temp[juce::String ("out.") + param.extension];
    const bool flac = juce::String (param.extension) == "flac";

    juce::StringPairArray values;
    for (const auto& [key, value] : param.values)
        values.set (key, value);
    // FLAC takes its own path, as its comments are not chunks. They are written through the
    // encoder under test and then read with libFLAC before the render, so a comment missing later
    // was lost by the render and not by the preparation.
    if (flac)
    {
        AudioMetadata metadata;
        for (const auto& [key, value] : param.values)
            metadata.comments.push_back ((juce::String (key) + "=" + value).toStdString());
        writeExact (input, AudioContainer::flac, 16, false, 48000.0, testPattern (16, false, 4800), metadata);
        ASSERT_EQ (flacComments (input), metadata.comments);
    }
    else
    {
        writeFile (input, testSignal (2, 4800, 48000.0), 48000.0, 24, values);
        // Chunks the framework's writer would not write are spliced into the finished file. Some
        // rows have only these and some none.
        insertChunks (input, param.extra);
    }

    const auto report = AudioFileRenderer (optionsFrom ({"--mix", "60"})).render (input, output);
    ASSERT_TRUE (report.ok()) << report.error;
    // A warning would mean that something was dropped or changed, and in these rows nothing may
    // be.
    EXPECT_TRUE (report.warnings.isEmpty()) << report.warnings.joinIntoString ("\n");

    if (flac)
    {
        const auto comments = flacComments (output);
        for (const auto& [key, value] : param.values)
            EXPECT_NE (std::find (comments.begin(), comments.end(),
                                  (juce::String (key) + "=" + value).toStdString()),
                       comments.end())
                << key;
        return;
    }
    // The expectation is read from the input file and not from the table, so it includes chunks
    // the framework added by itself. The size check after it makes sure the inserted ones were
    // really found, since two empty lists would also be equal.
    const auto expected = metadataChunksOf (input);
    EXPECT_GE (expected.size(), param.extra.size());
    const auto kept = metadataChunksOf (output);
    // Equal counts are required before the loop indexes both lists side by side, and they also
    // rule out an added chunk.
    ASSERT_EQ (kept.size(), expected.size());
    for (size_t i = 0; i < kept.size(); ++i)
    {
        EXPECT_EQ (kept[i].first, expected[i].first);
        EXPECT_TRUE (kept[i].second == expected[i].second) << kept[i].first << " differs";
    }
    const auto rendered = readFile (output);
    const auto source = readFile (input);
    for (const auto& [key, value] : param.values)
        EXPECT_EQ (rendered.metadata[key], juce::String (value)) << key;
    for (const auto& key : source.metadata.getAllKeys())
        EXPECT_EQ (rendered.metadata[key], source.metadata[key]) << key;
}

// A bext chunk of version 2 states the loudness of the input; after a render that is no longer true, so
// its five loudness fields are marked "not computed" (0x7FFF) and every other byte is kept.
TEST (RenderMetadataLoudness, BextLoudnessOfTheInputIsMarkedNotComputed)
{
    struct Case
    {
        int version;
        std::int16_t loudness;
        bool marked;
    };
    // Version 1 has no loudness fields, so its bytes there must be left alone. A version 2 chunk
    // already holding 0x7FFF needs no change and must give no note. Version 3 shows that later
    // versions are treated like 2.
    for (const auto c :
         {Case{1, 0, false}, Case{2, -2340, true}, Case{2, 0x7fff, false}, Case{3, -1410, true}})
    {
        SCOPED_TRACE (c.version);
        SCOPED_TRACE (c.loudness);
        TempFolder temp;
        const auto input = temp["in.wav"];
        const auto output = temp["out.wav"];
        // The fixed part of a bext chunk is 602 bytes long, with the version at 346 and, after 64
        // bytes of UMID, five 16-bit loudness fields from 412. Filling it with zeros leaves the
        // other fields empty.
        std::string bext (602, '\0');
        bext.replace (0, 8, "desk mix");
        bext[346] = static_cast<char> (c.version);
        for (int field = 0; field < 5; ++field)
        {
            // Each field is stored low byte first, in hundredths. -2340, which stands for -23.40,
            // is 0xF6DC and is written as DC F6.
            bext[static_cast<size_t> (412 + 2 * field)] = static_cast<char> (c.loudness & 0xff);
            bext[static_cast<size_t> (413 + 2 * field)] = static_cast<char> ((c.loudness >> 8) & 0xff);
        }
        // Text of free length follows the fixed part. It is there to show that the bytes behind
        // the changed fields are carried over as well.
        bext += "A=PCM,F=48000,W=24,M=stereo\r\n";
        writeFile (input, testSignal (2, 4800, 48000.0), 48000.0, 24, {});
        insertChunks (input, {{"bext", bext}});

        const auto report = AudioFileRenderer (optionsFrom ({"--mix", "60"})).render (input, output);
        ASSERT_TRUE (report.ok()) << report.error;
        EXPECT_EQ (report.warnings.joinIntoString ("\n").contains ("marked as not computed"), c.marked)
            << report.warnings.joinIntoString ("\n");

        auto expected = bext;
        // The expected chunk is the input's with only these ten bytes replaced: FF 7F is 0x7FFF
        // with the low byte first. In the row that already held the value this changes nothing.
        if (c.version >= 2)
            for (int field = 0; field < 5; ++field)
            {
                expected[static_cast<size_t> (412 + 2 * field)] = '\xff';
                expected[static_cast<size_t> (413 + 2 * field)] = '\x7f';
            }
        bool found = false;
        for (const auto& [id, body] : chunksOf (output))
            if (id == "bext")
            {
                found = true;
                EXPECT_TRUE (body == expected);
            }
        // Without this a render that drops the chunk would pass, as the comparison inside the loop
        // would not run.
        EXPECT_TRUE (found);
    }
}

/** An ID3v2 frame of the given version: its id, its size, its flags (none before 2.3), then its body. */
std::string id3Frame (int version, const std::string& id, const std::string& body)
{
    // The size covers the body alone. Version 2.2 has 3 size bytes and no flags, 2.3 a plain
    // 32-bit number, and 2.4 four bytes with 7 bits each. A body of 200 bytes is 00 00 00 C8 in
    // 2.3 but 00 00 01 48 in 2.4, so mixing them up misplaces every frame after a long one.
    const auto n = (std::uint32_t)body.size();
    if (version == 2)
        return id + std::string{(char)(n >> 16), (char)(n >> 8), (char)n} + body;
    const auto size = version == 3 ? std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n}
                                   : std::string{(char)((n >> 21) & 0x7f), (char)((n >> 14) & 0x7f),
                                                 (char)((n >> 7) & 0x7f), (char)(n & 0x7f)};
    return id + size + std::string (2, '\0') + body;
}

/** An ID3v2 tag: its frames, then that much padding, then a footer when asked (2.4 only). */
std::string id3Tag (int version, int flags, const std::string& frames, size_t padding, bool footer = false)
{
    // The tag's size counts frames and padding but neither the 10 bytes of the header nor the
    // footer. It is stored with 7 bits per byte in every version, unlike the frame sizes above.
    const auto n = (std::uint32_t) (frames.size() + padding);
    const std::string size{(char)((n >> 21) & 0x7f), (char)((n >> 14) & 0x7f), (char)((n >> 7) & 0x7f),
                           (char)(n & 0x7f)};
    // Version, revision, flags and size are the same in header and footer; only the three letters
    // in front differ, "ID3" at the start and "3DI" at the end.
    const auto head = std::string{(char)version, 0, (char)flags} + size;
    return "ID3" + head + frames + std::string (padding, '\0') + (footer ? "3DI" + head : std::string());
}

// An id3 chunk's ReplayGain and R128 tags (user text frames named REPLAYGAIN_* or R128_*) describe the
// input's loudness: after a render they are dropped, each with a note, and every other frame is kept byte
// for byte; the tag keeps its size, the frames' bytes becoming padding, except one with a footer (which
// may have no padding). In every version's frame form and text encoding, WAV and AIFF alike.
TEST (RenderMetadataLoudness, Id3LoudnessTagsAreDropped)
{
    // The id of a user text frame has three letters in 2.2 and four from 2.3 on. The body is an
    // encoding byte, the description, a terminator and the value, and the description is what
    // names the tag.
    const auto text = [] (int version, const std::string& body)
    { return id3Frame (version, version == 2 ? "TXX" : "TXXX", body); };
    // Little-endian UTF-16 for plain ASCII text: each character is followed by a zero byte. The
    // caller puts the byte order mark in front.
    const auto utf16 = [] (const std::string& ascii)
    {
        std::string units;
        for (const auto c : ascii)
            units += std::string{c, '\0'};
        return units;
    };
    // The length is passed explicitly because the text starts with a zero, the code for Latin-1;
    // built from the bare literal, the string would be empty.
    const auto title = id3Frame (3, "TIT2", std::string ("\0Take 3", 7));
    const auto mood = text (3, std::string ("\0MOOD\0calm", 10));
    const auto gain = text (3, std::string ("\0REPLAYGAIN_TRACK_GAIN\0-3.20 dB", 30));
    // 0xFF 0xE0 looks like the start of an MPEG frame: an unsynchronised tag has a 0 put in between.
    const auto opaque = id3Frame (3, "PRIV", std::string ("me\0\xff\xe0", 5));
    auto unsynchronised = opaque;
    // The zero goes between the last two bytes, FF and E0. The frame's size field still says 5,
    // because in 2.3 it states the length before such bytes are put in.
    unsynchronised.insert (opaque.size() - 1, 1, '\0');
    const auto title4 = id3Frame (4, "TIT2", std::string ("\3Take 3", 7));
    const auto r128 = text (4, std::string ("\3R128_TRACK_GAIN\0-512", 21));
    const auto title2 = id3Frame (2, "TT2", std::string ("\0Take 3", 7));
    // The digit 0 of the value is written as \x30, since directly after \0 it would be read as
    // part of the same octal escape.
    const auto peak = text (2, std::string ("\0REPLAYGAIN_TRACK_PEAK\0\x30.98", 27));
    // The description is in lower case and in UTF-16 with its mark FF FE, so a search for the
    // upper-case bytes would miss it. Its terminator is two zero bytes, one whole unit.
    const auto albumGain = text (3, "\x01\xff\xfe" + utf16 ("replaygain_album_gain") + std::string (2, '\0') +
                                        utf16 ("-1.00 dB"));
    // The tag that goes in, the tag that must come out, and the names in the notes in the order of
    // their frames.
    struct Case
    {
        const char* name;
        std::string tag, expected;
        std::vector<const char*> dropped;
    };
    // Where frames are dropped their bytes are added to the padding, so 32 becomes 32 plus the two
    // frames. In the unsynchronised row the extra 1 is the inserted zero that is taken out again.
    // The tag with a footer gets shorter instead. The last row must come back unchanged and
    // without a note.
    const Case cases[] = {
        {"2.3, Latin-1 and UTF-16",
         id3Tag (3, 0, title + gain + mood + albumGain, 32),
         id3Tag (3, 0, title + mood, 32 + gain.size() + albumGain.size()),
         {"REPLAYGAIN_TRACK_GAIN", "replaygain_album_gain"}},
        {"2.4 with a footer, UTF-8",
         id3Tag (4, 0x10, r128 + title4, 0, true),
         id3Tag (4, 0x10, title4, 0, true),
         {"R128_TRACK_GAIN"}},
        {"2.2",
         id3Tag (2, 0, peak + title2, 10),
         id3Tag (2, 0, title2, 10 + peak.size()),
         {"REPLAYGAIN_TRACK_PEAK"}},
        {"2.3 unsynchronised, written back without",
         id3Tag (3, 0x80, gain + unsynchronised, 0),
         id3Tag (3, 0, opaque, gain.size() + 1),
         {"REPLAYGAIN_TRACK_GAIN"}},
        {"no loudness", id3Tag (3, 0, title + mood, 16), id3Tag (3, 0, title + mood, 16), {}},
    };
    for (const auto& c : cases)
        for (const char* extension : {"wav", "aiff"})
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + extension);
            // The chunk's id is spelled in lower case in WAV and in upper case in AIFF. The tag
            // inside is the same.
            const std::string id = juce::String (extension) == "wav" ? "id3 " : "ID3 ";
            TempFolder temp;
            const auto input = temp[juce::String ("in.") + extension];
            const auto output = temp[juce::String ("out.") + extension];
            writeFile (input, testSignal (2, 4800, 48000.0), 48000.0, 24, {});
            insertChunks (input, {{id, c.tag}});

            const auto report = AudioFileRenderer (optionsFrom ({"--mix", "60"})).render (input, output);
            ASSERT_TRUE (report.ok()) << report.error;
            juce::StringArray notes;
            for (const auto* name : c.dropped)
                notes.add (juce::String ("dropped the id3 tag ") + name +
                           ": the render changes the loudness it describes");
            // The lists must be equal, so a missing note, one too many or a different order fails.
            EXPECT_EQ (report.warnings, notes);
            std::vector<std::string> tags;
            for (const auto& [chunkId, body] : chunksOf (output))
                if (chunkId == id)
                    tags.push_back (body);
            // The tags are collected in a list so that this also demands exactly one such chunk: a
            // second copy left beside the edited one would fail.
            EXPECT_EQ (tags, std::vector<std::string>{c.expected});
        }
}

// The inst body of 7 bytes is odd, so it needs a pad byte that is not part of its size. The INFO
// list sits behind the audio, where a reader that stops at the data chunk would miss it. Its text
// is a separate literal because a hexadecimal escape would otherwise take the following letter A
// as another digit.
INSTANTIATE_TEST_SUITE_P (
    Table, RenderMetadata,
    ::testing::Values (MetadataCase{"wav_info_and_bext",
                                    "wav",
                                    {{juce::WavAudioFormat::riffInfoArtist, "Ana Ruiz"},
                                     {juce::WavAudioFormat::riffInfoTitle, "Take 3"},
                                     {juce::WavAudioFormat::riffInfoComment, "room mics only"},
                                     {juce::WavAudioFormat::bwavDescription, "desk mix"},
                                     {juce::WavAudioFormat::bwavTimeReference, "4800"}}},
                       MetadataCase{"wav_ixml_inst_and_info_after_the_audio",
                                    "wav",
                                    {},
                                    {{"iXML", "<BWFXML><PROJECT>Session 4</PROJECT></BWFXML>"},
                                     {"inst", std::string ("\x3c\x00\x00\x00\x7f\x00\x7f", 7)},
                                     {"LIST",
                                      std::string ("INFOIART\x09\x00\x00\x00"
                                                   "Ana Ruiz\x00\x00",
                                                   22),
                                      -1, true}}},
                       MetadataCase{"aiff_comment_and_marker",
                                    "aiff",
                                    {{"NumCueNotes", "1"},
                                     {"CueNote0Identifier", "1"},
                                     {"CueNote0Text", "mixed by Ana"},
                                     {"NumCuePoints", "1"},
                                     {"NumCueLabels", "1"},
                                     {"Cue0Identifier", "1"},
                                     {"Cue0Offset", "1000"},
                                     {"CueLabel0Identifier", "1"},
                                     {"CueLabel0Text", "verse"}}},
                       MetadataCase{"aiff_text_chunks",
                                    "aiff",
                                    {},
                                    {{"NAME", "Take 3"},
                                     {"AUTH", "Ana Ruiz"},
                                     {"(c) ", "2024 Ana Ruiz"},
                                     {"ANNO", "room mics only"}}},
                       MetadataCase{
                           "flac_vorbis_comments", "flac", {{"ARTIST", "Ana Ruiz"}, {"TITLE", "Take 3"}}}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// A value off the parameter's step is used as the processor snaps it, and the note says so (not with -q).
TEST (RenderParameters, SnappedValuesAreAnnounced)
{
    TempFolder temp;
    const auto input = temp["in.wav"];
    writeFile (input, testSignal (1, 4800, 48000.0), 48000.0, 16);
    // 45.5 lies between two steps of 1 and is used as 46, and 12.34 becomes 12.3 in steps of 0.1.
    // A value already on a step gets no note, even though 12.3 has no exact binary form: a
    // comparison without tolerance could report a change there.
    const std::pair<juce::StringArray, const char*> cases[] = {
        {{"--mix", "45.5"},
         "trivelle-render: note: --mix 45.5 is used as 46 % (the parameter moves in steps of 1 %)\n"},
        {{"--highcut", "12.34"},
         "trivelle-render: note: --highcut 12.34 is used as 12.3 kHz (the parameter moves in steps of 0.1 "
         "kHz)\n"},
        {{"--mix", "45", "--highcut", "12.3"}, ""},
        {{"-q", "--mix", "45.5"}, ""},
    };
    for (const auto& [options, note] : cases)
    {
        auto arguments = options;
        // -o is always given, so the renders go over the same out.wav and no default output is
        // added beside the input.
        arguments.addArray ({"-o", temp["out.wav"].getFullPathName(), input.getFullPathName()});
        const auto result = runTool (arguments, temp);
        EXPECT_EQ (result.exitCode, 0);
        // The whole of stderr is compared, so a row with an empty note also shows that nothing
        // else was printed. The status stays 0 either way, since snapping is not an error.
        EXPECT_EQ (result.err, note) << options.joinIntoString (" ");
    }
}

} // namespace
