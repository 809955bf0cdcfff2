// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer's input side and the plan of a run, as a user meets them: inputs that collide with outputs,
// damaged and hostile files, files that change under the renderer, streams, odd names and permissions.
#include "AudioEncoder.h"
#include "AudioFileRenderer.h"
#include "AudioFileWriter.h"
#include "InputFile.h"
#include "RenderTestSupport.h"
#include "SampleQuantiser.h"
#include "SecondOpinion.h"
#include "TemporaryFiles.h"
#include "processor/ProcessorTestUtils.h"

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace RenderTest;
using trivelle::test::SecondOpinion;

/** Every file below the folder with its bytes, to show that a refused run touched nothing. */
std::vector<std::pair<juce::String, juce::MemoryBlock>> snapshot (const TempFolder& temp)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> files;
    for (const auto& name : temp.listing())
        files.emplace_back (name, temp[name].existsAsFile() ? contentOf (temp[name]) : juce::MemoryBlock());
    return files;
}

juce::StringArray linesOf (const juce::String& text)
{
    return juce::StringArray::fromLines (text.trimEnd());
}

//==============================================================================
struct CollisionCase
{
    const char* name;
    /** Makes the files; fills the options and the inputs (kept apart so their order can be reversed). */
    std::function<void (const TempFolder&, juce::StringArray& options, juce::StringArray& inputs,
                        RunSettings&)>
        setUp;
    /** What the one line says, with TEMP standing for the folder. */
    std::vector<const char*> message;
};

void PrintTo (const CollisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderCollisions : public ::testing::TestWithParam<CollisionCase>
{
};

// An output that is also an input of the run (by name, link or inode), or that two inputs share, stops the
// whole run before anything is rendered: exit 2, one line naming both, every file as it was. Whatever the
// order of the inputs and the number of jobs.
TEST_P (RenderCollisions, RefuseTheWholeRunBeforeRendering)
{
    const auto& param = GetParam();
    for (const bool reversed : {false, true})
        for (const char* jobs : {"1", "4"})
        {
            SCOPED_TRACE (juce::String (reversed ? "reversed, " : "") + "-j " + jobs);
            TempFolder temp;
            juce::StringArray options, inputs;
            RunSettings settings;
            param.setUp (temp, options, inputs, settings);
            if (reversed)
                std::reverse (inputs.begin(), inputs.end());
            const auto before = snapshot (temp);

            auto arguments = options;
            arguments.addArray ({"-j", jobs});
            arguments.addArray (inputs);
            const auto result = runTool (arguments, temp, settings);

            EXPECT_EQ (result.exitCode, 2) << result.err;
            ASSERT_EQ (linesOf (result.err).size(), 1) << result.err;
            EXPECT_TRUE (result.err.startsWith ("trivelle-render: ")) << result.err;
            for (const auto* part : param.message)
                EXPECT_TRUE (
                    result.err.contains (juce::String (part).replace ("TEMP", temp.folder.getFullPathName())))
                    << "missing \"" << part << "\" in: " << result.err;
            EXPECT_TRUE (result.err.contains ("nothing was rendered")) << result.err;
            EXPECT_TRUE (snapshot (temp) == before) << "a file changed";
        }
}

/** Writes a short recording of the given shape. */
void recording (const juce::File& file, int channels, double rate)
{
    writeFile (file, testSignal (channels, 3000, rate), rate, 16);
}

INSTANTIATE_TEST_SUITE_P (
    Table, RenderCollisions,
    ::testing::Values (
        CollisionCase{
            "default_name_is_another_input",
            [] (const TempFolder& tmp, juce::StringArray&, juce::StringArray& inputs, RunSettings&)
            {
                recording (tmp["song.wav"], 2, 48000.0);
                recording (tmp["song-trivelle.wav"], 1, 44100.0); // the user's own recording
                inputs = {tmp["song.wav"].getFullPathName(), tmp["song-trivelle.wav"].getFullPathName()};
            },
            {"TEMP/song.wav -> TEMP/song-trivelle.wav would overwrite the input TEMP/song-trivelle.wav"}},
        CollisionCase{
            "output_folder_holds_an_input",
            [] (const TempFolder& tmp, juce::StringArray& options, juce::StringArray& inputs, RunSettings&)
            {
                tmp["in2"].createDirectory();
                tmp["out2"].createDirectory();
                recording (tmp["in2/x.wav"], 2, 48000.0);
                recording (tmp["out2/x.wav"], 1, 44100.0);
                options = {"-o", tmp["out2"].getFullPathName()};
                inputs = {tmp["in2/x.wav"].getFullPathName(), tmp["out2/x.wav"].getFullPathName()};
            },
            {"-> TEMP/out2/x.wav would overwrite the input TEMP/out2/x.wav"}},
        CollisionCase{
            "output_through_a_linked_folder",
            [] (const TempFolder& tmp, juce::StringArray& options, juce::StringArray& inputs, RunSettings&)
            {
                tmp["in"].createDirectory();
                recording (tmp["in/x.wav"], 2, 48000.0);
                tmp["in"].createSymbolicLink (tmp["elsewhere"], true);
                options = {"-o", tmp["elsewhere"].getFullPathName() + "/"};
                inputs = {tmp["in/x.wav"].getFullPathName()};
            },
            {"TEMP/in/x.wav -> TEMP/elsewhere/x.wav would overwrite the input TEMP/in/x.wav"}},
        CollisionCase{
            "output_is_a_symbolic_link_to_the_input",
            [] (const TempFolder& tmp, juce::StringArray& options, juce::StringArray& inputs, RunSettings&)
            {
                recording (tmp["in.wav"], 2, 48000.0);
                tmp["in.wav"].createSymbolicLink (tmp["link.wav"], true);
                options = {"-o", tmp["link.wav"].getFullPathName()};
                inputs = {tmp["in.wav"].getFullPathName()};
            },
            {"-> TEMP/link.wav would overwrite the input TEMP/in.wav"}},
        CollisionCase{"default_name_is_a_hard_link_to_another_input",
                      [] (const TempFolder& tmp, juce::StringArray&, juce::StringArray& inputs, RunSettings&)
                      {
                          recording (tmp["a.wav"], 2, 48000.0);
                          recording (tmp["b.wav"], 1, 44100.0);
                          ::link (tmp["b.wav"].getFullPathName().toRawUTF8(),
                                  tmp["a-trivelle.wav"].getFullPathName().toRawUTF8());
                          inputs = {tmp["a.wav"].getFullPathName(), tmp["b.wav"].getFullPathName()};
                      },
                      {"TEMP/a.wav -> TEMP/a-trivelle.wav would overwrite the input TEMP/b.wav"}},
        CollisionCase{
            "output_named_another_way",
            [] (const TempFolder& tmp, juce::StringArray& options, juce::StringArray& inputs, RunSettings&)
            {
                tmp["sub"].createDirectory();
                recording (tmp["in.wav"], 2, 48000.0);
                options = {"-o", tmp.folder.getFullPathName() + "/sub/../in.wav"};
                inputs = {tmp["in.wav"].getFullPathName()};
            },
            {"would overwrite the input TEMP/in.wav"}},
        CollisionCase{"standard_input_is_the_output",
                      [] (const TempFolder& tmp, juce::StringArray& options, juce::StringArray& inputs,
                          RunSettings& settings)
                      {
                          recording (tmp["take.wav"], 2, 48000.0);
                          settings.input = tmp["take.wav"];
                          options = {"-o", tmp["take.wav"].getFullPathName()};
                          inputs = {"-"};
                      },
                      {"standard input -> TEMP/take.wav would overwrite the input standard input"}},
        CollisionCase{
            "two_inputs_one_output",
            [] (const TempFolder& tmp, juce::StringArray& options, juce::StringArray& inputs, RunSettings&)
            {
                for (const char* folder : {"a", "b", "out"})
                    tmp[folder].createDirectory();
                recording (tmp["a/x.wav"], 2, 48000.0);
                recording (tmp["b/x.wav"], 1, 44100.0);
                options = {"-o", tmp["out"].getFullPathName()};
                inputs = {tmp["a/x.wav"].getFullPathName(), tmp["b/x.wav"].getFullPathName()};
            },
            {"would both be written to TEMP/out/x.wav"}}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
/** Where each frame of a FLAC file starts and ends (bytes) and its first sample, as libFLAC decodes it. */
struct FlacFrame
{
    juce::int64 start = 0, end = 0, firstSample = 0, length = 0;
};

std::vector<FlacFrame> flacFrames (const juce::File& file)
{
    struct Scan
    {
        std::vector<FlacFrame> frames;
        FLAC__uint64 previousEnd = 0;
    } scan;
    auto* decoder = FLAC__stream_decoder_new();
    const auto write = [] (const FLAC__StreamDecoder* d, const FLAC__Frame* frame, const FLAC__int32* const*,
                           void* client) -> FLAC__StreamDecoderWriteStatus
    {
        auto& s = *static_cast<Scan*> (client);
        FLAC__uint64 end = 0;
        FLAC__stream_decoder_get_decode_position (d, &end);
        s.frames.push_back ({(juce::int64)s.previousEnd, (juce::int64)end,
                             (juce::int64)frame->header.number.sample_number,
                             (juce::int64)frame->header.blocksize});
        s.previousEnd = end;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto metadata = [] (const FLAC__StreamDecoder* d, const FLAC__StreamMetadata*, void* client)
    {
        auto& s = *static_cast<Scan*> (client);
        FLAC__stream_decoder_get_decode_position (d, &s.previousEnd);
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    FLAC__stream_decoder_set_metadata_respond_all (decoder);
    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, metadata, error,
                                        &scan) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
    FLAC__stream_decoder_delete (decoder);
    return scan.frames;
}

void flipBit (const juce::File& file, juce::int64 position, int bit)
{
    auto block = contentOf (file);
    static_cast<std::uint8_t*> (block.getData())[position] ^= (std::uint8_t) (1u << bit);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

constexpr int flacFrames48k = 48000;

/** A stereo 16-bit FLAC of every 16-bit value, and the samples it holds. */
std::vector<std::vector<std::int32_t>> writeFlacPattern (const juce::File& file)
{
    const auto pattern = testPattern (16, false, flacFrames48k);
    writeExact (file, AudioContainer::flac, 16, false, 48000.0, pattern);
    return pattern;
}

/** Whether ints hold what writeFlacPattern wrote: two channels of flacFrames48k frames, every sample in
    its place. */
::testing::AssertionResult holdTheFlacPattern (const std::vector<std::vector<std::int32_t>>& ints,
                                               const std::vector<std::vector<std::int32_t>>& pattern)
{
    if (ints.size() != 2)
        return ::testing::AssertionFailure() << ints.size() << " channels, not 2";
    for (size_t c = 0; c < 2; ++c)
    {
        if (ints[c].size() != (size_t)flacFrames48k)
            return ::testing::AssertionFailure()
                   << "channel " << c << " holds " << ints[c].size() << " frames, not " << flacFrames48k;
        for (size_t i = 0; i < (size_t)flacFrames48k; ++i)
            if (ints[c][i] != leftJustified (pattern[c][i], 16, false))
                return ::testing::AssertionFailure()
                       << "channel " << c << ", sample " << i << ": " << ints[c][i] << ", not "
                       << leftJustified (pattern[c][i], 16, false);
    }
    return ::testing::AssertionSuccess();
}

/** writeFlacPattern's file in a folder of its own, with its samples, its frames and its bytes: what the
    tests that craft damaged FLAC streams start from. */
struct FlacPatternFile
{
    TempFolder temp;
    juce::File input = temp["take.flac"];
    std::vector<std::vector<std::int32_t>> pattern = writeFlacPattern (input);
    std::vector<FlacFrame> frames = flacFrames (input);
    std::string bytes = bytesOf (input);

    static std::string bytesOf (const juce::File& f)
    {
        const auto block = contentOf (f);
        return {static_cast<const char*> (block.getData()), block.getSize()};
    }
};

struct FlacDamageCase
{
    const char* name;
    /** Which byte of the frame to damage. */
    std::function<juce::int64 (const FlacFrame&)> byte;
};

void PrintTo (const FlacDamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderDamagedFlac : public ::testing::TestWithParam<FlacDamageCase>
{
};

// One flipped bit in a frame's header, its audio or its checksum. Without --allow-damaged: exit 1, one line
// naming the file and the sample where the damage starts, the old output as it was, no temporary file.
// With it: the frame's length of silence exactly where the frame was, every other sample the input's own
// (the render is bypassed, so the output is the input), and one warning counting it.
TEST_P (RenderDamagedFlac, IsRefusedOrRenderedWithSilenceInItsPlace)
{
    TempFolder temp;
    const auto input = temp["take.flac"];
    const auto pattern = writeFlacPattern (input);
    const auto frames = flacFrames (input);
    ASSERT_GT (frames.size(), 8u);
    const auto& frame = frames[5];
    flipBit (input, GetParam().byte (frame), 3);

    const auto output = temp["take-out.flac"];
    output.replaceWithText ("the good take");
    const auto before = temp.listing();

    const auto refused =
        runTool ({"-q", "--bypass", "-o", output.getFullPathName(), input.getFullPathName()}, temp);
    EXPECT_EQ (refused.exitCode, 1);
    ASSERT_EQ (linesOf (refused.err).size(), 1) << refused.err;
    EXPECT_TRUE (refused.err.startsWith ("trivelle-render: " + input.getFullPathName() +
                                         ": damaged audio at sample " + juce::String (frame.firstSample) +
                                         " ("))
        << refused.err;
    EXPECT_TRUE (refused.err.contains ("--allow-damaged")) << refused.err;
    EXPECT_EQ (output.loadFileAsString(), "the good take");
    EXPECT_EQ (temp.listing(), before);

    const auto allowed = runTool (
        {"-q", "--bypass", "--allow-damaged", "-o", output.getFullPathName(), input.getFullPathName()}, temp);
    EXPECT_EQ (allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ (linesOf (allowed.err).size(), 1) << allowed.err;
    EXPECT_TRUE (allowed.err.startsWith (
        "trivelle-render: " + input.getFullPathName() + ": warning: 1 damaged stretch of audio (" +
        juce::String (frame.length) + " samples) replaced by silence; the first at sample " +
        juce::String (frame.firstSample) + " ("))
        << allowed.err;
    const auto rendered = readFile (output);
    ASSERT_EQ (rendered.ints.size(), 2u);
    ASSERT_EQ (rendered.ints[0].size(), (size_t)flacFrames48k);
    for (size_t c = 0; c < 2; ++c)
        for (juce::int64 i = 0; i < flacFrames48k; ++i)
        {
            const bool lost = i >= frame.firstSample && i < frame.firstSample + frame.length;
            ASSERT_EQ (rendered.ints[c][(size_t)i],
                       lost ? 0 : leftJustified (pattern[c][(size_t)i], 16, false))
                << "channel " << c << ", sample " << i;
        }
    EXPECT_EQ (temp.listing(), before);
}

INSTANTIATE_TEST_SUITE_P (
    Table, RenderDamagedFlac,
    ::testing::Values (FlacDamageCase{"header", [] (const FlacFrame& f) { return f.start + 2; }},
                       FlacDamageCase{"sync_code", [] (const FlacFrame& f) { return f.start + 1; }},
                       FlacDamageCase{"audio", [] (const FlacFrame& f) { return (f.start + f.end) / 2; }},
                       FlacDamageCase{"checksum", [] (const FlacFrame& f) { return f.end - 1; }}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

/** Sets the total of samples a FLAC file's stream information announces. */
void announceFlacLength (const juce::File& file, juce::int64 frames)
{
    auto block = contentOf (file);
    auto* bytes = static_cast<std::uint8_t*> (block.getData());
    // "fLaC", the block header, then 13 bytes and 4 bits before the 36-bit total.
    constexpr int at = 8 + 13;
    bytes[at] = (std::uint8_t) ((bytes[at] & 0xf0) | ((frames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        bytes[at + 1 + i] = (std::uint8_t) (frames >> (24 - 8 * i));
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// Damaged last frames are lost audio in their place, as anywhere else. A header announcing hours beyond them
// is not: that audio was never in the file, so it is read to its real end (--allow-truncated) or refused in
// one line, never rendered as hours of silence. A last frame missing whole is a file cut short, as --help
// says of --allow-truncated: --allow-damaged does not render it, and the refusal names the option that does.
TEST (RenderDamagedFlac, LostTailIsSilenceWithinItsBytesNeverWhatTheHeaderClaims)
{
    enum class Tail
    {
        damaged,
        cutInHalf,
        missing
    };
    struct Case
    {
        const char* name;
        Tail tail;
        /** Damaged or lost at the end. */
        size_t frames;
        juce::int64 announced;
        juce::StringArray options;
        int exitCode;
        const char* message;
        bool toAnnouncedEnd;
    };
    const Case cases[] = {
        {"damaged last frame",
         Tail::damaged,
         1,
         flacFrames48k,
         {"--allow-damaged"},
         0,
         "warning: 1 damaged stretch",
         true},
        {"last three frames damaged",
         Tail::damaged,
         3,
         flacFrames48k,
         {"--allow-damaged"},
         0,
         "warning: 1 damaged stretch",
         true},
        {"ten hours announced",
         Tail::damaged,
         1,
         48000LL * 36000,
         {"--allow-damaged"},
         1,
         "--allow-truncated",
         false},
        {"ten hours announced, cut allowed",
         Tail::damaged,
         1,
         48000LL * 36000,
         {"--allow-damaged", "--allow-truncated"},
         0,
         "rendering what is there",
         false},
        {"last frame cut in half",
         Tail::cutInHalf,
         1,
         flacFrames48k,
         {"--allow-damaged"},
         0,
         "warning: 1 damaged stretch",
         true},
        {"last frame missing",
         Tail::missing,
         1,
         flacFrames48k,
         {},
         1,
         "; --allow-truncated renders what is there",
         false},
        {"last frame missing, damage allowed",
         Tail::missing,
         1,
         flacFrames48k,
         {"--allow-damaged"},
         1,
         "; --allow-truncated renders what is there",
         false},
        {"last frame missing, cut allowed",
         Tail::missing,
         1,
         flacFrames48k,
         {"--allow-truncated"},
         0,
         "rendering what is there",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto input = temp["take.flac"];
        const auto pattern = writeFlacPattern (input);
        const auto frames = flacFrames (input);
        ASSERT_GT (frames.size(), 2u);
        const auto last = frames[frames.size() - c.frames];
        if (c.tail == Tail::damaged)
            for (auto f = frames.size() - c.frames; f < frames.size(); ++f)
                flipBit (input, (frames[f].start + frames[f].end) / 2, 3);
        else
            cutFile (input, c.tail == Tail::missing ? last.start : (last.start + last.end) / 2);
        announceFlacLength (input, c.announced);

        const auto output = temp["take-out.flac"];
        auto arguments = c.options;
        arguments.addArray ({"-q", "--bypass", "-o", output.getFullPathName(), input.getFullPathName()});
        const auto result = runTool (arguments, temp);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        ASSERT_EQ (linesOf (result.err).size(), 1) << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << result.err;
        if (c.exitCode != 0)
            continue;

        const auto rendered = readFile (output);
        ASSERT_EQ (rendered.ints.size(), 2u);
        const auto length = c.toAnnouncedEnd ? (juce::int64)flacFrames48k : last.firstSample;
        ASSERT_EQ ((juce::int64)rendered.ints[0].size(), length);
        for (size_t c2 = 0; c2 < 2; ++c2)
            for (juce::int64 i = 0; i < length; ++i)
                ASSERT_EQ (rendered.ints[c2][(size_t)i],
                           i >= last.firstSample ? 0 : leftJustified (pattern[c2][(size_t)i], 16, false))
                    << "channel " << c2 << ", sample " << i;
    }
    TempFolder temp;
    EXPECT_TRUE (
        runTool ({"--help"}, temp)
            .out.replace ("\n", " ")
            .contains ("--allow-truncated render a file cut short (its audio ends before its header says "
                       "it does)"));
}

/** Reads a whole input through the renderer's input side; the samples, or the error. */
struct ReadBack
{
    juce::String error;
    /** Why the renderer would not render what was read (its rate, say), or "". */
    juce::String unrenderable;
    double sampleRate = 0.0;
    int bits = 0;
    std::vector<std::vector<std::int32_t>> ints;
    juce::StringArray warnings;
};

ReadBack readAll (std::unique_ptr<InputBytes> bytes, const InputFile::Options& options)
{
    if (bytes->size() <= maxSecondOpinionBytes)
    {
        juce::MemoryBlock copy ((size_t)bytes->size());
        if (bytes->read (0, copy.getData(), bytes->size()) == bytes->size())
            checkSecondOpinion (copy.getData(), copy.getSize(), "an input read from memory");
    }
    ReadBack result;
    auto input = InputFile::open (std::move (bytes), options, result.error);
    if (input == nullptr)
        return result;
    result.sampleRate = input->sampleRate;
    result.bits = input->bits;
    result.unrenderable = AudioFileRenderer::checkInput (*input);
    result.ints.assign ((size_t)input->numChannels, std::vector<std::int32_t> ((size_t)input->numFrames));
    std::vector<float> floats[2];
    for (juce::int64 position = 0; position < input->numFrames && result.error.isEmpty();)
    {
        const int n = (int)std::min<juce::int64> (1000, input->numFrames - position);
        std::int32_t* ints[2] = {};
        float* floatPointers[2] = {};
        for (int c = 0; c < input->numChannels; ++c)
        {
            floats[c].resize ((size_t)n);
            ints[c] = result.ints[(size_t)c].data() + position;
            floatPointers[c] = floats[c].data();
        }
        result.error = input->read (ints, floatPointers, n);
        position += n;
    }
    if (result.error.isEmpty())
        result.error = input->finish();
    result.warnings = input->warnings;
    return result;
}

// Forty random single-bit flips in frames in the middle of the file: every one is refused, naming the
// first sample of the damaged frame, and with allowDamaged every sample outside that frame is the input's
// own, in its place. (The same input side as the executable's, read from memory.)
TEST (RenderDamagedFlac, RandomFlipsInMidFileFramesAreAllCaught)
{
    TempFolder temp;
    const auto input = temp["take.flac"];
    const auto pattern = writeFlacPattern (input);
    const auto frames = flacFrames (input);
    const auto clean = contentOf (input);
    juce::Random random (20240611);

    for (int trial = 0; trial < 40; ++trial)
    {
        const auto& frame = frames[1 + (size_t)random.nextInt ((int)frames.size() - 2)];
        const auto byte = frame.start + random.nextInt ((int)(frame.end - frame.start));
        const int bit = random.nextInt (8);
        SCOPED_TRACE ("byte " + juce::String (byte) + ", bit " + juce::String (bit));
        auto damaged = clean;
        static_cast<std::uint8_t*> (damaged.getData())[byte] ^= (std::uint8_t) (1u << bit);

        const auto refused = readAll (InputBytes::fromMemory (damaged.getData(), damaged.getSize()), {});
        EXPECT_TRUE (
            refused.error.startsWith ("damaged audio at sample " + juce::String (frame.firstSample) + " ("))
            << refused.error;

        InputFile::Options allow;
        allow.allowDamaged = true;
        const auto read = readAll (InputBytes::fromMemory (damaged.getData(), damaged.getSize()), allow);
        ASSERT_EQ (read.error, "");
        ASSERT_EQ (read.ints.size(), 2u);
        ASSERT_EQ (read.ints[0].size(), (size_t)flacFrames48k);
        EXPECT_TRUE (read.warnings.joinIntoString (" ").contains ("damaged stretch"))
            << read.warnings.joinIntoString (" ");
        for (size_t c = 0; c < 2; ++c)
            for (juce::int64 i = 0; i < flacFrames48k; ++i)
            {
                if (i < frame.firstSample || i >= frame.firstSample + frame.length)
                {
                    ASSERT_EQ (read.ints[c][(size_t)i], leftJustified (pattern[c][(size_t)i], 16, false))
                        << "channel " << c << ", sample " << i;
                }
            }
    }
}

// An Ogg Vorbis stream with a page missing: refused where the audio goes missing, or with allowDamaged
// the audio after the hole stays where it belongs (its end matches the undamaged decode sample for
// sample) and the length is the announced one.
TEST (RenderDamagedOgg, AMissingPageIsDamageNotAShift)
{
    TempFolder temp;
    const auto file = temp["take.ogg"];
    {
        juce::OggVorbisAudioFormat ogg;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            ogg.createWriterFor (stream.get(), 48000.0, 2, 16, {}, ogg.getQualityOptions().size() - 1));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const auto signal = testSignal (2, 48000 * 4, 48000.0);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples()));
    }
    const auto clean = contentOf (file);
    const std::string bytes ((const char*)clean.getData(), clean.getSize());
    std::vector<size_t> pages;
    for (auto at = bytes.find ("OggS"); at != std::string::npos; at = bytes.find ("OggS", at + 4))
        pages.push_back (at);
    ASSERT_GT (pages.size(), 10u);
    const auto cut = pages.size() / 2;
    const auto damaged = bytes.substr (0, pages[cut]) + bytes.substr (pages[cut + 1]);

    const auto whole = readAll (InputBytes::fromMemory (clean.getData(), clean.getSize()), {});
    ASSERT_EQ (whole.error, "");
    const auto refused = readAll (InputBytes::fromMemory (damaged.data(), damaged.size()), {});
    EXPECT_TRUE (refused.error.startsWith ("damaged audio at sample ")) << refused.error;

    InputFile::Options allow;
    allow.allowDamaged = true;
    const auto read = readAll (InputBytes::fromMemory (damaged.data(), damaged.size()), allow);
    ASSERT_EQ (read.error, "");
    ASSERT_EQ (read.ints.size(), 2u);
    ASSERT_EQ (read.ints[0].size(), whole.ints[0].size());
    EXPECT_TRUE (read.warnings.joinIntoString (" ").contains ("pages of the stream are missing"))
        << read.warnings.joinIntoString (" ");
    const size_t n = whole.ints[0].size();
    for (size_t i = n - 48000; i < n; ++i)
        ASSERT_EQ (read.ints[0][i], whole.ints[0][i]) << "sample " << i;

    // Refused before anything is rendered: the old output stays as it was, nothing is left beside it, and
    // nothing goes to standard output either.
    const auto input = temp["hole.ogg"];
    ASSERT_TRUE (input.replaceWithData (damaged.data(), damaged.size()));
    const auto output = temp["take-out.wav"];
    output.replaceWithText ("the good take");
    const auto before = temp.listing();
    const auto result =
        runTool ({"-q", "--bypass", "-o", output.getFullPathName(), input.getFullPathName()}, temp);
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.err, "trivelle-render: " + input.getFullPathName() + ": " + refused.error + "\n");
    EXPECT_EQ (output.loadFileAsString(), "the good take");
    EXPECT_EQ (temp.listing(), before);
    const auto streamed = runTool ({"-q", "--bypass", "-o", "-", input.getFullPathName()}, temp);
    EXPECT_EQ (streamed.exitCode, 1);
    EXPECT_EQ (streamed.out, "");
}

//==============================================================================
/** An Ogg Vorbis file written by the framework (independent of the code under test), as bytes. */
std::string oggFile (const TempFolder& temp, double rate, int channels, int frames,
                     const char* name = "v.ogg")
{
    const auto file = temp[name];
    file.deleteFile();
    {
        juce::OggVorbisAudioFormat ogg;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (
            stream.get(), rate, (unsigned int)channels, 16, {}, ogg.getQualityOptions().size() - 1));
        if (writer == nullptr)
            return {};
        stream.release();
        const auto signal = testSignal (channels, frames, rate);
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }
    const auto block = contentOf (file);
    return std::string ((const char*)block.getData(), block.getSize());
}

/** The pages of an Ogg file, each page's bytes as its own header sizes them. */
std::vector<std::string> oggPages (const std::string& bytes)
{
    std::vector<std::string> pages;
    size_t at = 0;
    while (at + 27 <= bytes.size() && bytes.compare (at, 4, "OggS") == 0)
    {
        const int segments = (std::uint8_t)bytes[at + 26];
        size_t length = 27 + (size_t)segments;
        for (int i = 0; i < segments; ++i)
            length += (std::uint8_t)bytes[at + 27 + (size_t)i];
        pages.push_back (bytes.substr (at, length));
        at += length;
    }
    return pages;
}

std::string joined (const std::vector<std::string>& pages)
{
    std::string bytes;
    for (const auto& page : pages)
        bytes += page;
    return bytes;
}

/** Overwrites a little-endian field of a page's header and seals the page with its new checksum. */
void setOggField (std::string& page, size_t offset, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        page[offset + (size_t)i] = (char)(value >> (8 * i));
    const auto headerLength = 27 + (long)(std::uint8_t)page[26];
    ogg_page sealed{(unsigned char*)page.data(), headerLength, (unsigned char*)page.data() + headerLength,
                    (long)page.size() - headerLength};
    ogg_page_checksum_set (&sealed);
}

constexpr size_t oggFlags = 5, oggGranule = 6, oggSerial = 14, oggSequence = 18;

std::int64_t granuleOf (const std::string& page)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | (std::uint8_t)page[oggGranule + (size_t)i];
    return (std::int64_t)value;
}

/** The first page that carries audio (the headers' pages have position 0). */
size_t firstAudioPage (const std::vector<std::string>& pages)
{
    for (size_t i = 0; i < pages.size(); ++i)
        if (granuleOf (pages[i]) > 0)
            return i;
    return pages.size();
}

/** The same stream in as few pages as Ogg allows: from the first audio page on, each page joined with the
    ones after it while their lacing values fit in one page; numbered anew. */
std::vector<std::string> fewLargePages (const std::vector<std::string>& pages)
{
    std::vector<std::string> joinedPages (pages.begin(), pages.begin() + (long)firstAudioPage (pages));
    std::string lacing, body;
    std::string first;
    const auto close = [&] (const std::string& last)
    {
        auto page = first.substr (0, 26) + (char)lacing.size() + lacing + body;
        page[oggFlags] = (char)((first[oggFlags] & 0x01) | (last[oggFlags] & 0x04));
        page.replace (oggGranule, 8, last.substr (oggGranule, 8));
        setOggField (page, oggSequence, joinedPages.size(), 4);
        joinedPages.push_back (page);
        lacing.clear();
        body.clear();
    };
    for (size_t i = firstAudioPage (pages); i < pages.size(); ++i)
    {
        const auto& page = pages[i];
        const auto segments = (size_t)(std::uint8_t)page[26];
        if (!lacing.empty() && lacing.size() + segments > 255)
            close (pages[i - 1]);
        if (lacing.empty())
            first = page;
        lacing += page.substr (27, segments);
        body += page.substr (27 + segments);
    }
    close (pages.back());
    return joinedPages;
}

/** The second opinion: libvorbisfile, every link from the first, samples as float bits. */
std::vector<std::vector<std::int32_t>> vorbisfileDecode (const std::string& bytes)
{
    struct Source
    {
        const std::string& bytes;
        size_t at = 0;
    } source{bytes};
    ov_callbacks callbacks{};
    callbacks.read_func = [] (void* buffer, size_t size, size_t count, void* s) -> size_t
    {
        auto& src = *static_cast<Source*> (s);
        const auto n = std::min (size * count, src.bytes.size() - src.at);
        std::memcpy (buffer, src.bytes.data() + src.at, n);
        src.at += n;
        return size == 0 ? 0 : n / size;
    };
    callbacks.seek_func = [] (void* s, ogg_int64_t offset, int whence) -> int
    {
        auto& src = *static_cast<Source*> (s);
        const auto base = whence == SEEK_CUR   ? (ogg_int64_t)src.at
                          : whence == SEEK_END ? (ogg_int64_t)src.bytes.size()
                                               : 0;
        if (base + offset < 0 || base + offset > (ogg_int64_t)src.bytes.size())
            return -1;
        src.at = (size_t)(base + offset);
        return 0;
    };
    callbacks.tell_func = [] (void* s) -> long { return (long)static_cast<Source*> (s)->at; };
    OggVorbis_File file;
    std::vector<std::vector<std::int32_t>> samples;
    if (ov_open_callbacks (&source, &file, nullptr, 0, callbacks) != 0)
        return samples;
    if (ov_streams (&file) > 1)
        ov_pcm_seek (&file, 0);
    samples.resize ((size_t)ov_info (&file, 0)->channels);
    float** pcm = nullptr;
    int link = 0;
    for (long got; (got = ov_read_float (&file, &pcm, 4096, &link)) != 0;)
    {
        if (got < 0)
            continue;
        for (size_t c = 0; c < samples.size(); ++c)
            for (long i = 0; i < got; ++i)
            {
                std::int32_t bits;
                std::memcpy (&bits, &pcm[c][i], 4);
                samples[c].push_back (bits);
            }
    }
    ov_clear (&file);
    return samples;
}

ReadBack readBytes (const std::string& bytes, bool allowTruncated = false, bool allowDamaged = false)
{
    InputFile::Options options;
    options.allowTruncated = allowTruncated;
    options.allowDamaged = allowDamaged;
    return readAll (InputBytes::fromMemory (bytes.data(), bytes.size()), options);
}

/** Two files joined into one chained file; the second gets a serial number of its own. */
std::string chained (const std::string& first, const std::string& second)
{
    auto pages = oggPages (second);
    for (auto& page : pages)
        setOggField (page, oggSerial, 0x5eca11ed, 4);
    return first + joined (pages);
}

// Intact Ogg Vorbis files of every shape the tests can write decode sample for sample as libvorbisfile
// decodes them read from the start (the walk over the pages changes nothing for them).
TEST (RenderOggLinks, IntactFilesAreWhatLibvorbisfileGives)
{
    struct Case
    {
        double rate;
        int channels, frames;
    };
    const Case cases[] = {{48000.0, 2, 48000 * 2},
                          {44100.0, 1, 44100},
                          {96000.0, 2, 30000},
                          {22050.0, 1, 700},
                          {8000.0, 2, 100}};
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channels, " +
                      juce::String (c.frames) + " frames");
        const auto bytes = oggFile (temp, c.rate, c.channels, c.frames);
        ASSERT_FALSE (bytes.empty());
        const auto read = readBytes (bytes);
        ASSERT_EQ (read.error, "");
        EXPECT_TRUE (read.warnings.isEmpty()) << read.warnings.joinIntoString (" ");
        EXPECT_EQ (read.ints, vorbisfileDecode (bytes));
    }
}

/** One page of a logical stream holding one packet, written by libogg. */
std::string oggPageOf (int serial, const std::string& packet, bool first, bool last, int sequence)
{
    ogg_stream_state stream;
    ogg_stream_init (&stream, serial);
    stream.pageno = sequence;
    ogg_packet p{};
    p.packet = (unsigned char*)packet.data();
    p.bytes = (long)packet.size();
    p.b_o_s = first ? 1 : 0;
    p.e_o_s = last ? 1 : 0;
    p.granulepos = 0;
    p.packetno = sequence;
    ogg_stream_packetin (&stream, &p);
    ogg_page page;
    std::string bytes;
    while (ogg_stream_flush (&stream, &page) != 0)
        bytes += std::string ((const char*)page.header, (size_t)page.header_len) +
                 std::string ((const char*)page.body, (size_t)page.body_len);
    ogg_stream_clear (&stream);
    // libogg marks the first page of every stream state it starts as a stream's first.
    if (!first)
        setOggField (bytes, oggFlags, (std::uint8_t)bytes[oggFlags] & ~0x02u, 1);
    return bytes;
}

// An Ogg file may carry other streams beside its Vorbis audio, and the first need not be the Vorbis one (a
// Skeleton index, say): the first Vorbis stream is read, as libvorbisfile reads it. One with no Vorbis
// stream at all is refused as before.
TEST (RenderOggLinks, TheFirstVorbisStreamIsReadWhateverComesFirst)
{
    TempFolder temp;
    const auto vorbis = oggFile (temp, 44100.0, 2, 44100);
    const auto skeleton = std::string ("fishead") + std::string (57, '\0');
    const auto multiplexed =
        oggPageOf (7, skeleton, true, false, 0) + vorbis + oggPageOf (7, "", false, true, 1);
    const auto read = readBytes (multiplexed);
    ASSERT_EQ (read.error, "");
    EXPECT_EQ (read.ints, vorbisfileDecode (vorbis));
    EXPECT_EQ (read.ints, vorbisfileDecode (multiplexed));
    // From a stream that cannot seek, as from standard input, the same.
    size_t offset = 0;
    InputFile::Options inMemory;
    inMemory.spoolStorage = InputSpool::Storage::memory;
    juce::String error;
    auto streamed = InputFile::openStream (
        [&] (void* buffer, juce::int64 size) -> juce::int64
        {
            const auto n =
                std::min<size_t> ((size_t)size, std::min<size_t> (1000, multiplexed.size() - offset));
            std::memcpy (buffer, multiplexed.data() + offset, n);
            offset += n;
            return (juce::int64)n;
        },
        inMemory, error);
    ASSERT_NE (streamed, nullptr) << error;
    EXPECT_EQ (streamed->numFrames, (juce::int64)read.ints[0].size());

    const auto noVorbis = oggPageOf (7, skeleton, true, false, 0) + oggPageOf (7, "", false, true, 1);
    EXPECT_TRUE (readBytes (noVorbis).error.startsWith ("Ogg without Vorbis audio"))
        << readBytes (noVorbis).error;
}

// A chained file (files joined end to end, as streaming servers and `cat` make them) is every link in turn,
// from the first: sample for sample each file decoded on its own, and, where the links have serial numbers
// of their own, what libvorbisfile gives read from the start. A link in another format is refused where it
// begins.
TEST (RenderOggLinks, PlayInOrderFromTheFirstOrAreRefusedWhereTheFormatChanges)
{
    TempFolder temp;
    const auto first = oggFile (temp, 48000.0, 2, 48000, "a.ogg");
    const auto second = oggFile (temp, 48000.0, 2, 30000, "b.ogg");
    auto expected = vorbisfileDecode (first);
    const auto secondDecoded = vorbisfileDecode (second);
    ASSERT_EQ (expected.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
        expected[c].insert (expected[c].end(), secondDecoded[c].begin(), secondDecoded[c].end());

    // Joined as they are, the second file keeps the serial number its encoder gave it; an encoder that
    // always gives the same one makes links that libvorbisfile cannot tell apart.
    auto sameSerial = oggPages (second);
    for (auto& page : sameSerial)
    {
        page.replace (oggSerial, 4, first.substr (oggSerial, 4));
        setOggField (page, oggFlags, (std::uint8_t)page[oggFlags], 1);
    }
    const std::pair<const char*, std::string> joins[] = {
        {"serial numbers of their own", chained (first, second)},
        {"the same serial number", first + joined (sameSerial)}};
    for (const auto& [name, both] : joins)
    {
        SCOPED_TRACE (name);
        const auto read = readBytes (both);
        ASSERT_EQ (read.error, "");
        EXPECT_TRUE (read.warnings.isEmpty()) << read.warnings.joinIntoString (" ");
        EXPECT_EQ (read.ints, expected);
        if (both == joins[0].second)
        {
            EXPECT_EQ (read.ints, vorbisfileDecode (both));
        }
    }

    // Pages missing in the second link: refused where the pages say, counted from the first link's start,
    // which is where the decode meets them.
    auto holed = oggPages (second);
    for (auto& page : holed)
        setOggField (page, oggSerial, 0x5eca11ed, 4);
    holed.erase (holed.begin() + (long)holed.size() / 2);
    const auto withHole = first + joined (holed);
    const auto refusedHole = readBytes (withHole);
    const auto repaired = readBytes (withHole, false, true);
    ASSERT_EQ (repaired.error, "");
    const auto at = refusedHole.error.fromFirstOccurrenceOf ("damaged audio at sample ", false, false)
                        .upToFirstOccurrenceOf (" ", false, false);
    EXPECT_GT (at.getLargeIntValue(), (juce::int64) (expected[0].size() - secondDecoded[0].size()))
        << refusedHole.error;
    EXPECT_TRUE (repaired.warnings.joinIntoString (" ").contains ("the first at sample " + at + " ("))
        << repaired.warnings.joinIntoString (" ") << " / " << refusedHole.error;

    struct Case
    {
        const char* name;
        double rate;
        int channels;
        const char* change;
    };
    const Case cases[] = {{"another rate", 44100.0, 2, "to 44100 Hz 2 channels"},
                          {"another channel count", 48000.0, 1, "to 48000 Hz mono"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto other = oggFile (temp, c.rate, c.channels, 20000, "c.ogg");
        const auto refused = readBytes (chained (first, other), true, true);
        EXPECT_TRUE (refused.error.contains (
            juce::String ("changes from 48000 Hz 2 channels ") + c.change + " at sample " +
            juce::String (expected[0].size() - secondDecoded[0].size()) + ", where its stream 2 of 2 begins"))
            << refused.error;
    }
}

// A chained file whose first link stops without its end-of-stream page (a file cut short, with another
// joined on after it) is cut as a file cut at its end is: refused, naming the sample where the link stops,
// or with allowTruncated each link as far as it goes, in turn.
TEST (RenderOggLinks, ALinkCutShortBeforeTheNextIsCut)
{
    TempFolder temp;
    const auto first = oggFile (temp, 48000.0, 2, 48000, "a.ogg");
    const auto second = oggFile (temp, 48000.0, 2, 30000, "b.ogg");
    const std::pair<const char*, std::function<void (std::vector<std::string>&)>> cuts[] = {
        {"end of stream unmarked", [] (auto& p) { setOggField (p.back(), oggFlags, 0, 1); }},
        {"last pages missing", [] (auto& p) { p.resize (p.size() - 2); }}};
    for (const auto& [name, cut] : cuts)
    {
        SCOPED_TRACE (name);
        auto pages = oggPages (first);
        cut (pages);
        const auto cutFirst = joined (pages);
        auto expected = vorbisfileDecode (cutFirst);
        const auto secondDecoded = vorbisfileDecode (second);
        ASSERT_EQ (expected.size(), 2u);
        const auto stop = expected[0].size();
        for (size_t c = 0; c < 2; ++c)
            expected[c].insert (expected[c].end(), secondDecoded[c].begin(), secondDecoded[c].end());

        const auto both = chained (cutFirst, second);
        const auto refused = readBytes (both);
        EXPECT_TRUE (
            refused.error.startsWith ("stream 1 of the 2 in the Ogg file ends without its last page at "
                                      "sample " +
                                      juce::String (stop) + " "))
            << refused.error;
        EXPECT_TRUE (refused.error.endsWith ("it was cut short; --allow-truncated renders what is there"))
            << refused.error;
        const auto read = readBytes (both, true);
        ASSERT_EQ (read.error, "");
        EXPECT_TRUE (read.warnings.joinIntoString (" ").contains ("cut short; rendering what is there"))
            << read.warnings.joinIntoString (" ");
        EXPECT_EQ (read.ints, expected);
    }
}

// Pages of a stream after its end-of-stream page, with no new link begun (a copy of its last page, or of
// pages before it): libvorbisfile plays them as more audio, ours would have stopped at the end. Refused,
// whatever the options.
TEST (RenderDamagedOgg, PagesAfterTheEndOfTheStreamAreRefused)
{
    TempFolder temp;
    const auto pages = oggPages (oggFile (temp, 48000.0, 2, 30000));
    ASSERT_GT (pages.size(), 4u);
    const std::pair<const char*, std::string> cases[] = {
        {"its last page again", joined (pages) + pages.back()},
        {"a page from before its end", joined (pages) + pages[pages.size() - 2]}};
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        for (const bool allow : {false, true})
            EXPECT_EQ (readBytes (bytes, allow, allow).error,
                       "damaged Ogg header: pages of its stream follow its end-of-stream page; it cannot be "
                       "repaired");
    }
}

// Crafted Ogg files: each fault is named, refused without the option that accepts it, and with that option
// the audio stays where it belongs (its end sample for sample the undamaged decode) or ends where the file
// ends. A position no page could have held is refused whatever the options, quickly.
TEST (RenderDamagedOgg, EveryFaultIsNamedAndRepairedOnlyWithinWhatThePagesHeld)
{
    TempFolder temp;
    // Not a whole number of blocks: its encoder trims the last packet, as the last page says.
    const auto clean = oggFile (temp, 48000.0, 2, 48000 * 3 + 333);
    const auto pages = oggPages (clean);
    ASSERT_GT (pages.size(), 12u);
    ASSERT_EQ (joined (pages), clean);
    const auto whole = vorbisfileDecode (clean);
    ASSERT_EQ (readBytes (clean).ints, whole);
    const auto audio = firstAudioPage (pages);
    const auto middle = pages.size() / 2;

    enum class Outcome
    {
        cutShort,       // --allow-truncated: what is there, the undamaged decode's start
        damagedInPlace, // --allow-damaged: the whole length, the end as the undamaged decode
        silentToTheEnd, // --allow-damaged: the whole length, the undamaged decode up to silence to the end
        unrepairable    // refused with both options
    };
    struct Case
    {
        const char* name;
        std::function<void (std::vector<std::string>&)> craft;
        const char* error;
        Outcome outcome;
    };
    const Case cases[] = {
        {"last page missing", [] (auto& p) { p.pop_back(); }, "ends without its last page",
         Outcome::cutShort},
        {"end of stream unmarked", [] (auto& p) { setOggField (p.back(), oggFlags, 0, 1); },
         "ends without its last page", Outcome::cutShort},
        {"last position behind the one before",
         [] (auto& p)
         { setOggField (p.back(), oggGranule, (std::uint64_t)granuleOf (p[p.size() - 2]) - 5000, 8); },
         "ends without its last page", Outcome::cutShort},
        {"first audio page missing", [audio] (auto& p) { p.erase (p.begin() + (long)audio); },
         "pages at the start of the stream are missing", Outcome::damagedInPlace},
        {"page in the middle missing", [middle] (auto& p) { p.erase (p.begin() + (long)middle); },
         "pages of the stream are missing", Outcome::damagedInPlace},
        // Its length is known from the positions around it, however much one page of it held.
        {"one of few large pages missing",
         [] (auto& p)
         {
             p = fewLargePages (p);
             ASSERT_LT (p.size() - firstAudioPage (p), 8u) << "not few pages";
             p.erase (p.begin() + (long)firstAudioPage (p) + 1);
         },
         "pages of the stream are missing", Outcome::damagedInPlace},
        // The last page's position is where the stream ends less what the encoder trimmed off its last
        // packet, which nothing tells: where its audio begins is not known.
        {"page before the last missing", [] (auto& p) { p.erase (p.end() - 2); },
         "pages of the stream are missing", Outcome::silentToTheEnd},
        {"one of few large pages, the one before the last, missing",
         [] (auto& p)
         {
             p = fewLargePages (p);
             p.erase (p.end() - 2);
         },
         "pages of the stream are missing", Outcome::silentToTheEnd},
        // Its positions start where the longer stream it was cut from was: counted from its own start.
        {"page in the middle missing, the stream cut from a longer one",
         [audio, middle] (auto& p)
         {
             for (size_t i = audio; i < p.size(); ++i)
                 setOggField (p[i], oggGranule, (std::uint64_t)granuleOf (p[i]) + 480000, 8);
             p.erase (p.begin() + (long)middle);
         },
         "pages of the stream are missing", Outcome::damagedInPlace},
        {"page repeated", [middle] (auto& p) { p.insert (p.begin() + (long)middle, p[middle]); },
         "a page of the stream is repeated", Outcome::damagedInPlace},
        {"last page claims 2^40 samples", [] (auto& p) { setOggField (p.back(), oggGranule, 1ULL << 40, 8); },
         "cannot be repaired", Outcome::unrepairable},
        {"page in the middle claims an hour",
         [middle] (auto& p)
         {
             for (size_t i = middle; i < p.size(); ++i)
                 setOggField (p[i], oggGranule, (std::uint64_t)granuleOf (p[i]) + 48000ULL * 3600, 8);
         },
         "cannot be repaired", Outcome::unrepairable},
        {"page after a missing one claims an hour",
         [middle] (auto& p)
         {
             p.erase (p.begin() + (long)middle);
             for (size_t i = middle; i < p.size(); ++i)
                 setOggField (p[i], oggGranule, (std::uint64_t)granuleOf (p[i]) + 48000ULL * 3600, 8);
         },
         "cannot be repaired", Outcome::unrepairable},
        // Each missing page can only have held so much, and all of them no more than the whole file.
        {"a million pages missing, the page after them an hour on",
         [middle] (auto& p)
         {
             for (size_t i = middle; i < p.size(); ++i)
             {
                 setOggField (p[i], oggSequence, i + 1000000, 4);
                 setOggField (p[i], oggGranule, (std::uint64_t)granuleOf (p[i]) + 48000ULL * 3600, 8);
             }
         },
         "cannot be repaired", Outcome::unrepairable},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto crafted = pages;
        c.craft (crafted);
        const auto bytes = joined (crafted);

        const auto refused = readBytes (bytes);
        EXPECT_TRUE (refused.error.contains (c.error)) << refused.error;
        const bool damaged = c.outcome == Outcome::damagedInPlace || c.outcome == Outcome::silentToTheEnd;
        if (damaged)
        {
            EXPECT_TRUE (refused.error.startsWith ("damaged audio at sample ")) << refused.error;
            // Before any audio is decoded: the pages say where.
            juce::String error;
            EXPECT_EQ (InputFile::open (InputBytes::fromMemory (bytes.data(), bytes.size()), {}, error),
                       nullptr);
            EXPECT_EQ (error, refused.error);
        }
        if (juce::String (c.name) == "first audio page missing")
        {
            EXPECT_TRUE (refused.error.startsWith ("damaged audio at sample 0 (")) << refused.error;
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto read =
            readBytes (bytes, c.outcome == Outcome::cutShort || c.outcome == Outcome::unrepairable,
                       c.outcome != Outcome::cutShort);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
        if (c.outcome == Outcome::unrepairable)
        {
            EXPECT_TRUE (read.error.contains (c.error)) << read.error;
            continue;
        }
        ASSERT_EQ (read.error, "");
        ASSERT_EQ (read.ints.size(), 2u);
        const auto n = read.ints[0].size();
        if (c.outcome == Outcome::cutShort)
        {
            EXPECT_TRUE (read.warnings.joinIntoString (" ").contains ("cut short"))
                << read.warnings.joinIntoString (" ");
            ASSERT_GT (n, 48000u);
            ASSERT_LE (n, whole[0].size());
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ (read.ints[0][i], whole[0][i]) << "sample " << i;
            continue;
        }
        EXPECT_TRUE (read.warnings.joinIntoString (" ").contains (c.error))
            << read.warnings.joinIntoString (" ");
        // The decode meets the damage where the refusal said it was.
        const auto sampleAfter = [] (const juce::String& text, const char* words) {
            return text.fromFirstOccurrenceOf (words, false, false).upToFirstOccurrenceOf (" ", false, false);
        };
        EXPECT_EQ (sampleAfter (read.warnings.joinIntoString (" "), "the first at sample "),
                   sampleAfter (refused.error, "damaged audio at sample "))
            << read.warnings.joinIntoString (" ") << " / " << refused.error;
        ASSERT_EQ (n, whole[0].size());
        if (c.outcome == Outcome::silentToTheEnd)
        {
            size_t hole = 0;
            while (hole < n && read.ints[0][hole] == whole[0][hole])
                ++hole;
            EXPECT_GT (hole, 48000u);
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t i = hole; i < n; ++i)
                    ASSERT_EQ (read.ints[ch][i], 0) << "channel " << ch << ", sample " << i;
            continue;
        }
        for (size_t i = n - 48000; i < n; ++i)
            ASSERT_EQ (read.ints[0][i], whole[0][i]) << "sample " << i;
    }
}

//==============================================================================
/** Changes a FLAC file's stream information in place: byte at (counted from the start of the block's body),
    the bits under mask set to value. */
void patchStreamInfo (const juce::File& file, int at, std::uint8_t mask, std::uint8_t value)
{
    auto block = contentOf (file);
    auto* bytes = static_cast<std::uint8_t*> (block.getData());
    bytes[8 + at] = (std::uint8_t) ((bytes[8 + at] & ~mask) | (value & mask));
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// The stream information says how to read the frames; frames that say otherwise (a rate, a channel count or
// a sample width of their own) make the file unreadable as one whole, whatever the options: it is refused
// in one line that names both.
TEST (RenderFlacStreamInfo, FramesThatDisagreeWithItAreRefused)
{
    struct Patch
    {
        int at;
        std::uint8_t mask, value;
    };
    struct Case
    {
        const char* name;
        std::vector<Patch> patches;
        const char* error;
    };
    // Rate: 20 bits from byte 10 (48000 Hz is 0x0BB80, 44100 Hz 0x0AC44); channels - 1: 3 bits of byte 12;
    // bits - 1: 5 bits, the last of byte 12 and the first four of byte 13.
    const Case cases[] = {
        {"rate 44.1 kHz over 48 kHz frames",
         {{10, 0xff, 0x0a}, {11, 0xff, 0xc4}, {12, 0xf0, 0x40}},
         "its frames hold 48000 Hz audio, its stream information says 44100 Hz"},
        {"mono over stereo frames",
         {{12, 0x0e, 0x00}},
         "its frames hold 2 channels, its stream information says 1"},
        {"24 bits over 16-bit frames",
         {{12, 0x01, 0x01}, {13, 0xf0, 0x70}},
         "its frames hold 16-bit samples, its stream information says 24 bits"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto input = temp["take.flac"];
        writeFlacPattern (input);
        for (const auto& patch : c.patches)
            patchStreamInfo (input, patch.at, patch.mask, patch.value);
        const auto bytes = contentOf (input);
        for (const bool allow : {false, true})
        {
            InputFile::Options options;
            options.allowTruncated = options.allowDamaged = allow;
            const auto read = readAll (InputBytes::fromMemory (bytes.getData(), bytes.getSize()), options);
            EXPECT_TRUE (read.error.startsWith ("damaged FLAC: ")) << read.error;
            EXPECT_TRUE (read.error.contains (c.error)) << read.error;
            EXPECT_FALSE (read.error.contains ("--allow")) << "no option renders it: " << read.error;
        }
    }
}

// The stream information's total is a claim about the frames: more audio than it announces is a damaged
// header (refused, or all of the audio with a warning under allowDamaged), never the audio cut to the claim.
// Its MD5 is checked against the samples decoded, at every sample width.
TEST (RenderFlacStreamInfo, TotalAndChecksumAreCheckedAgainstTheFrames)
{
    TempFolder temp;
    const auto input = temp["take.flac"];
    const auto pattern = writeFlacPattern (input);
    announceFlacLength (input, 1);
    const auto bytes = contentOf (input);
    const auto refused = readAll (InputBytes::fromMemory (bytes.getData(), bytes.getSize()), {});
    EXPECT_EQ (refused.error,
               "damaged FLAC header: its stream information announces 1 samples, its frames hold " +
                   juce::String (flacFrames48k) + "; --allow-damaged renders all of it");
    InputFile::Options allow;
    allow.allowDamaged = true;
    const auto read = readAll (InputBytes::fromMemory (bytes.getData(), bytes.getSize()), allow);
    ASSERT_EQ (read.error, "");
    EXPECT_TRUE (read.warnings.joinIntoString (" ").contains ("rendering all of it"));
    ASSERT_TRUE (holdTheFlacPattern (read.ints, pattern));

    for (const int bits : {8, 16, 24})
        for (const int channels : {1, 2})
        {
            SCOPED_TRACE (juce::String (bits) + " bits, " + juce::String (channels) + " channels");
            auto samples = testPattern (bits, false, 20000);
            samples.resize ((size_t)channels);
            writeExact (input, AudioContainer::flac, bits, false, 44100.0, samples);
            auto file = contentOf (input);
            const auto intact = readAll (InputBytes::fromMemory (file.getData(), file.getSize()), {});
            EXPECT_EQ (intact.error, "");
            // The MD5 is the last 16 bytes of the stream information.
            static_cast<std::uint8_t*> (file.getData())[8 + 34 - 3] ^= 0x10;
            const auto mismatch = readAll (InputBytes::fromMemory (file.getData(), file.getSize()), {});
            EXPECT_TRUE (mismatch.error.contains ("does not match the MD5 checksum")) << mismatch.error;
            const auto anyway = readAll (InputBytes::fromMemory (file.getData(), file.getSize()), allow);
            EXPECT_EQ (anyway.error, "");
            EXPECT_EQ (anyway.ints, intact.ints);
        }
}

/** An ID3v2 tag of the given version holding a title, with a footer when asked (ID3v2.4 only). */
std::string id3Tag (int version, bool footer)
{
    const auto synchsafe = [] (std::uint32_t n)
    {
        return std::string{(char)((n >> 21) & 0x7f), (char)((n >> 14) & 0x7f), (char)((n >> 7) & 0x7f),
                           (char)(n & 0x7f)};
    };
    const std::string text = std::string (1, '\3') + "A title";
    const auto frame = "TIT2" + synchsafe ((std::uint32_t)text.size()) + std::string (2, '\0') + text;
    const auto flags = (char)(footer ? 0x10 : 0);
    const auto size = synchsafe ((std::uint32_t)frame.size());
    return "ID3" + std::string{(char)version, 0, flags} + size + frame +
           (footer ? "3DI" + std::string{(char)version, 0, flags} + size : std::string());
}

// Audio taggers put ID3v2 tags before a FLAC stream; the stream behind is read as if they were not there,
// an ID3v2.4 footer included (libFLAC's own skip does not know it).
TEST (RenderFlacStreamInfo, Id3TagsBeforeTheStreamAreSkipped)
{
    TempFolder temp;
    const auto input = temp["take.flac"];
    const auto pattern = writeFlacPattern (input);
    const auto block = contentOf (input);
    const std::string flac ((const char*)block.getData(), block.getSize());
    const std::pair<const char*, std::string> cases[] = {
        {"ID3v2.3", id3Tag (3, false) + flac},
        {"ID3v2.4 with a footer", id3Tag (4, true) + flac},
    };
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        const auto read = readBytes (bytes);
        ASSERT_EQ (read.error, "");
        ASSERT_TRUE (holdTheFlacPattern (read.ints, pattern));

        // From a stream that delivers a few bytes at a time, as a pipe may: the tag's header arrives in
        // pieces, and the same audio opens.
        const std::string& tagged = bytes;
        for (const size_t piece : {size_t (1), size_t (8)})
        {
            size_t offset = 0;
            InputFile::Options inMemory;
            inMemory.spoolStorage = InputSpool::Storage::memory;
            juce::String error;
            const auto streamed = InputFile::openStream (
                [&] (void* buffer, juce::int64 size) -> juce::int64
                {
                    const auto n = std::min ({(size_t)size, piece, tagged.size() - offset});
                    std::memcpy (buffer, tagged.data() + offset, n);
                    offset += n;
                    return (juce::int64)n;
                },
                inMemory, error);
            ASSERT_NE (streamed, nullptr) << piece << " bytes at a time: " << error;
            EXPECT_EQ (streamed->numFrames, (juce::int64)read.ints[0].size());
        }
    }
}

/** Replaces the first occurrence of from (same length) in a file's bytes. */
void replaceBytes (const juce::File& file, const std::string& from, const std::string& to)
{
    ASSERT_EQ (from.size(), to.size());
    const auto block = contentOf (file);
    std::string bytes ((const char*)block.getData(), block.getSize());
    const auto at = bytes.find (from);
    ASSERT_NE (at, std::string::npos) << from;
    bytes.replace (at, from.size(), to);
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// A FLAC's comments go into the rendered FLAC as they are, except those the FLAC encoder cannot take (each
// dropped with a warning naming it, where before the whole render failed) and the loudness comments the
// render makes stale (dropped with a note).
TEST (RenderFlacComments, WhatTheEncoderCannotTakeOrTheRenderMakesStaleIsDroppedByName)
{
    TempFolder temp;
    const auto input = temp["take.flac"];
    AudioMetadata metadata;
    // Written legal, then given the bytes a tagger could leave (libFLAC's encoder refuses them).
    metadata.comments = {"ARTIST=Ana Ruiz",
                         "TITLE=Caf\xc3\xa9",
                         "NO=EQUALS",
                         "BAD=NAME",
                         "LATIN1=Cafe",
                         "NUL=AB",
                         "REPLAYGAIN_TRACK_GAIN=-3.20 dB",
                         "r128_track_gain=-512"};
    writeExact (input, AudioContainer::flac, 16, false, 48000.0, testPattern (16, false, 4800), metadata);
    replaceBytes (input, "NO=EQUALS", "NO_EQUALS");
    replaceBytes (input, "BAD=NAME", "B\x7f\x44=NAME");
    replaceBytes (input, "LATIN1=Cafe", "LATIN1=Caf\xe9");
    replaceBytes (input, "NUL=AB", std::string ("NUL=A\0", 6));

    const auto output = temp["take-out.flac"];
    const auto result =
        runTool ({"--bypass", "-q", "-o", output.getFullPathName(), input.getFullPathName()}, temp);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    const auto prefix = "trivelle-render: " + input.getFullPathName() + ": warning: dropped the comment ";
    const auto cannot = ", so the FLAC encoder cannot take it";
    juce::StringArray warnings;
    warnings.add (prefix + "\"NO_EQUALS\": it has no '='" + cannot);
    warnings.add (prefix + "\"B\\x7fD=NAME\": its name has characters a Vorbis comment cannot have" + cannot);
    warnings.add (prefix + "\"LATIN1=Caf\\xe9\": it is not valid UTF-8" + cannot);
    warnings.add (prefix + "\"NUL=A\\x00\": it holds a NUL byte" + cannot);
    warnings.add (prefix + "REPLAYGAIN_TRACK_GAIN: the render changes the loudness it describes");
    warnings.add (prefix + "r128_track_gain: the render changes the loudness it describes");
    EXPECT_EQ (linesOf (result.err), warnings);
    EXPECT_EQ (flacComments (output), (std::vector<std::string>{"ARTIST=Ana Ruiz", "TITLE=Caf\xc3\xa9"}));
}

/** FLAC's frame checksums: CRC-8 (polynomial 0x07) over the header, CRC-16 (0x8005) over the frame. */
std::uint32_t flacCrc (const std::string& bytes, int width, std::uint32_t polynomial)
{
    std::uint32_t crc = 0;
    const auto top = 1u << (width - 1), mask = (1u << width) - 1;
    for (const auto byte : bytes)
    {
        crc ^= (std::uint32_t) (std::uint8_t)byte << (width - 8);
        for (int i = 0; i < 8; ++i)
            crc = ((crc & top) != 0 ? (crc << 1) ^ polynomial : crc << 1) & mask;
    }
    return crc;
}

/** Gives a FLAC frame (fixed block size: its header holds a frame number) another number, with both of
    its checksums made right again. */
std::string renumberFlacFrame (const std::string& frame, std::uint64_t number)
{
    const auto byte = [&] (size_t i) { return (std::uint8_t)frame[i]; };
    size_t at = 4;
    int more = 0;
    for (auto lead = byte (at); (lead & 0x80) != 0 && more < 7; lead = (std::uint8_t) (lead << 1))
        ++more;
    at += more == 0 ? 1 : (size_t)more;
    const int sizeCode = byte (2) >> 4, rateCode = byte (2) & 0x0f;
    const size_t extras = (sizeCode == 6   ? 1
                           : sizeCode == 7 ? 2
                                           : 0) +
                          (rateCode == 12                     ? 1
                           : rateCode >= 13 && rateCode <= 14 ? 2
                                                              : 0);

    // The number as FLAC's extended UTF-8 (up to 36 bits).
    std::string coded;
    if (number < 0x80)
        coded = std::string (1, (char)number);
    else
    {
        int length = 2;
        while (length < 7 && number >= (1ULL << (5 * length + 1)))
            ++length;
        coded.resize ((size_t)length);
        for (int i = length - 1; i > 0; --i, number >>= 6)
            coded[(size_t)i] = (char)(0x80 | (number & 0x3f));
        coded[0] = (char)((0xff00 >> length) | number);
    }
    auto header = frame.substr (0, 4) + coded + frame.substr (at, extras);
    header += (char)flacCrc (header, 8, 0x07);
    auto renumbered = header + frame.substr (at + extras + 1, frame.size() - (at + extras + 1) - 2);
    const auto crc = flacCrc (renumbered, 16, 0x8005);
    return renumbered + (char)(crc >> 8) + (char)crc;
}

// A frame whose number jumps far ahead with no bytes lost before it (a header that lies, its checksums
// made right) is not hours of lost audio: allowDamaged repairs only what the skipped bytes could have held,
// so this is refused whatever the options, quickly.
TEST (RenderDamagedFlac, AFrameNumberThatJumpsCannotBeRepaired)
{
    FlacPatternFile flac;
    const auto& frames = flac.frames;
    const auto& bytes = flac.bytes;
    ASSERT_GT (frames.size(), 8u);
    for (const auto& c :
         {std::pair<const char*, juce::int64>{"header total kept", 48000}, {"header total 0", 0}})
    {
        SCOPED_TRACE (c.first);
        const auto& frame = frames[5];
        auto crafted = bytes.substr (0, (size_t)frame.start) +
                       renumberFlacFrame (
                           bytes.substr ((size_t)frame.start, (size_t)(frame.end - frame.start)), 200000) +
                       bytes.substr ((size_t)frame.end);
        const auto file = flac.temp["jump.flac"];
        ASSERT_TRUE (file.replaceWithData (crafted.data(), crafted.size()));
        announceFlacLength (file, c.second);
        const auto content = contentOf (file);
        for (const bool allow : {false, true})
        {
            InputFile::Options options;
            options.allowDamaged = options.allowTruncated = allow;
            const auto started = juce::Time::getMillisecondCounterHiRes();
            const auto read =
                readAll (InputBytes::fromMemory (content.getData(), content.getSize()), options);
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
            EXPECT_TRUE (read.error.contains ("a frame claims to start at sample " +
                                              juce::String (200000LL * frame.length)))
                << read.error;
            EXPECT_TRUE (read.error.contains ("cannot be repaired")) << read.error;
        }
    }
}

// Bytes lost in place over several frames (zeroed, as a bad sector reads): damage from the first of them,
// and with allowDamaged silence of exactly their length, which their bytes could hold, every other sample
// the input's own.
TEST (RenderDamagedFlac, ABurstOverSeveralFramesIsTheirLengthOfSilence)
{
    FlacPatternFile flac;
    const auto& frames = flac.frames;
    ASSERT_GT (frames.size(), 8u);
    const auto& first = frames[3];
    const auto& last = frames[5];
    auto crafted = flac.bytes;
    std::fill (crafted.begin() + first.start, crafted.begin() + last.end, '\0');

    const auto refused = readAll (InputBytes::fromMemory (crafted.data(), crafted.size()), {});
    EXPECT_TRUE (
        refused.error.startsWith ("damaged audio at sample " + juce::String (first.firstSample) + " ("))
        << refused.error;
    InputFile::Options allow;
    allow.allowDamaged = true;
    const auto read = readAll (InputBytes::fromMemory (crafted.data(), crafted.size()), allow);
    ASSERT_EQ (read.error, "");
    const auto lostEnd = last.firstSample + last.length;
    EXPECT_TRUE (read.warnings.joinIntoString (" ").startsWith (
        "1 damaged stretch of audio (" + juce::String (lostEnd - first.firstSample) + " samples)"))
        << read.warnings.joinIntoString (" ");
    ASSERT_EQ (read.ints.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ (read.ints[c].size(), (size_t)flacFrames48k);
        for (juce::int64 i = 0; i < flacFrames48k; ++i)
        {
            const bool lost = i >= first.firstSample && i < lostEnd;
            ASSERT_EQ (read.ints[c][(size_t)i],
                       lost ? 0 : leftJustified (flac.pattern[c][(size_t)i], 16, false))
                << "channel " << c << ", sample " << i;
        }
    }
}

// A damaged frame header that still passes its CRC-8 can claim a long frame of raw samples, which takes in
// the good frames after it until its CRC-16 fails. Those frames are still found and played in their place:
// the stream is refused as damaged, and with allowDamaged every sample is the input's own.
TEST (RenderDamagedFlac, GoodFramesAfterADamagedHeaderThatClaimsThemAreFound)
{
    FlacPatternFile flac;
    const auto& pattern = flac.pattern;
    const auto& frames = flac.frames;
    const auto& bytes = flac.bytes;
    ASSERT_GT (frames.size(), 8u);
    const auto& frame = frames[5];
    const auto original = bytes.substr ((size_t)frame.start, 16);
    const auto byte = [&] (size_t i) { return (std::uint8_t)original[i]; };
    ASSERT_EQ (byte (2) >> 4, 12) << "a fixed block size of 4096, no size bytes after the number";
    size_t numberEnd = 5;
    for (auto lead = (std::uint8_t) (byte (4) << 1); (lead & 0x80) != 0; lead = (std::uint8_t) (lead << 1))
        ++numberEnd;
    const int rateCode = byte (2) & 0x0f;
    const size_t rateBytes = rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    // 8192 samples (16-bit block size code 7), the channels coded independently, then one raw (verbatim)
    // subframe header: 32 KB of what follows are taken as its samples.
    auto header = original.substr (0, 2) + (char)(0x70 | rateCode) + (char)(0x10 | (byte (3) & 0x0f)) +
                  original.substr (4, numberEnd - 4) + std::string ("\x1f\xff", 2) +
                  original.substr (numberEnd, rateBytes);
    header += (char)flacCrc (header, 8, 0x07);
    const auto crafted =
        bytes.substr (0, (size_t)frame.start) + header + '\x02' + bytes.substr ((size_t)frame.start);
    ASSERT_GT (bytes.size() - (size_t)frame.start, 40000u);

    const auto refused = readAll (InputBytes::fromMemory (crafted.data(), crafted.size()), {});
    EXPECT_TRUE (refused.error.startsWith ("damaged audio")) << refused.error;
    InputFile::Options allow;
    allow.allowDamaged = true;
    const auto read = readAll (InputBytes::fromMemory (crafted.data(), crafted.size()), allow);
    ASSERT_EQ (read.error, "");
    ASSERT_TRUE (holdTheFlacPattern (read.ints, pattern));
}

/** A crafted stream whose damage takes no audio's place: refused, naming the sample where the damage is met
    and its cause; with allowDamaged every sample of the pattern in its place, and one warning, returned. */
juce::String refusedThenWhole (const std::string& crafted, juce::int64 met, const char* cause,
                               const std::vector<std::vector<std::int32_t>>& pattern)
{
    const auto refused = readAll (InputBytes::fromMemory (crafted.data(), crafted.size()), {});
    EXPECT_TRUE (refused.error.startsWith ("damaged audio at sample " + juce::String (met) + " ("))
        << refused.error;
    EXPECT_TRUE (refused.error.contains (cause)) << refused.error;

    InputFile::Options allow;
    allow.allowDamaged = true;
    const auto read = readAll (InputBytes::fromMemory (crafted.data(), crafted.size()), allow);
    EXPECT_EQ (read.error, "");
    EXPECT_EQ (read.warnings.size(), 1) << read.warnings.joinIntoString (" ");
    EXPECT_TRUE (holdTheFlacPattern (read.ints, pattern));
    return read.warnings.joinIntoString (" ");
}

// A frame copied twice (the copy right after it, or at the end of the stream) repeats audio already read:
// damage that libFLAC's own MD5 check sees, refused naming where the copy comes, and with allowDamaged the
// copy is not delivered again: every sample the input's own, in its place.
TEST (RenderDamagedFlac, ARepeatedFrameIsDamageAndPlaysOnce)
{
    FlacPatternFile flac;
    const auto& pattern = flac.pattern;
    const auto& frames = flac.frames;
    const auto& bytes = flac.bytes;
    ASSERT_GT (frames.size(), 8u);
    const auto& frame = frames[5];
    const auto copy = bytes.substr ((size_t)frame.start, (size_t)(frame.end - frame.start));
    struct Case
    {
        const char* name;
        std::string bytes;
        /** Where the copy comes, in the audio. */
        juce::int64 met;
    };
    const Case cases[] = {{"after itself",
                           bytes.substr (0, (size_t)frame.end) + copy + bytes.substr ((size_t)frame.end),
                           frame.firstSample + frame.length},
                          {"at the end", bytes + copy, flacFrames48k}};
    for (const auto& [name, crafted, met] : cases)
    {
        SCOPED_TRACE (name);
        refusedThenWhole (crafted, met, "a frame repeats audio delivered before", pattern);
    }
}

// A damaged stray frame (junk that fails its checksum) between two good frames takes no audio's place:
// it is damage where it is met, but the good frame after it is neither counted as damaged nor replaced,
// and the warning says that no sample was replaced.
TEST (RenderDamagedFlac, AStrayFrameFailingItsChecksumLeavesTheNextFrameIntact)
{
    FlacPatternFile flac;
    const auto& pattern = flac.pattern;
    const auto& frames = flac.frames;
    const auto& bytes = flac.bytes;
    ASSERT_GT (frames.size(), 8u);
    const auto frameBytes = [&] (const FlacFrame& f)
    { return bytes.substr ((size_t)f.start, (size_t)(f.end - f.start)); };
    const auto damaged = [] (std::string frame)
    {
        frame[frame.size() / 2] = (char)(frame[frame.size() / 2] ^ 0x08);
        return frame;
    };
    const auto& fifth = frames[5];
    const auto& sixth = frames[6];
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const auto at = (size_t)fifth.end;
    const Case cases[] = {{"a damaged copy of the frame before",
                           bytes.substr (0, at) + damaged (frameBytes (fifth)) + bytes.substr (at)},
                          {"a damaged copy of the frame after",
                           bytes.substr (0, at) + damaged (frameBytes (sixth)) + bytes.substr (at)}};
    for (const auto& [name, crafted] : cases)
    {
        SCOPED_TRACE (name);
        const auto warning =
            refusedThenWhole (crafted, sixth.firstSample, "a frame fails its checksum", pattern);
        EXPECT_TRUE (warning.startsWith ("1 damaged stretch of audio (0 samples) replaced by silence"))
            << warning;
    }
}

// Not one frame that decodes after the stream information: a damaged file rather than one cut short (no
// option renders it, nor does any suggest one would).
TEST (RenderDamagedFlac, NoFrameThatDecodesIsDamageBeyondRepair)
{
    FlacPatternFile flac;
    auto crafted = flac.bytes;
    for (auto i = (size_t)flac.frames[0].start; i < crafted.size(); ++i)
        crafted[i] = (char)(crafted[i] == '\xff' ? 0x7f : crafted[i] ^ 0x55);
    for (const auto& [truncated, damaged] : {std::pair{false, false}, {true, false}, {false, true}})
    {
        SCOPED_TRACE (juce::String ("allowTruncated ") + (truncated ? "on" : "off") + ", allowDamaged " +
                      (damaged ? "on" : "off"));
        InputFile::Options allow;
        allow.allowTruncated = truncated;
        allow.allowDamaged = damaged;
        const auto read = readAll (InputBytes::fromMemory (crafted.data(), crafted.size()), allow);
        EXPECT_EQ (read.error, "damaged FLAC: not one of its frames can be decoded; it cannot be repaired");
    }
}

// Bytes that are no frame, before the first frame or between two, make libFLAC lose its sync and find the
// next frame again: no audio is missing, but the file is damaged (libsndfile reads such a file as empty).
TEST (RenderDamagedFlac, JunkBeforeOrBetweenFramesIsDamageThatLosesNoAudio)
{
    FlacPatternFile flac;
    const auto& bytes = flac.bytes;
    const auto& frames = flac.frames;
    ASSERT_GT (frames.size(), 8u);
    const std::string junk (150, ']');
    struct Case
    {
        const char* name;
        size_t at;
        juce::int64 sample;
    };
    const Case cases[] = {{"before the first frame", (size_t)frames[0].start, 0},
                          {"between two frames", (size_t)frames[5].end, frames[6].firstSample}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto crafted = bytes.substr (0, c.at) + junk + bytes.substr (c.at);
        const auto warning = refusedThenWhole (crafted, c.sample, "lost sync", flac.pattern);
        EXPECT_TRUE (warning.startsWith ("1 damaged stretch of audio (0 samples) replaced by silence"))
            << warning;
    }
}

// The whole path from bytes in memory to bytes out, with no file: the same output as rendering the file,
// byte for byte (what a fuzzer drives).
TEST (RenderFromMemory, GivesTheSameBytesAsTheFile)
{
    TempFolder temp;
    const auto input = temp["in.wav"];
    writeFile (input, testSignal (2, 12000, 48000.0), 48000.0, 24);
    const auto options = optionsFrom ({"--mix", "70"});
    ASSERT_TRUE (AudioFileRenderer (options).render (input, temp["out.wav"]).ok());

    const auto bytes = contentOf (input);
    juce::String error;
    auto opened = InputFile::open (InputBytes::fromMemory (bytes.getData(), bytes.getSize()), {}, error);
    ASSERT_NE (opened, nullptr) << error;
    juce::MemoryBlock rendered;
    const auto report = AudioFileRenderer (options).renderToStream (
        *opened, AudioContainer::wav, std::make_unique<juce::MemoryOutputStream> (rendered, false));
    ASSERT_TRUE (report.ok()) << report.error;
    EXPECT_TRUE (rendered == contentOf (temp["out.wav"]));

    // And from a stream that cannot seek, kept in memory rather than in $TMPDIR.
    size_t offset = 0;
    InputFile::Options inMemory;
    inMemory.spoolStorage = InputSpool::Storage::memory;
    auto streamed = InputFile::openStream (
        [&] (void* buffer, juce::int64 size) -> juce::int64
        {
            const auto n = std::min<size_t> ((size_t)size, std::min<size_t> (1000, bytes.getSize() - offset));
            std::memcpy (buffer, (const char*)bytes.getData() + offset, n);
            offset += n;
            return (juce::int64)n;
        },
        inMemory, error);
    ASSERT_NE (streamed, nullptr) << error;
    EXPECT_EQ (streamed->numFrames, 12000);
}

//==============================================================================
std::string le32 (std::uint32_t v)
{
    return std::string ({(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)});
}

std::string be32 (std::uint32_t v)
{
    return std::string ({(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v});
}

std::string be16 (std::uint32_t v)
{
    return std::string ({(char)(v >> 8), (char)v});
}

struct HostileCase
{
    const char* name;
    const char* extension;
    std::vector<NewChunk> chunks;
    int exitCode;
    /** The warnings (or the one error), in order; FILEBYTES stands for what the file holds after a header. */
    std::vector<const char*> lines;
};

void PrintTo (const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderHostileMetadata : public ::testing::TestWithParam<HostileCase>
{
};

constexpr juce::int64 megabyte = 1 << 20;

/** Under the sanitizers a program's peak memory is mostly the sanitizer's own (shadow, quarantine), and
    varies by tens of megabytes from run to run and with the runs beside it: there the bound below says
    nothing, and is checked in the other builds only. */
constexpr bool peakMemoryIsTheProgramsOwn = !trivelle::test::runsUnderSanitizer;

/** What a clean render of the same one-second file needs, measured once per test binary. */
long cleanRenderResidentKb()
{
    static const long kb = []
    {
        TempFolder temp;
        writeFile (temp["clean.wav"], testSignal (2, 48000, 48000.0), 48000.0, 16);
        return runTool ({"-q", "--bypass", "-o", temp["out.wav"].getFullPathName(),
                         temp["clean.wav"].getFullPathName()},
                        temp)
            .maxResidentKb;
    }();
    return kb;
}

// Metadata whose counts or sizes claim more than their chunk or their file holds, in a 192 KB file: the
// claim is not believed. The chunk is dropped with a warning, the audio renders whole and unchanged (the
// render is bypassed), nothing else is added; a claim that hides the audio itself is refused in one line.
// Each run's peak memory stays within 64 MB of a clean render's.
TEST_P (RenderHostileMetadata, ClaimsAreCheckedAgainstTheBytes)
{
    const auto& param = GetParam();
    TempFolder temp;
    const auto input = temp[juce::String ("hostile.") + param.extension];
    const auto pattern = testPattern (16, false, 48000);
    writeExact (input, juce::String (param.extension) == "aiff" ? AudioContainer::aiff : AudioContainer::wav,
                16, false, 48000.0, pattern);
    insertChunks (input, param.chunks);
    const auto output = temp[juce::String ("out.") + param.extension];

    RunSettings settings;
    const auto result =
        runTool ({"-q", "--bypass", "-o", output.getFullPathName(), input.getFullPathName()}, temp, settings);

    EXPECT_EQ (result.exitCode, param.exitCode) << result.err;
    const auto lines = linesOf (result.err);
    ASSERT_EQ (lines.size(), (int)param.lines.size()) << result.err;
    for (size_t i = 0; i < param.lines.size(); ++i)
        EXPECT_EQ (lines[(int)i], "trivelle-render: " + input.getFullPathName() + ": " + param.lines[i]);

    if (peakMemoryIsTheProgramsOwn)
    {
        EXPECT_LT (result.maxResidentKb - cleanRenderResidentKb(), 64 * 1024) << "KiB beyond a clean render";
    }
    if (param.exitCode != 0)
    {
        EXPECT_FALSE (output.exists());
        return;
    }
    const auto rendered = readFile (output);
    ASSERT_TRUE (holdTheFlacPattern (rendered.ints, pattern));
    for (const auto& chunk : chunksOf (output))
        for (const auto& hostile : param.chunks)
            EXPECT_NE (chunk.first, hostile.id) << "the damaged chunk was copied";
}

std::vector<NewChunk> manyDamagedCuePoints()
{
    std::vector<NewChunk> chunks;
    for (int i = 0; i < 1000; ++i)
        chunks.push_back ({"cue ", le32 (0x7fffffff) + std::string (24, 'x')});
    return chunks;
}

INSTANTIATE_TEST_SUITE_P (
    Table, RenderHostileMetadata,
    ::testing::Values (
        HostileCase{"wav_cue_count",
                    "wav",
                    {{"cue ", le32 (0x7fffffff) + std::string (24, 'x')}},
                    0,
                    {"warning: dropped the damaged \"cue \" metadata chunk: it claims 2147483647 cue points "
                     "in 28 bytes"}},
        HostileCase{
            "wav_smpl_loops",
            "wav",
            {{"smpl", std::string (28, '\0') + le32 (0xffffffff) + le32 (0)}},
            0,
            {"warning: dropped the damaged \"smpl\" metadata chunk: it claims 4294967295 loops in 36 bytes"}},
        HostileCase{"wav_bext_too_short",
                    "wav",
                    {{"bext", "desk mix"}},
                    0,
                    {"warning: dropped the damaged \"bext\" metadata chunk: it has 8 bytes, fewer than the "
                     "602 of its "
                     "fixed part"}},
        HostileCase{"wav_list_entry_size",
                    "wav",
                    {{"LIST", "INFOIART" + le32 (0x7fffffff) + "Ana"}},
                    0,
                    {"warning: dropped the damaged \"LIST\" metadata chunk: an entry claims 2147483647 bytes "
                     "in a list "
                     "of 15"}},
        HostileCase{
            "wav_list_beyond_the_end",
            "wav",
            {{"LIST", "INFOIART", 0x7ffffff0, true}},
            0,
            {"warning: dropped the damaged \"LIST\" chunk: it claims 2147483632 bytes and the file holds 8 "
             "after its header"}},
        HostileCase{
            "wav_bext_beyond_the_end",
            "wav",
            {{"bext", std::string (700, ' '), 0xffffffff, true}},
            0,
            {"warning: dropped the damaged \"bext\" chunk: it claims 4294967295 bytes and the file holds 700 "
             "after its header"}},
        HostileCase{"wav_chunk_beyond_the_end_before_the_audio",
                    "wav",
                    {{"LIST", "INFO", 0x7ffffff0}},
                    1,
                    {"damaged WAV header: the \"LIST\" chunk claims 2147483632 bytes, more than the file "
                     "holds, and no "
                     "audio follows it"}},
        HostileCase{"wav_a_thousand_damaged_chunks",
                    "wav",
                    manyDamagedCuePoints(),
                    0,
                    {"warning: dropped the damaged \"cue \" metadata chunk: it claims 2147483647 cue points "
                     "in 28 bytes",
                     "warning: dropped the damaged \"cue \" metadata chunk: it claims 2147483647 cue points "
                     "in 28 bytes",
                     "warning: dropped the damaged \"cue \" metadata chunk: it claims 2147483647 cue points "
                     "in 28 bytes",
                     "warning: dropped the damaged \"cue \" metadata chunk: it claims 2147483647 cue points "
                     "in 28 bytes",
                     "warning: 996 more metadata chunks dropped"}},
        HostileCase{
            "aiff_mark_count",
            "aiff",
            {{"MARK", be16 (65535) + be16 (1) + be32 (1000) + std::string ("\x05verse", 6)}},
            0,
            {"warning: dropped the damaged \"MARK\" metadata chunk: it claims 65535 markers in 14 bytes"}},
        HostileCase{
            "aiff_comt_count",
            "aiff",
            {{"COMT", be16 (65535) + be32 (0) + be16 (0) + be16 (4) + "mix!"}},
            0,
            {"warning: dropped the damaged \"COMT\" metadata chunk: it claims 65535 comments in 14 bytes"}},
        HostileCase{
            "aiff_comt_text_length",
            "aiff",
            {{"COMT", be16 (1) + be32 (0) + be16 (0) + be16 (0xffff) + "mix!"}},
            0,
            {"warning: dropped the damaged \"COMT\" metadata chunk: it claims 1 comments in 14 bytes"}},
        HostileCase{
            "aiff_name_beyond_the_end",
            "aiff",
            {{"NAME", "Take", 0x7fffffff, true}},
            0,
            {"warning: dropped the damaged \"NAME\" chunk: it claims 2147483647 bytes and the file holds 4 "
             "after its header"}}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Many small valid chunks cost more to hold than they take in the file: at most a fixed number is kept,
// and the warnings about the rest stay few.
TEST (RenderHostileMetadata, TheNumberOfKeptChunksIsBounded)
{
    TempFolder temp;
    const auto file = temp["many.wav"];
    writeExact (file, AudioContainer::wav, 16, false, 48000.0, {testPattern (16, false, 4800)[0]});
    insertChunks (file, std::vector<NewChunk> (2000, NewChunk{"umid", "abcd"}));
    const auto bytes = contentOf (file);
    auto input = InputBytes::fromMemory (bytes.getData(), bytes.getSize());
    const auto header = AudioHeader::parse (*input, true);
    ASSERT_EQ (header.status, AudioHeader::Status::complete) << header.error;
    EXPECT_EQ (header.metadata.chunks.size(), AudioHeader::maxMetadataChunks);
    ASSERT_EQ (header.warnings.size(), AudioHeader::maxMetadataWarnings + 1);
    EXPECT_EQ (header.warnings[0], "more than 1024 metadata chunks; the \"umid\" chunk is not copied");
    EXPECT_EQ (header.warnings[AudioHeader::maxMetadataWarnings], "972 more metadata chunks dropped");
}

//==============================================================================
// WAV and AIFF files crafted byte for byte: the layouts of samples their headers can describe, and headers
// that contradict themselves.

/** A number's n lowest bytes, in either order. */
std::string bytesOf (std::uint64_t value, int n, bool bigEndian)
{
    std::string s ((size_t)n, '\0');
    for (int i = 0; i < n; ++i)
        s[(size_t)(bigEndian ? n - 1 - i : i)] = (char)(value >> (8 * i));
    return s;
}

struct RawChunk
{
    std::string id;
    std::string body;
    /** The size field, when it is not the body's length. */
    std::int64_t claimedSize = -1;
};

/** magic, the size of what follows, the form type and the chunks (odd bodies padded), in the given byte
    order. */
std::string containerFile (const char* magic, const char* form, const std::vector<RawChunk>& chunks,
                           bool bigEndian, std::int64_t claimedFormSize = -1)
{
    std::string body = form;
    for (const auto& chunk : chunks)
    {
        const auto size = chunk.claimedSize >= 0 ? (std::uint64_t)chunk.claimedSize : chunk.body.size();
        body += chunk.id + bytesOf (size, 4, bigEndian) + chunk.body;
        if (chunk.claimedSize < 0 && (chunk.body.size() & 1) != 0)
            body += '\0';
    }
    return magic +
           bytesOf (claimedFormSize >= 0 ? (std::uint64_t)claimedFormSize : body.size(), 4, bigEndian) + body;
}

std::string wavFormat (int tag, int channels, int blockAlign, int bits, bool bigEndian = false)
{
    return bytesOf ((std::uint64_t)tag, 2, bigEndian) + bytesOf ((std::uint64_t)channels, 2, bigEndian) +
           bytesOf (48000, 4, bigEndian) + bytesOf (48000 * (std::uint64_t)blockAlign, 4, bigEndian) +
           bytesOf ((std::uint64_t)blockAlign, 2, bigEndian) + bytesOf ((std::uint64_t)bits, 2, bigEndian);
}

/** WAVE_FORMAT_EXTENSIBLE, integer samples: bits is the container's, validBits the sample's. */
std::string extensibleFormat (int channels, int blockAlign, int bits, int validBits)
{
    return wavFormat (0xfffe, channels, blockAlign, bits) + bytesOf (22, 2, false) +
           bytesOf ((std::uint64_t)validBits, 2, false) + bytesOf (3, 4, false) +
           std::string ("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
}

constexpr int layoutFrames = 300;

/** The test pattern of that many bits, interleaved, each sample in the top bits of a container of that many
    bytes; the bits below it hold the padding value. */
std::string patternBytes (int bits, int containerBytes, bool bigEndian, std::uint32_t padding = 0)
{
    const auto pattern = testPattern (bits, false, layoutFrames);
    const int spare = 8 * containerBytes - bits;
    std::string bytes;
    for (int i = 0; i < layoutFrames; ++i)
        for (const auto& channel : pattern)
        {
            const auto sample = (std::uint64_t) ((std::uint32_t)channel[(size_t)i] & ((1ull << bits) - 1));
            bytes += bytesOf (sample << spare | (padding & ((1u << spare) - 1)), containerBytes, bigEndian);
        }
    return bytes;
}

std::string wavFile (const std::string& format, const std::string& data)
{
    return containerFile ("RIFF", "WAVE", {{"fmt ", format}, {"data", data}}, false);
}

/** An 80-bit IEEE extended number (AIFF's sample rate) for a positive finite value. */
std::string extended (double value)
{
    int exponent = 0;
    const double fraction =
        std::frexp (value, &exponent); // value = fraction * 2^exponent, fraction in [0.5, 1)
    const auto mantissa = (std::uint64_t)std::ldexp (fraction, 64);
    return bytesOf ((std::uint64_t) (exponent - 1 + 16383), 2, true) + bytesOf (mantissa, 8, true);
}

/** An 80-bit number from its parts: sign and exponent (16 bits), then the 64-bit mantissa. */
std::string extendedBits (std::uint32_t signAndExponent, std::uint64_t mantissa)
{
    return bytesOf (signAndExponent, 2, true) + bytesOf (mantissa, 8, true);
}

std::string aiffCommon (int bits, const std::string& rate)
{
    return bytesOf (2, 2, true) + bytesOf (layoutFrames, 4, true) + bytesOf ((std::uint64_t)bits, 2, true) +
           rate;
}

std::string aiffFile (const std::string& common, const std::string& samples)
{
    return containerFile ("FORM", "AIFF", {{"COMM", common}, {"SSND", std::string (8, '\0') + samples}},
                          true);
}

struct LayoutCase
{
    const char* name;
    std::function<std::string()> file;
    /** The refusal; "" when the file must be read. */
    const char* error;
    /** The pattern's bits (what must come out: testPattern, left-justified). */
    int bits;
    double sampleRate;
    /** The one warning expected, or "". */
    const char* warning;
    /** "" when the second decoders (libsndfile) read the same rate, channels, frames and samples; otherwise
        the row of SecondOpinion's table that says why ours is the right reading (the samples are the ones
        that were written), or "refused" when libsndfile does not read the file. */
    const char* secondOpinion;
};

void PrintTo (const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderPcmLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

// Every sample comes out as written, whatever container its header describes, or the file is refused in
// one line; where libsndfile reads the file too, it agrees sample for sample.
TEST_P (RenderPcmLayouts, EverySampleAsWrittenOrRefused)
{
    const auto& param = GetParam();
    const auto bytes = param.file();
    const auto read = readAll (InputBytes::fromMemory (bytes.data(), bytes.size()), {});
    if (juce::String (param.error).isNotEmpty())
    {
        EXPECT_EQ (read.error, param.error);
        return;
    }
    ASSERT_EQ (read.error, "");
    EXPECT_EQ (read.sampleRate, param.sampleRate);
    EXPECT_EQ (read.warnings, juce::String (param.warning).isEmpty() ? juce::StringArray()
                                                                     : juce::StringArray (param.warning));
    const auto pattern = testPattern (param.bits, false, layoutFrames);
    ASSERT_EQ (read.ints.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ (read.ints[c].size(), (size_t)layoutFrames) << "channel " << c;
        for (size_t i = 0; i < (size_t)layoutFrames; ++i)
            ASSERT_EQ (read.ints[c][i], leftJustified (pattern[c][i], param.bits, false))
                << "channel " << c << ", sample " << i;
    }

    const auto second = SecondOpinion::compare (bytes.data(), bytes.size());
    const juce::String expected (param.secondOpinion);
    if (expected.isEmpty())
        EXPECT_EQ (second.verdict, SecondOpinion::Verdict::agree) << second.detail;
    else if (expected == "refused")
        EXPECT_TRUE (second.detail.startsWith ("libsndfile refuses")) << second.detail;
    else
        EXPECT_NE (second.verdict, SecondOpinion::Verdict::disagree) << second.detail;
    EXPECT_EQ (second.explained.joinIntoString (", "), expected == "refused" ? "" : expected)
        << second.detail;
}

INSTANTIATE_TEST_SUITE_P (
    Table, RenderPcmLayouts,
    ::testing::Values (
        LayoutCase{"wav_16_bits",
                   [] { return wavFile (wavFormat (1, 2, 4, 16), patternBytes (16, 2, false)); }, "", 16,
                   48000.0, "", ""},
        // WAVE_FORMAT_PCM with a block align of 4 bytes a sample: the container, the sample in its top
        // bits. (libsndfile counts the frames by the block align but reads packed 3-byte samples.)
        LayoutCase{"wav_24_bits_in_4_byte_slots",
                   [] { return wavFile (wavFormat (1, 2, 8, 24), patternBytes (24, 4, false)); }, "", 24,
                   48000.0, "", "block align wider than the samples"},
        LayoutCase{"wav_20_bits_in_3_bytes",
                   [] { return wavFile (wavFormat (1, 2, 6, 20), patternBytes (20, 3, false)); }, "", 20,
                   48000.0, "", ""},
        LayoutCase{"wav_extensible_24_valid_bits_in_32",
                   [] { return wavFile (extensibleFormat (2, 8, 32, 24), patternBytes (24, 4, false)); }, "",
                   24, 48000.0, "", ""},
        // The bits below the valid ones are not audio. (libsndfile reads them as audio.)
        LayoutCase{"wav_extensible_padding_below_the_valid_bits",
                   [] { return wavFile (extensibleFormat (2, 6, 24, 20), patternBytes (20, 3, false, 0xa)); },
                   "", 20, 48000.0, "", "padding bits"},
        LayoutCase{"wav_block_align_too_small_for_its_samples",
                   [] { return wavFile (wavFormat (1, 2, 2, 16), patternBytes (16, 2, false)); },
                   "damaged WAV: its block align of 2 bytes does not hold 2 samples of 16 bits", 16, 0, "",
                   ""},
        LayoutCase{"wav_block_align_not_a_whole_number_of_samples",
                   [] { return wavFile (wavFormat (1, 2, 5, 16), patternBytes (16, 2, false)); },
                   "damaged WAV: its block align of 5 bytes does not hold 2 samples of 16 bits", 16, 0, "",
                   ""},
        LayoutCase{"wav_extensible_valid_bits_beyond_the_container",
                   [] { return wavFile (extensibleFormat (2, 4, 16, 24), patternBytes (16, 2, false)); },
                   "damaged WAV: it claims 24 valid bits in 16-bit samples", 16, 0, "", ""},
        LayoutCase{"rifx_16_bits",
                   []
                   {
                       return containerFile (
                           "RIFX", "WAVE",
                           {{"fmt ", wavFormat (1, 2, 4, 16, true)}, {"data", patternBytes (16, 2, true)}},
                           true);
                   },
                   "", 16, 48000.0, "", ""},
        LayoutCase{"rifx_24_bits",
                   []
                   {
                       return containerFile (
                           "RIFX", "WAVE",
                           {{"fmt ", wavFormat (1, 2, 6, 24, true)}, {"data", patternBytes (24, 3, true)}},
                           true);
                   },
                   "", 24, 48000.0, "", ""},
        LayoutCase{"wav_two_format_chunks",
                   []
                   {
                       return containerFile ("RIFF", "WAVE",
                                             {{"fmt ", wavFormat (1, 2, 4, 16)},
                                              {"fmt ", wavFormat (1, 1, 2, 16)},
                                              {"data", patternBytes (16, 2, false)}},
                                             false);
                   },
                   "ambiguous WAV: it has two format chunks", 16, 0, "", ""},
        LayoutCase{"wav_second_format_chunk_after_the_data",
                   []
                   {
                       return containerFile ("RIFF", "WAVE",
                                             {{"fmt ", wavFormat (1, 2, 4, 16)},
                                              {"data", patternBytes (16, 2, false)},
                                              {"fmt ", wavFormat (1, 1, 2, 16)}},
                                             false);
                   },
                   "ambiguous WAV: it has two format chunks", 16, 0, "", ""},
        // (libsndfile plays the last data chunk.)
        LayoutCase{"wav_two_data_chunks",
                   []
                   {
                       const auto samples = patternBytes (16, 2, false);
                       return containerFile (
                           "RIFF", "WAVE",
                           {{"fmt ", wavFormat (1, 2, 4, 16)}, {"data", samples}, {"data", samples}}, false);
                   },
                   "ambiguous WAV: it has two data chunks", 16, 0, "", ""},
        LayoutCase{"rf64_two_data_chunks",
                   []
                   {
                       const auto data = patternBytes (16, 2, false);
                       const auto ds64 = bytesOf (0, 8, false) + bytesOf (data.size(), 8, false) +
                                         bytesOf (layoutFrames, 8, false) + le32 (0);
                       return containerFile ("RF64", "WAVE",
                                             {{"ds64", ds64},
                                              {"fmt ", wavFormat (1, 2, 4, 16)},
                                              {"data", data, 0xffffffff},
                                              {"data", data}},
                                             false, 0xffffffff);
                   },
                   "ambiguous WAV: it has two data chunks", 16, 0, "", ""},
        // Bytes appended past the RIFF's end are not part of it, nor a data chunk among them a second
        // audio chunk. (libsndfile refuses this one.)
        LayoutCase{"wav_data_chunk_past_the_riff_end",
                   []
                   {
                       const auto appended = std::string (64, '\x11');
                       return wavFile (wavFormat (1, 2, 4, 16), patternBytes (16, 2, false)) + "data" +
                              le32 ((std::uint32_t)appended.size()) + appended;
                   },
                   "", 16, 48000.0, "", "refused"},
        // A file cut inside the header of a data chunk after the audio. (libsndfile then reads no audio at
        // all.)
        LayoutCase{
            "wav_data_chunk_header_cut_after_the_audio",
            [] { return wavFile (wavFormat (1, 2, 4, 16), patternBytes (16, 2, false)) + "data\x01\x02"; },
            "", 16, 48000.0, "", "data chunk cut inside its header"},
        LayoutCase{"aiff_two_common_chunks",
                   []
                   {
                       return containerFile ("FORM", "AIFF",
                                             {{"COMM", aiffCommon (16, extended (48000))},
                                              {"SSND", std::string (8, '\0') + patternBytes (16, 2, true)},
                                              {"COMM", aiffCommon (24, extended (48000))}},
                                             true);
                   },
                   "ambiguous AIFF: it has two common chunks", 16, 0, "", ""},
        // (libsndfile plays the last sound data chunk.)
        LayoutCase{"aiff_two_sound_data_chunks",
                   []
                   {
                       const auto samples = std::string (8, '\0') + patternBytes (16, 2, true);
                       return containerFile ("FORM", "AIFF",
                                             {{"COMM", aiffCommon (16, extended (48000))},
                                              {"SSND", samples},
                                              {"SSND", samples}},
                                             true);
                   },
                   "ambiguous AIFF: it has two sound data chunks", 16, 0, "", ""},
        // A streamed data chunk (its size unknown) followed by a chunk: the chunk is not audio.
        // (libsndfile reads it as 3 more frames.)
        LayoutCase{"wav_streamed_then_a_chunk",
                   []
                   {
                       return containerFile ("RIFF", "WAVE",
                                             {{"fmt ", wavFormat (1, 2, 4, 16)},
                                              {"data", patternBytes (16, 2, false), 0xffffffff},
                                              {"LIST", "INFOIART" + le32 (0)}},
                                             false, 0xffffffff);
                   },
                   "", 16, 48000.0, "", "chunk after streamed data"},
        // An RF64 whose ds64 comes after its audio. (libsndfile refuses it.)
        LayoutCase{"rf64_with_its_ds64_after_the_data",
                   []
                   {
                       const auto data = patternBytes (16, 2, false);
                       const auto ds64 = bytesOf (0, 8, false) + bytesOf (data.size(), 8, false) +
                                         bytesOf (layoutFrames, 8, false) + le32 (0);
                       return containerFile (
                           "RF64", "WAVE",
                           {{"fmt ", wavFormat (1, 2, 4, 16)}, {"data", data, 0xffffffff}, {"ds64", ds64}},
                           false, 0xffffffff);
                   },
                   "", 16, 48000.0, "", "refused"},
        // A ds64 too short for its sizes. (libsndfile takes the audio's size from it all the same.)
        LayoutCase{
            "rf64_with_a_ds64_too_short_for_its_sizes",
            []
            {
                const auto data = patternBytes (16, 2, false);
                const auto ds64 =
                    bytesOf (0, 8, false) + bytesOf (data.size() / 2, 8, false) + std::string (3, '\0');
                return containerFile (
                    "RF64", "WAVE",
                    {{"ds64", ds64}, {"fmt ", wavFormat (1, 2, 4, 16)}, {"data", data, 0xffffffff}}, false,
                    0xffffffff);
            },
            "damaged RF64: its ds64 chunk holds 19 bytes, too few for the sizes of the file and its audio",
            16, 0, "", ""},
        LayoutCase{"rf64_with_an_impossible_ds64_size_and_a_data_chunk_size",
                   []
                   {
                       const auto data = patternBytes (16, 2, false);
                       const auto ds64 = bytesOf (0, 8, false) + bytesOf (0xff00000000000100ull, 8, false) +
                                         bytesOf (layoutFrames, 8, false) + le32 (0);
                       return containerFile ("RF64", "WAVE",
                                             {{"ds64", ds64},
                                              {"fmt ", wavFormat (1, 2, 4, 16)},
                                              {"data", data, (std::uint32_t)data.size() - 1}},
                                             false, 0xffffffff);
                   },
                   "damaged RF64: its ds64 chunk gives its audio a size that no file can hold, and its data "
                   "chunk another",
                   16, 0, "", ""},
        LayoutCase{"wav_data_ends_inside_a_frame",
                   [] { return wavFile (wavFormat (1, 2, 4, 16), patternBytes (16, 2, false) + "abc"); }, "",
                   16, 48000.0,
                   "the data chunk ends inside a frame (3 of its 4 bytes); that partial frame is dropped",
                   ""},
        // A plain AIFF whose common chunk goes on as an AIFF-C's, naming float samples: either reading
        // could be meant. (libsndfile reads them as float.)
        LayoutCase{
            "aiff_common_chunk_naming_a_compression",
            []
            {
                return aiffFile (aiffCommon (16, extended (48000)) + "fl32" + std::string (2, '\0'),
                                 patternBytes (16, 2, true));
            },
            "ambiguous AIFF: its common chunk names the compression \"fl32\", as only an AIFF-C file's does",
            16, 0, "", ""},
        LayoutCase{"aiff_12_bits_in_2_bytes",
                   [] { return aiffFile (aiffCommon (12, extended (48000)), patternBytes (12, 2, true)); },
                   "", 12, 48000.0, "", ""},
        // A fraction of a hertz is rounded to the nearest. (libsndfile cuts it off.)
        LayoutCase{"aiff_rate_with_a_fraction",
                   [] { return aiffFile (aiffCommon (16, extended (44100.5)), patternBytes (16, 2, true)); },
                   "", 16, 44101.0, "sample rate 44100.5 Hz rounded to 44101 Hz", "rate rounded"},
        LayoutCase{"aiff_rate_infinite",
                   [] {
                       return aiffFile (aiffCommon (16, extendedBits (0x7fff, 1ull << 63)),
                                        patternBytes (16, 2, true));
                   },
                   "damaged AIFF: its sample rate is infinite", 16, 0, "", ""},
        LayoutCase{"aiff_rate_not_a_number",
                   [] {
                       return aiffFile (aiffCommon (16, extendedBits (0x7fff, 3ull << 62)),
                                        patternBytes (16, 2, true));
                   },
                   "damaged AIFF: its sample rate is not a number", 16, 0, "", ""},
        LayoutCase{"aiff_rate_negative",
                   []
                   {
                       auto rate = extended (44100);
                       rate[0] = (char)(rate[0] | 0x80);
                       return aiffFile (aiffCommon (16, rate), patternBytes (16, 2, true));
                   },
                   "damaged AIFF: its sample rate is negative (-44100 Hz)", 16, 0, "", ""},
        LayoutCase{"aiff_rate_zero",
                   [] { return aiffFile (aiffCommon (16, extendedBits (0, 0)), patternBytes (16, 2, true)); },
                   "damaged AIFF: its sample rate is zero", 16, 0, "", ""},
        LayoutCase{"aiff_rate_denormal",
                   [] { return aiffFile (aiffCommon (16, extendedBits (0, 1)), patternBytes (16, 2, true)); },
                   "damaged AIFF: its sample rate is a denormal number (below 1e-4931)", 16, 0, "", ""},
        LayoutCase{"aiff_rate_beyond_any_double",
                   [] {
                       return aiffFile (aiffCommon (16, extendedBits (0x7ffe, 1ull << 63)),
                                        patternBytes (16, 2, true));
                   },
                   "damaged AIFF: its sample rate is too large to be a rate (2^16383 Hz)", 16, 0, "", ""}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Every header byte of a small file flipped three ways, and the file cut at every header byte and in its
// audio (read as with --allow-truncated): where libsndfile reads the result too, both agree on rate,
// channels, frames and every sample, but for the differences where ours is the reading the headers ask
// for, each a row of SecondOpinion's table (a rounded AIFF rate, padding bits, an AIFF's frames beyond its
// count), which some of these files must meet.
TEST (RenderSecondOpinion, CutsAndFlipsOfWavAndAiffAgreeWithLibsndfile)
{
    const std::vector<std::pair<const char*, std::string>> files{
        {"wav_16", wavFile (wavFormat (1, 2, 4, 16), patternBytes (16, 2, false))},
        {"wav_20_in_3", wavFile (wavFormat (1, 2, 6, 20), patternBytes (20, 3, false))},
        {"wav_extensible_24_in_32", wavFile (extensibleFormat (2, 8, 32, 24), patternBytes (24, 4, false))},
        {"rifx_24",
         containerFile ("RIFX", "WAVE",
                        {{"fmt ", wavFormat (1, 2, 6, 24, true)}, {"data", patternBytes (24, 3, true)}},
                        true)},
        {"aiff_16", aiffFile (aiffCommon (16, extended (48000)), patternBytes (16, 2, true))},
        {"aiff_12", aiffFile (aiffCommon (12, extended (48000)), patternBytes (12, 2, true))}};
    InputFile::Options options;
    options.allowTruncated = true;
    int compared = 0, explained = 0;
    for (const auto& [name, original] : files)
    {
        std::vector<std::string> variants;
        // The audio is a whole number of 2 * layoutFrames bytes; what comes before it is the header.
        const auto headerBytes = original.size() % (2 * layoutFrames);
        for (size_t at = 0; at < headerBytes; ++at)
            for (const std::uint8_t flip : {0x01, 0x80, 0xff})
            {
                auto flipped = original;
                flipped[at] = (char)(flipped[at] ^ flip);
                variants.push_back (flipped);
            }
        for (size_t length = 0; length < original.size(); length += length < 100 ? 1 : 97)
            variants.push_back (original.substr (0, length));

        for (size_t v = 0; v < variants.size(); ++v)
        {
            const auto& bytes = variants[v];
            const auto second = SecondOpinion::compare (bytes.data(), bytes.size(), options);
            if (second.verdict == SecondOpinion::Verdict::notCompared)
                continue;
            ++compared;
            if (!second.explained.isEmpty())
                ++explained;
            EXPECT_EQ (second.verdict, SecondOpinion::Verdict::agree)
                << name << " variant " << v << ": " << second.detail;
        }
    }
    EXPECT_GT (compared, 500) << "the files are read by both often enough to compare";
    EXPECT_GT (explained, 0);
}

//==============================================================================
struct ChangeCase
{
    const char* name;
    const char* extension;
    /** Cuts the file to half its length; otherwise rewrites bytes in its middle, keeping its length. */
    bool cut;
};

void PrintTo (const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderChangingInput : public ::testing::TestWithParam<ChangeCase>
{
};

/** Ten seconds of mono 16-bit audio, dated in the past so that any change shows in its time stamp. */
juce::File tenSeconds (const TempFolder& temp, const juce::String& name)
{
    const auto file = temp[name];
    const auto container = AudioFileWriter::containerFor (file);
    writeExact (file, container, 16, false, 48000.0, {testPattern (16, false, 480000)[0]});
    const struct timeval past[2] = {{978307200, 0}, {978307200, 0}};
    ::utimes (file.getFullPathName().toRawUTF8(), past);
    return file;
}

// The input is cut or rewritten by someone else while it renders: an error naming the change, the old
// output kept, no temporary file left.
TEST_P (RenderChangingInput, IsAnErrorAndTheOldOutputIsKept)
{
    const auto& param = GetParam();
    TempFolder temp;
    const auto input = tenSeconds (temp, juce::String ("in.") + param.extension);
    const auto output = temp[juce::String ("out.") + param.extension];
    output.replaceWithText ("the good take");
    const auto before = temp.listing();

    bool changed = false;
    const auto change = [&] (double)
    {
        if (changed)
            return;
        changed = true;
        const auto size = input.getSize();
        if (param.cut)
        {
            ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), (off_t)(size / 2)), 0);
            return;
        }
        const int fd = ::open (input.getFullPathName().toRawUTF8(), O_WRONLY);
        const std::vector<char> noise (4096, 0x55);
        ASSERT_EQ (::pwrite (fd, noise.data(), noise.size(), (off_t)(size / 2)), (ssize_t)noise.size());
        ::close (fd);
    };
    const auto report = AudioFileRenderer (optionsFrom ({"-q"})).render (input, output, change);

    EXPECT_TRUE (changed);
    EXPECT_TRUE (report.error.startsWith ("changed during the render: ")) << report.error;
    EXPECT_EQ (output.loadFileAsString(), "the good take");
    EXPECT_EQ (temp.listing(), before);
    EXPECT_EQ (TemporaryFiles::count(), 0);
}

INSTANTIATE_TEST_SUITE_P (Table, RenderChangingInput,
                          ::testing::Values (ChangeCase{"wav_cut", "wav", true},
                                             ChangeCase{"wav_rewritten", "wav", false},
                                             ChangeCase{"aiff_cut", "aiff", true},
                                             ChangeCase{"flac_cut", "flac", true},
                                             ChangeCase{"flac_rewritten", "flac", false}),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// The same from another process, as a user would do it: the running renderer notices.
TEST (RenderChangingInput, ACutFromAnotherProcessIsNoticed)
{
    TempFolder temp;
    const auto input = tenSeconds (temp, "in.wav");
    const auto output = temp["out.wav"];
    output.replaceWithText ("the good take");
    const auto outFile = temp.folder.getSiblingFile (temp.folder.getFileName() + ".out");
    const auto errFile = temp.folder.getSiblingFile (temp.folder.getFileName() + ".err");

    const pid_t pid =
        startTool ({"-q", "--block", "16", "-o", output.getFullPathName(), input.getFullPathName()}, outFile,
                   errFile, {});
    bool started = false;
    for (int i = 0; i < 30000 && !started; ++i)
    {
        started = isWritingInto (pid, temp.folder);
        if (!started)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_TRUE (started);
    ASSERT_EQ (std::system (("truncate -s 100000 " + quoted (input.getFullPathName())).toRawUTF8()), 0);
    const auto result = finishTool (pid, outFile, errFile);

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (linesOf (result.err).size(), 1) << result.err;
    EXPECT_TRUE (result.err.startsWith ("trivelle-render: " + input.getFullPathName() +
                                        ": changed during the render: "))
        << result.err;
    EXPECT_EQ (output.loadFileAsString(), "the good take");
    EXPECT_EQ (temp.listing(), (juce::StringArray{"in.wav", "out.wav"}));
}

//==============================================================================
struct StreamCase
{
    const char* name;
    /** Prepares the run: its arguments, and what goes into standard input (through settings.feed). */
    std::function<juce::StringArray (const TempFolder&, RunSettings&)> setUp;
    int exitCode;
    /** On standard error ("" for nothing). */
    const char* message;
    /** Frames in out.wav afterwards (0: no output). */
    int outputFrames;
    /** The most the feeder may get rid of before the renderer stops reading (bytes; 0 for no limit). */
    juce::int64 mostConsumed;
    bool needsRoot = false;
};

void PrintTo (const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderStreams : public ::testing::TestWithParam<StreamCase>
{
};

std::atomic<juce::int64> consumed{0};

/** Feeds the bytes, then (when more is given) that many further bytes of the given value, as long as the
    reader takes them. */
std::function<void (int)> feedBytes (const juce::MemoryBlock& bytes, juce::int64 more = 0, char value = 0)
{
    return [bytes, more, value] (int fd)
    {
        consumed = 0;
        auto send = [fd] (const char* data, size_t size)
        {
            for (size_t done = 0; done < size;)
            {
                const auto written = ::write (fd, data + done, size - done);
                if (written <= 0)
                    return false;
                done += (size_t)written;
                consumed += written;
            }
            return true;
        };
        if (!send ((const char*)bytes.getData(), bytes.getSize()))
            return;
        const std::vector<char> block (65536, value);
        for (juce::int64 left = more; left > 0; left -= (juce::int64)block.size())
            if (!send (block.data(), (size_t)std::min<juce::int64> (left, (juce::int64)block.size())))
                return;
    };
}

/** One second of mono 16-bit audio at 48 kHz in a plain 44-byte-header WAV (sizes at 4 and 40, channels
    at 22). */
juce::MemoryBlock oneSecondBytes (const TempFolder& temp, const char* name)
{
    const auto file = temp[name];
    writeExact (file, AudioContainer::wav, 16, false, 48000.0, {testPattern (16, false, 48000)[0]});
    auto bytes = contentOf (file);
    file.deleteFile();
    return bytes;
}

/** Mono 16-bit AIFF at 48 kHz whose common chunk follows its sound data (the order of chunks is free). */
juce::MemoryBlock commonChunkLast (const TempFolder& temp, int numFrames)
{
    const auto file = temp["common-last.aiff"];
    writeExact (file, AudioContainer::aiff, 16, false, 48000.0, {testPattern (16, false, numFrames)[0]});
    const auto block = contentOf (file);
    file.deleteFile();
    const std::string bytes ((const char*)block.getData(), block.getSize());
    const auto at = bytes.find ("COMM");
    const auto length = 8 + (size_t)(std::uint8_t)bytes[at + 7];
    const auto moved = bytes.substr (0, at) + bytes.substr (at + length) + bytes.substr (at, length);
    return juce::MemoryBlock (moved.data(), moved.size());
}

// Standard input, pipes and devices: the header is read from the stream before anything is kept, so
// garbage is refused after its first bytes; valid audio renders as from a file; a stream longer than its
// header promises, or one that fills $TMPDIR, stops cleanly. Nothing is left in $TMPDIR either way.
TEST_P (RenderStreams, HeaderFirstThenBoundedKeeping)
{
    const auto& param = GetParam();
    if (param.needsRoot && !isRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempFolder temp;
    temp["spool"].createDirectory();
    RunSettings settings;
    settings.environment.push_back ("TMPDIR=" + temp["spool"].getFullPathName().toStdString());
    auto arguments = param.setUp (temp, settings);
    arguments.insert (0, "--bypass");
    arguments.insert (0, "-q");

    const auto result = runTool (arguments, temp, settings);

    EXPECT_EQ (result.exitCode, param.exitCode) << result.err;
    if (juce::String (param.message).isEmpty())
    {
        EXPECT_EQ (result.err, "");
    }
    else
    {
        EXPECT_EQ (linesOf (result.err).size(), 1) << result.err;
        EXPECT_TRUE (result.err.contains (param.message)) << result.err;
    }
    if (param.outputFrames > 0)
        EXPECT_EQ (readFile (temp["out.wav"]).buffer.getNumSamples(), param.outputFrames);
    else
        EXPECT_FALSE (temp["out.wav"].exists());
    if (param.mostConsumed > 0)
    {
        // The feeder stops at the first write after the renderer is gone.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_LE (consumed.load(), param.mostConsumed);
    }
    EXPECT_EQ (temp["spool"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Table, RenderStreams,
    ::testing::Values (
        StreamCase{"zeros_on_standard_input",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       settings.feed = feedBytes ({}, 300 * megabyte);
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   1, "standard input: not a readable audio file", 0, megabyte},
        StreamCase{"random_bytes_from_a_device",
                   [] (const TempFolder& tmp, RunSettings&) {
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "/dev/urandom"};
                   },
                   1, "/dev/urandom: not a readable audio file", 0, 0},
        StreamCase{"unsupported_header_on_standard_input",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       auto bytes = oneSecondBytes (tmp, "in.wav");
                       static_cast<std::uint8_t*> (bytes.getData())[22] = 3; // three channels
                       settings.feed = feedBytes (bytes, 100 * megabyte);
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   1, "standard input: 3 channels; only mono and stereo files are supported", 0, megabyte},
        StreamCase{"wav_on_standard_input",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       settings.feed = feedBytes (oneSecondBytes (tmp, "in.wav"));
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   0, "", 48000, 0},
        StreamCase{"flac_on_standard_input",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       writeExact (tmp["in.flac"], AudioContainer::flac, 16, false, 48000.0,
                                   testPattern (16, false, 48000));
                       settings.feed = feedBytes (contentOf (tmp["in.flac"]));
                       tmp["in.flac"].deleteFile();
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   0, "", 48000, 0},
        StreamCase{"aiff_with_its_common_chunk_last_on_standard_input",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       settings.feed = feedBytes (commonChunkLast (tmp, 48000));
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   0, "", 48000, 0},
        // Beyond the 16 MiB the header is looked for in: the stream is kept whole, then read as a file.
        StreamCase{"aiff_with_its_common_chunk_after_17_mib_of_audio_on_standard_input",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       settings.feed = feedBytes (commonChunkLast (tmp, (int)(17 * megabyte / 2)));
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   0, "", (int)(17 * megabyte / 2), 0},
        // ... unless $TMPDIR has no room for it: then the user is told what to do instead.
        StreamCase{"aiff_with_its_common_chunk_last_beyond_the_room_in_the_temporary_folder",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       const auto spool = tmp["spool"];
                       if (::mount ("tmpfs", spool.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") == 0)
                           const_cast<TempFolder&> (tmp).mounted = spool.getFullPathName();
                       settings.feed = feedBytes (commonChunkLast (tmp, (int)megabyte));
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   1, "; give the file by name instead of through a pipe", 0, 0, true},
        StreamCase{
            "wav_through_a_fifo",
            [] (const TempFolder& tmp, RunSettings&)
            {
                const auto fifo = tmp["pipe.wav"];
                ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644);
                const auto bytes = oneSecondBytes (tmp, "in.wav");
                std::thread (
                    [fifo, bytes]
                    {
                        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY);
                        feedBytes (bytes) (fd);
                        ::close (fd);
                        fifo.deleteFile();
                    })
                    .detach();
                return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), fifo.getFullPathName()};
            },
            0, "", 48000, 0},
        StreamCase{"more_than_the_header_promises",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       settings.feed = feedBytes (oneSecondBytes (tmp, "in.wav"), 40 * megabyte, 1);
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   1, "standard input: holds more than its header announces (96044 bytes); stopped after", 0,
                   20 * megabyte},
        StreamCase{"streamed_wav_fills_the_temporary_folder",
                   [] (const TempFolder& tmp, RunSettings& settings)
                   {
                       const auto spool = tmp["spool"];
                       if (::mount ("tmpfs", spool.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") == 0)
                           const_cast<TempFolder&> (tmp).mounted = spool.getFullPathName();
                       auto bytes = oneSecondBytes (tmp, "in.wav");
                       auto* p = static_cast<std::uint8_t*> (bytes.getData());
                       std::memset (p + 4, 0xff, 4);
                       std::memset (p + 40, 0xff, 4); // data size, after the 36-byte header
                       settings.feed = feedBytes (bytes, 8 * megabyte, 1);
                       return juce::StringArray{"-o", tmp["out.wav"].getFullPathName(), "-"};
                   },
                   1, "standard input: cannot keep the input in ", 0, 0, true}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// A header of many small chunks costs the same on a pipe as in a file: the search through the first
// 16 MiB of a stream is not begun again for every read (it took 25 times as long as the file).
TEST (RenderStreams, TheHeaderSearchIsLinearInTheBytesRead)
{
    std::string bytes = "RIFF" + le32 (0) + "WAVE" + "fmt " + le32 (16) +
                        std::string ("\x01\x00\x01\x00", 4) + le32 (48000) + le32 (96000) +
                        std::string ("\x02\x00\x10\x00", 4);
    while (bytes.size() < (size_t)(17 * megabyte))
        bytes += "JUNK" + le32 (0);

    const auto started = std::chrono::steady_clock::now();
    juce::String fileError;
    EXPECT_EQ (InputFile::open (InputBytes::fromMemory (bytes.data(), bytes.size()), {}, fileError), nullptr);
    const auto parsed = std::chrono::steady_clock::now();

    size_t offset = 0;
    InputFile::Options inMemory;
    inMemory.spoolStorage = InputSpool::Storage::memory;
    juce::String streamError;
    EXPECT_EQ (InputFile::openStream (
                   [&] (void* buffer, juce::int64 size) -> juce::int64
                   {
                       const auto n = std::min<size_t> ((size_t)size, bytes.size() - offset);
                       std::memcpy (buffer, bytes.data() + offset, n);
                       offset += n;
                       return (juce::int64)n;
                   },
                   inMemory, streamError),
               nullptr);
    const auto streamed = std::chrono::steady_clock::now();

    EXPECT_EQ (fileError, "no audio in this WAV (it has no data chunk)");
    EXPECT_EQ (streamError, "no audio begins in its first 16 MiB");
    const std::chrono::duration<double> fileTime = parsed - started, streamTime = streamed - parsed;
    // Measured: 0.12 s as a file, 0.7 s as a stream (it reads the bytes, and parses them about three times
    // over in all); 6 s when every read began the search again.
    EXPECT_LT (streamTime.count(), 10 * fileTime.count() + 1.0)
        << "file " << fileTime.count() << " s, stream " << streamTime.count() << " s";
}

//==============================================================================
// Inputs of up to 1 MB built to cost the most per byte (a hole or a repeat at every Ogg page, a checksum
// failing in every FLAC frame, a header of tiny chunks, a stream kept whole for a common chunk at its end,
// noise): each is rendered or refused as it should be, within 64 MB beyond a clean render. (Their time is
// measured, not asserted: a timed test fails on a loaded machine or under a sanitizer; in Release each took
// 0.12 s at the most, and the input fuzz target holds every input to a second.)
TEST (RenderBudget, InputsOfAMegabyteBuiltToCostTheMostAreDecidedWithin64Megabytes)
{
    struct Case
    {
        const char* name;
        std::function<std::string (const TempFolder&)> bytes;
        juce::StringArray options;
        bool onStandardInput;
        int exitCode;
    };
    // Every audio page but the last, taken copies times where n of them counts 1.
    const auto audioPages = [] (const std::string& ogg, std::function<int (size_t n)> copies)
    {
        const auto pages = oggPages (ogg);
        const auto first = firstAudioPage (pages);
        std::vector<std::string> crafted (pages.begin(), pages.begin() + (long)first);
        for (auto i = first; i < pages.size(); ++i)
            for (int n = i + 1 == pages.size() ? 1 : copies (i - first); n > 0; --n)
                crafted.push_back (pages[i]);
        return joined (crafted);
    };
    const auto asString = [] (const juce::MemoryBlock& block)
    { return std::string ((const char*)block.getData(), block.getSize()); };
    const Case cases[] = {
        // (Two pages in a row are left, so that the stream's rate is measured.)
        {"ogg_every_third_page_missing",
         [&] (const TempFolder& t) {
             return audioPages (oggFile (t, 48000.0, 2, 48000 * 20),
                                [] (size_t n) { return n % 3 == 2 ? 0 : 1; });
         },
         {"--allow-damaged"},
         false,
         0},
        {"ogg_every_page_twice",
         [&] (const TempFolder& t)
         { return audioPages (oggFile (t, 48000.0, 2, 48000 * 7), [] (size_t) { return 2; }); },
         {"--allow-damaged"},
         false,
         0},
        {"flac_every_other_frame_failing_its_checksum",
         [&] (const TempFolder& t)
         {
             const auto file = t["every.flac"];
             writeExact (file, AudioContainer::flac, 16, false, 48000.0, testPattern (16, false, 240000));
             auto bytes = asString (contentOf (file));
             const auto frames = flacFrames (file);
             for (size_t i = 1; i < frames.size(); i += 2)
                 bytes[(size_t)(frames[i].start + frames[i].end) / 2] ^= 0x08;
             return bytes;
         },
         {"--allow-damaged"},
         false,
         0},
        {"wav_header_of_tiny_chunks_on_standard_input",
         [] (const TempFolder&)
         {
             std::string junk;
             while (junk.size() < (size_t)megabyte - 4096)
                 junk += "JUNK" + le32 (0);
             return containerFile (
                 "RIFF", "WAVE",
                 {{"fmt ", wavFormat (1, 2, 4, 16)}, {"JUNK", junk}, {"data", patternBytes (16, 2, false)}},
                 false);
         },
         {},
         true,
         0},
        {"aiff_common_chunk_after_its_audio_on_standard_input",
         [&] (const TempFolder& t) { return asString (commonChunkLast (t, (int)(megabyte / 2) - 100)); },
         {},
         true,
         0},
        {"noise",
         [] (const TempFolder&)
         {
             juce::Random random (5);
             std::string bytes ((size_t)megabyte, '\0');
             for (auto& b : bytes)
                 b = (char)random.nextInt (256);
             return bytes;
         },
         {},
         false,
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto bytes = c.bytes (temp);
        ASSERT_LE (bytes.size(), (size_t)megabyte);
        const auto input = temp["input"];
        ASSERT_TRUE (input.replaceWithData (bytes.data(), bytes.size()));
        RunSettings settings;
        auto arguments = c.options;
        arguments.addArray ({"-q", "--bypass", "-o", temp["out.wav"].getFullPathName()});
        if (c.onStandardInput)
        {
            settings.feed = feedBytes (contentOf (input));
            arguments.add ("-");
        }
        else
            arguments.add (input.getFullPathName());

        const auto result = runTool (arguments, temp, settings);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        // What no header's claim may cost (memory does not vary with the machine's load, as time does).
        if (peakMemoryIsTheProgramsOwn)
        {
            EXPECT_LT (result.maxResidentKb - cleanRenderResidentKb(), 64 * 1024)
                << "KiB beyond a clean render";
        }
    }
}

//==============================================================================
// Names are the system's bytes, not text: a folder and a file whose names are not UTF-8 are read and
// written under exactly those bytes, and messages show them escaped.
TEST (RenderPaths, NamesThatAreNotUtf8PassThroughUnchanged)
{
    TempFolder temp;
    const auto folder = temp.path() + "/e\xe9\xe9";
    ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
    const auto input = folder + "/x\xe9.wav";
    writeFile (temp["plain.wav"], testSignal (2, 3000, 48000.0), 48000.0, 16);
    ASSERT_EQ (::rename (temp["plain.wav"].getFullPathName().toRawUTF8(), input.c_str()), 0);

    const auto result = runBytes (std::vector<std::string>{input}, temp);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    struct stat info
    {
    };
    EXPECT_EQ (::stat ((folder + "/x\xe9-trivelle.wav").c_str(), &info), 0)
        << "the output is not beside the input";
    EXPECT_TRUE (result.out.contains (temp.folder.getFullPathName() + "/e\\xe9\\xe9/x\\xe9.wav -> "))
        << result.out;

    // Into another such folder, next to a failure whose message shows the name escaped.
    const auto outputs = temp.path() + "/o\xe9";
    ASSERT_EQ (::mkdir (outputs.c_str(), 0755), 0);
    const auto bad = folder + "/n\xff\n.wav";
    const int fd = ::open (bad.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::write (fd, "not audio", 9), 9);
    ::close (fd);
    const auto failed = runBytes (std::vector<std::string>{"-q", "-o", outputs, input, bad}, temp);
    EXPECT_EQ (failed.exitCode, 1);
    EXPECT_EQ (failed.err, "trivelle-render: " + temp.folder.getFullPathName() +
                               "/e\\xe9\\xe9/n\\xff\\x0a.wav: not a readable audio file (WAV, AIFF, FLAC or "
                               "Ogg Vorbis expected)\n");
    EXPECT_EQ (::stat ((outputs + "/x\xe9.wav").c_str(), &info), 0);
}

//==============================================================================
// An existing output that the user may not write is refused, as any program that opened it for writing
// would be; the folder's permission to replace it does not count. As root (who may write anything) the
// check runs as the unprivileged user nobody.
TEST (RenderPermissions, AReadOnlyOutputIsRefused)
{
    TempFolder temp;
    const bool asNobody = isRoot();
    if (asNobody && !juce::File ("/usr/bin/setpriv").existsAsFile())
        GTEST_SKIP() << "no setpriv to run as another user";
    ::chmod (temp.path().c_str(), 0777);
    if (asNobody)
    {
        RunSettings nobody;
        nobody.asNobody = true;
        if (runTool ({"--version"}, temp, nobody).exitCode != 0)
            GTEST_SKIP() << "the user nobody cannot run the built program from where it is";
    }
    const auto input = temp["in.wav"];
    writeFile (input, testSignal (2, 3000, 48000.0), 48000.0, 16);

    for (const mode_t mode : {mode_t (0444), mode_t (0644)})
    {
        SCOPED_TRACE (mode == 0444 ? "read-only" : "writable");
        const auto output = temp["out.wav"];
        output.deleteFile();
        output.replaceWithText ("the good take");
        if (asNobody)
        {
            ASSERT_EQ (::chown (output.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        }
        ::chmod (output.getFullPathName().toRawUTF8(), mode);
        RunSettings settings;
        settings.asNobody = asNobody;

        const auto result =
            runTool ({"-q", "-o", output.getFullPathName(), input.getFullPathName()}, temp, settings);
        if (mode == 0444)
        {
            EXPECT_EQ (result.exitCode, 1);
            EXPECT_EQ (result.err, "trivelle-render: " + input.getFullPathName() + ": cannot write " +
                                       output.getFullPathName() + ": Permission denied\n");
            EXPECT_EQ (output.loadFileAsString(), "the good take");
        }
        else
        {
            // The same user, allowed to write: replaced (so the refusal above was the permission's).
            EXPECT_EQ (result.exitCode, 0) << result.err;
            EXPECT_EQ (readFile (output).buffer.getNumSamples(), 3000);
        }
        EXPECT_EQ (temp.listing(), (juce::StringArray{"in.wav", "out.wav"}));
    }
}

//==============================================================================
// Output names up to the system's 255 bytes: the temporary file's name does not grow with the output's.
TEST (RenderPaths, LongOutputNamesWork)
{
    TempFolder temp;
    const auto input = temp["in.wav"];
    writeFile (input, testSignal (1, 2000, 48000.0), 48000.0, 16);
    for (const int length : {244, 250, 255})
        for (const bool existing : {false, true})
        {
            SCOPED_TRACE (juce::String (length) + (existing ? " bytes, replacing a file" : " bytes"));
            const auto name = juce::String::repeatedString ("n", length - 4) + ".wav";
            const auto output = temp[name];
            if (existing)
                output.replaceWithText ("old");
            const auto result =
                runTool ({"-q", "-o", output.getFullPathName(), input.getFullPathName()}, temp);
            EXPECT_EQ (result.exitCode, 0) << result.err;
            EXPECT_EQ (readFile (output).buffer.getNumSamples(), 2000);
            EXPECT_EQ (temp.listing(), (juce::StringArray{"in.wav", name}));
            output.deleteFile();
        }
}

//==============================================================================
struct RoundingCase
{
    int bits;
    /** The value in steps of the width, exactly representable as a float sample; nudged by ulps floats. */
    double steps;
    int ulps;
    std::int32_t expected;
    bool clips;
};

// The float-to-integer conversion, undithered, at its boundaries: halves of a step round up (to +inf), a
// hair less rounds down, a hair more up; near zero and near full scale, at every width. A value within half
// a step beyond full scale still fits; beyond that it clips and is counted. Moving the rounding offset
// off 0.5 fails here.
TEST (RenderQuantiser, RoundsHalvesUpAtEveryWidth)
{
    const RoundingCase cases[] = {
        // 8-bit
        {8, 0.5, 0, 1, false},
        {8, 0.5, -1, 0, false},
        {8, 0.5, 1, 1, false},
        {8, -0.5, 0, 0, false},
        {8, -0.5, -1, -1, false},
        {8, -0.5, 1, 0, false},
        {8, 3.5, 0, 4, false},
        {8, 3.5, -1, 3, false},
        {8, -3.5, 0, -3, false},
        {8, 126.5, 0, 127, false},
        {8, 126.5, -1, 126, false},
        {8, 127.5, 0, 127, false},
        {8, 127.5, 1, 127, true},
        {8, -128.5, 0, -128, false},
        {8, -128.5, -1, -128, true},
        {8, -127.5, 0, -127, false},
        {8, -127.5, -1, -128, false},
        // 16-bit
        {16, 0.5, 0, 1, false},
        {16, 0.5, -1, 0, false},
        {16, -0.5, 0, 0, false},
        {16, -0.5, -1, -1, false},
        {16, 1.5, 0, 2, false},
        {16, 1.5, -1, 1, false},
        {16, 32766.5, 0, 32767, false},
        {16, 32766.5, -1, 32766, false},
        {16, 32766.5, 1, 32767, false},
        {16, 32767.5, 0, 32767, false},
        {16, 32767.5, 1, 32767, true},
        {16, -32767.5, 0, -32767, false},
        {16, -32767.5, -1, -32768, false},
        {16, -32768.5, 0, -32768, false},
        {16, -32768.5, -1, -32768, true},
        // 24-bit: near full scale a float's step is half a 24-bit step, so the halves are exact and the
        // neighbouring floats are whole steps.
        {24, 0.5, 0, 1, false},
        {24, 0.5, -1, 0, false},
        {24, -0.5, 0, 0, false},
        {24, -0.5, -1, -1, false},
        {24, 8388606.5, 0, 8388607, false},
        {24, 8388606.5, -1, 8388606, false},
        {24, 8388607.5, 0, 8388607, false},
        {24, -8388607.5, 0, -8388607, false},
        {24, -8388608.0, 0, -8388608, false},
        // 32-bit: halves exist only near zero; near full scale every float is a whole number of steps.
        {32, 0.5, 0, 1, false},
        {32, 0.5, -1, 0, false},
        {32, -0.5, 0, 0, false},
        {32, -0.5, -1, -1, false},
        {32, 100.5, 0, 101, false},
        {32, 100.5, -1, 100, false},
        {32, 2147483520.0, 0, 2147483520, false},
        {32, 2147483648.0, 0, 2147483647, true},
        {32, -2147483648.0, 0, -2147483647 - 1, false},
        {32, -2147483648.0, -1, -2147483647 - 1, true},
    };
    for (const auto& c : cases)
    {
        const double scale = std::ldexp (1.0, c.bits - 1);
        auto sample = (float)(c.steps / scale);
        ASSERT_EQ ((double)sample * scale, c.steps) << "the table's value is not a float: " << c.steps;
        for (int i = 0; i < std::abs (c.ulps); ++i)
            sample = std::nextafter (sample, c.ulps > 0 ? 2.0f : -2.0f);

        SampleQuantiser quantiser (c.bits, false, 1);
        std::int32_t result = 0;
        quantiser.convert (0, &sample, &result, 1);
        EXPECT_EQ (result, c.expected)
            << c.bits << "-bit, " << c.steps << " steps " << (c.ulps > 0 ? "+" : "") << c.ulps << " ulp";
        EXPECT_EQ (quantiser.getClippedSamples(), c.clips ? 1 : 0)
            << c.bits << "-bit, " << c.steps << " steps " << c.ulps << " ulp";
    }
}
} // namespace
