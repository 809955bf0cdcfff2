// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileRenderer.h"
#include "AudioFileWriter.h"
#include "BatchRenderer.h"
#include "DemoRenderer.h"
#include "DemoSignal.h"
#include "RenderOptions.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** A folder under the system temp folder, removed with everything in it. */
struct TempFolder
{
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("trivelle-render-test", ""))
    {
        folder.createDirectory();
    }
    ~TempFolder()
    {
        // Undo what the read-only checks may have set, so the folder can go.
        std::system (("chattr -R -i '" + folder.getFullPathName() + "' 2>/dev/null").toRawUTF8());
        std::system (("chmod -R u+rwx '" + folder.getFullPathName() + "' 2>/dev/null").toRawUTF8());
        folder.deleteRecursively();
    }
    juce::File operator[] (const char* name) const { return folder.getChildFile (name); }

    /** Every file below the folder, hidden ones included, as relative paths. */
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }

    juce::File folder;
};

juce::AudioFormat& formatFor (const juce::File& file)
{
    return AudioFileWriter::formatForFile (file);
}

/** A deterministic test signal (a sine sweep over noise, about -6 dBFS), different in each channel. */
juce::AudioBuffer<float> testSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random random (1234);
    for (int c = 0; c < numChannels; ++c)
    {
        double phase = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            phase += (100.0 + 8000.0 * i / numSamples) * (1.0 + 0.1 * c) / sampleRate;
            const double s = 0.4 * std::sin (juce::MathConstants<double>::twoPi * phase) +
                             0.1 * (random.nextFloat() - 0.5);
            buffer.setSample (c, i, (float)s);
        }
    }
    return buffer;
}

/** Writes a file with the framework's writer directly (independent of the code under test). */
void writeFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (formatFor (file).createWriterFor (
        stream.get(), sampleRate, (unsigned)buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    if (buffer.getNumSamples() > 0)
    {
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }
}

struct LoadedFile
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

LoadedFile readFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    LoadedFile loaded;
    if (reader == nullptr)
        return loaded;
    loaded.buffer.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&loaded.buffer, 0, (int)reader->lengthInSamples, 0, true, true);
    loaded.sampleRate = reader->sampleRate;
    loaded.bits = (int)reader->bitsPerSample;
    loaded.isFloat = reader->usesFloatingPointData;
    return loaded;
}

/** Index of the first differing sample, or -1 when the buffers are identical. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;
    return -1;
}

struct ToolResult
{
    int exitCode = -1;
    juce::String out, err;
};

juce::String quoted (const juce::String& s)
{
    return "'" + s.replace ("'", "'\\''") + "'";
}

/** Runs the built executable (stdin closed, stderr not a terminal). */
ToolResult runTool (const juce::StringArray& arguments, const TempFolder& logs)
{
    const auto outFile = logs.folder.getSiblingFile (logs.folder.getFileName() + ".out");
    const auto errFile = logs.folder.getSiblingFile (logs.folder.getFileName() + ".err");
    juce::String command = quoted (TRIVELLE_RENDER_EXE);
    for (const auto& a : arguments)
        command << " " << quoted (a);
    command << " </dev/null >" << quoted (outFile.getFullPathName()) << " 2>"
            << quoted (errFile.getFullPathName());

    ToolResult result;
    const int status = std::system (command.toRawUTF8());
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = outFile.loadFileAsString();
    result.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}

RenderOptions optionsFrom (const juce::StringArray& arguments)
{
    juce::String error;
    auto options = RenderOptions::parse (arguments, error);
    EXPECT_TRUE (options.has_value()) << error;
    return options.value_or (RenderOptions{});
}

//==============================================================================
struct RoundTripCase
{
    const char* name;
    int channels;
    double sampleRate;
    int bits;
    const char* format;
    int blockSize;
};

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
    const int numSamples = 12345; // not a multiple of any block size used
    writeFile (input, testSignal (param.channels, numSamples, param.sampleRate), param.sampleRate,
               param.bits);
    const auto source = readFile (input);

    for (const bool bypass : {false, true})
    {
        SCOPED_TRACE (bypass ? "bypass" : "processed");
        juce::StringArray arguments{"--format", param.format, "--block", juce::String (param.blockSize)};
        if (bypass)
            arguments.add ("--bypass");
        const auto output =
            temp[bypass ? "bypassed" : "processed"].withFileExtension (input.getFileExtension());

        const auto report = AudioFileRenderer (optionsFrom (arguments)).render (input, output);
        ASSERT_TRUE (report.ok()) << report.error;
        EXPECT_GT (report.latencySamples, 0);

        const auto rendered = readFile (output);
        ASSERT_EQ (rendered.buffer.getNumSamples(), numSamples);
        EXPECT_EQ (rendered.buffer.getNumChannels(), param.channels);
        EXPECT_EQ (rendered.sampleRate, param.sampleRate);
        EXPECT_EQ (rendered.bits, param.bits);

        if (bypass)
            EXPECT_EQ (firstDifference (rendered.buffer, source.buffer), -1);
        else
            EXPECT_NE (firstDifference (rendered.buffer, source.buffer), -1)
                << "the processor changed nothing";
    }
}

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

    const std::pair<const char*, int> cases[] = {{"pcm16", 16}, {"pcm24", 24}, {"float32", 32}};
    for (const auto& [format, bits] : cases)
    {
        const auto output = temp["out.wav"];
        const auto report = AudioFileRenderer (optionsFrom ({"--format", format})).render (input, output);
        ASSERT_TRUE (report.ok()) << report.error;
        const auto rendered = readFile (output);
        EXPECT_EQ (rendered.bits, bits) << format;
        EXPECT_EQ (rendered.isFloat, bits == 32) << format;
    }

    // FLAC has no float format: refused, not silently converted.
    const auto report =
        AudioFileRenderer (optionsFrom ({"--format", "float32"})).render (input, temp["out.flac"]);
    EXPECT_FALSE (report.ok());
    EXPECT_FALSE (temp["out.flac"].exists());
}

//==============================================================================
TEST (RenderDeterminism, SameInputAndOptionsGiveIdenticalFiles)
{
    TempFolder temp;
    const auto a = temp["a.wav"], b = temp["b.wav"];
    writeFile (a, testSignal (2, 48000, 48000.0), 48000.0, 24);
    a.copyFileTo (b);

    // Once in-process, and twice at once through the executable (two processors on two threads).
    const auto single = temp["single.wav"];
    ASSERT_TRUE (AudioFileRenderer (optionsFrom ({"--mix", "80"})).render (a, single).ok());

    temp["batch"].createDirectory();
    const auto result = runTool ({"--mix", "80", "-j", "2", "-q", "-o", temp["batch"].getFullPathName(),
                                  a.getFullPathName(), b.getFullPathName()},
                                 temp);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (result.out.isEmpty()) << "--quiet printed: " << result.out;

    EXPECT_TRUE (single.hasIdenticalContentTo (temp["batch"].getChildFile ("a.wav")));
    EXPECT_TRUE (single.hasIdenticalContentTo (temp["batch"].getChildFile ("b.wav")));
}

//==============================================================================
struct ErrorCase
{
    const char* name;
    /** Prepares the folder and returns the arguments. */
    std::function<juce::StringArray (const TempFolder&)> setUp;
    int exitCode;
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
    const auto before = temp.listing();
    juce::MemoryBlock inputBefore;
    temp["in.wav"].loadFileAsData (inputBefore);

    const auto result = runTool (arguments, temp);

    EXPECT_EQ (result.exitCode, param.exitCode) << result.err;
    EXPECT_TRUE (result.err.contains (param.message)) << "stderr: " << result.err;
    EXPECT_EQ (result.err.trim().indexOfChar ('\n'), -1) << "more than one line: " << result.err;
    EXPECT_TRUE (result.err.startsWith ("trivelle-render: "));
    EXPECT_EQ (temp.listing(), before);
    juce::MemoryBlock inputAfter;
    temp["in.wav"].loadFileAsData (inputAfter);
    EXPECT_TRUE (inputAfter == inputBefore);
}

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
        ErrorCase{"output_is_input_through_a_link",
                  [] (const TempFolder& tmp)
                  {
                      auto arguments = withGoodInput (tmp, {});
                      tmp["in.wav"].createSymbolicLink (tmp["link.wav"], true);
                      return juce::StringArray{"-o", tmp["link.wav"].getFullPathName(), arguments[0]};
                  },
                  1, "is the input itself"},
        ErrorCase{"output_is_input_through_a_hard_link",
                  [] (const TempFolder& tmp)
                  {
                      auto arguments = withGoodInput (tmp, {});
                      ::link (tmp["in.wav"].getFullPathName().toRawUTF8(),
                              tmp["hard.wav"].getFullPathName().toRawUTF8());
                      return juce::StringArray{"-o", tmp["hard.wav"].getFullPathName(), arguments[0]};
                  },
                  1, "is the input itself"},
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
                  "unknown option --wet"}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Root ignores permission bits, so as root the folder is made immutable instead (ext4 and most disk file
// systems); where neither works the case cannot be staged honestly and is skipped.
TEST (RenderErrorsReadOnly, UnwritableOutputFolderIsReportedAndLeftEmpty)
{
    TempFolder temp;
    writeFile (temp["in.wav"], testSignal (2, 2000, 48000.0), 48000.0, 24);
    const auto folder = temp["locked"];
    folder.createDirectory();

    if (::geteuid() != 0)
        folder.setReadOnly (true);
    else if (std::system (("chattr +i " + quoted (folder.getFullPathName()) + " 2>/dev/null").toRawUTF8()) !=
             0)
        GTEST_SKIP() << "running as root on a file system without the immutable attribute: no way to make a "
                        "folder unwritable";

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

    const auto result =
        runTool ({"-j", "3", "-o", temp["out"].getFullPathName(), temp["one.wav"].getFullPathName(),
                  temp["two.wav"].getFullPathName(), temp["three.flac"].getFullPathName()},
                 temp);

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.err.contains ("two.wav: not a readable audio file")) << result.err;
    EXPECT_EQ (juce::StringArray::fromLines (result.err.trim()).size(), 1) << result.err;
    EXPECT_EQ (readFile (temp["out"].getChildFile ("one.wav")).buffer.getNumSamples(), 3000);
    EXPECT_EQ (readFile (temp["out"].getChildFile ("three.flac")).buffer.getNumSamples(), 5000);
    EXPECT_FALSE (temp["out"].getChildFile ("two.wav").exists());
    EXPECT_EQ (temp["out"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
    // The good files are summarised on stdout.
    EXPECT_TRUE (result.out.contains ("one.wav")) << result.out;
    EXPECT_TRUE (result.out.contains ("latency")) << result.out;
}

TEST (RenderBatch, DefaultOutputIsBesideTheInput)
{
    TempFolder temp;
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
    explicit FailingOutputStream (size_t capacityToUse)
        : capacity (capacityToUse)
    {
    }
    void flush() override {}
    bool setPosition (juce::int64 p) override
    {
        position = p;
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write (const void*, size_t numBytes) override
    {
        if ((size_t)position + numBytes > capacity)
            return false;
        position += (juce::int64)numBytes;
        return true;
    }

private:
    size_t capacity;
    juce::int64 position = 0;
};

TEST (RenderWriter, AFullDiskIsReportedAsAFailure)
{
    const auto signal = testSignal (2, 20000, 48000.0);
    juce::WavAudioFormat wav;

    {
        SCOPED_TRACE ("stream that fills up after 10 kB");
        AudioFileWriter writer;
        ASSERT_EQ (writer.openStream (std::make_unique<FailingOutputStream> (10000), wav, 48000.0, 2, 24),
                   "");
        const auto writeError = writer.write (signal, 0, signal.getNumSamples());
        const auto finishError = writer.finish();
        EXPECT_TRUE (writeError.startsWith ("write failed") || finishError.startsWith ("write failed"))
            << writeError << " / " << finishError;
    }

    const juce::File full ("/dev/full");
    if (!full.exists())
        GTEST_SKIP() << "no /dev/full on this system";
    {
        SCOPED_TRACE ("/dev/full (ENOSPC on every write)");
        AudioFileWriter writer;
        auto stream = std::make_unique<juce::FileOutputStream> (full);
        ASSERT_TRUE (stream->openedOk());
        ASSERT_EQ (writer.openStream (std::move (stream), wav, 48000.0, 2, 24), "");
        const auto writeError = writer.write (signal, 0, signal.getNumSamples());
        const auto finishError = writer.finish();
        EXPECT_TRUE ((writeError + finishError).contains ("No space left on device"))
            << writeError << " / " << finishError;
    }
}

// An interrupted render (the writer dropped before finish) leaves an existing target as it was and
// removes its temporary file.
TEST (RenderWriter, AnUnfinishedWriteNeverTouchesTheTarget)
{
    TempFolder temp;
    const auto target = temp["keep.wav"];
    target.replaceWithText ("precious");
    {
        AudioFileWriter writer;
        ASSERT_EQ (writer.open (target, formatFor (target), 48000.0, 2, 24), "");
        EXPECT_TRUE (writer.getTemporaryFile().existsAsFile());
        EXPECT_EQ (writer.getTemporaryFile().getParentDirectory(), temp.folder);
        ASSERT_EQ (writer.write (testSignal (2, 1000, 48000.0), 0, 1000), "");
    }
    EXPECT_EQ (target.loadFileAsString(), "precious");
    EXPECT_EQ (temp.listing(), juce::StringArray{"keep.wav"});

    // Finished, it replaces the target whole.
    AudioFileWriter writer;
    ASSERT_EQ (writer.open (target, formatFor (target), 48000.0, 2, 24), "");
    ASSERT_EQ (writer.write (testSignal (2, 1000, 48000.0), 0, 1000), "");
    ASSERT_EQ (writer.finish(), "");
    EXPECT_EQ (readFile (target).buffer.getNumSamples(), 1000);
    EXPECT_EQ (temp.listing(), juce::StringArray{"keep.wav"});
}

//==============================================================================
TEST (RenderOptionsParsing, RangesAreCheckedNotClamped)
{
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
    };
    for (const auto& [arguments, valid] : cases)
    {
        juce::String error;
        const auto options = RenderOptions::parse (arguments, error);
        EXPECT_EQ (options.has_value(), valid) << arguments.joinIntoString (" ") << ": " << error;
        EXPECT_EQ (error.isEmpty(), valid) << arguments.joinIntoString (" ");
    }

    juce::String error;
    const auto options =
        RenderOptions::parse ({"--highcut", "12.5", "--mix", "30", "a.wav", "--", "-b.wav"}, error);
    ASSERT_TRUE (options.has_value());
    EXPECT_FLOAT_EQ (*options->highCutKHz, 12.5f);
    EXPECT_FLOAT_EQ (*options->mixPercent, 30.0f);
    EXPECT_EQ (options->inputs, (juce::StringArray{"a.wav", "-b.wav"}));
}

TEST (RenderOptionsParsing, HelpAndVersionExitCleanly)
{
    TempFolder temp;
    const auto help = runTool ({"--help"}, temp);
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.contains ("Usage: trivelle-render"));
    EXPECT_TRUE (help.out.contains ("-trivelle")) << "the default output name is documented";
    const auto version = runTool ({"--version"}, temp);
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_TRUE (version.out.startsWith ("trivelle-render "));
}

// The parameters reach the processor: a lower high cut takes out more of the top octave.
TEST (RenderParameters, HighCutShapesTheOutput)
{
    TempFolder temp;
    const auto input = temp["in.wav"];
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
        for (int i = 24000; i < rendered.buffer.getNumSamples(); ++i)
        {
            const double d = rendered.buffer.getSample (0, i) - rendered.buffer.getSample (0, i - 1);
            energy += d * d;
        }
        return energy;
    };
    EXPECT_LT (topOctaveEnergy ("10"), topOctaveEnergy ("20") * 0.95);
}

//==============================================================================
TEST (RenderDemo, WritesTheExcerptTheSpectrumAndTheEditor)
{
    TempFolder temp;
    const auto folder = temp["demo-out"]; // created by the demo
    auto options = optionsFrom ({"-q", "-o", folder.getFullPathName()});
    DemoRenderer demo (options);
    ASSERT_EQ (demo.run(), 0);

    const auto dry = readFile (folder.getChildFile ("demo-dry.wav"));
    const auto wet = readFile (folder.getChildFile ("demo-wet.wav"));
    EXPECT_EQ (dry.sampleRate, 48000.0);
    EXPECT_EQ (dry.buffer.getNumChannels(), 2);
    EXPECT_NEAR (dry.buffer.getNumSamples() / 48000.0, 10.0, 0.5);
    EXPECT_EQ (wet.buffer.getNumSamples(), dry.buffer.getNumSamples());
    EXPECT_NE (firstDifference (dry.buffer, wet.buffer), -1);

    // A sensible level: about -14 LUFS on the processor's meter, peaks below -1 dBFS, and stereo.
    EXPECT_NEAR (DemoSignal::measureLoudness (dry.buffer, 48000.0), DemoSignal::targetLoudness, 1.0f);
    EXPECT_LT (dry.buffer.getMagnitude (0, dry.buffer.getNumSamples()),
               juce::Decibels::decibelsToGain (-1.0f));
    bool sidesDiffer = false;
    for (int i = 0; i < dry.buffer.getNumSamples() && !sidesDiffer; ++i)
        sidesDiffer = dry.buffer.getSample (0, i) != dry.buffer.getSample (1, i);
    EXPECT_TRUE (sidesDiffer) << "the demo is not stereo";

    const auto spectrum = juce::ImageFileFormat::loadFrom (folder.getChildFile ("spectrum.png"));
    EXPECT_TRUE (spectrum.isValid());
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
} // namespace
