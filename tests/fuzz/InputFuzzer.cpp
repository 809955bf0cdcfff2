// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "input": any bytes as an input of trivelle-render, opened the two ways the renderer opens
// one: as a file (here from memory) and as a stream that cannot seek (standard input, a pipe), kept in a
// memory file as the renderer keeps it. An input refused as it stands is opened once more as with
// --allow-truncated --allow-damaged. What opens and can be rendered is then read to its end: a short
// input through the renderer's whole path (processor and writer of its own container, metadata
// included), a longer one frame by frame, as the render would read it.
//
// A header must not turn into a large allocation, an endless loop or a length the bytes do not hold; a
// refusal, a warning and an error are each one line; both ways of opening agree. Where the renderer reads
// the input as it stands (no repair) and a decoder that shares none of its code reads it too (libsndfile,
// libvorbisfile, libFLAC's MD5 check: SecondOpinion), both read the same rate, channels, frames and
// samples, but for the differences SecondOpinion's table explains.
#include "FuzzSupport.h"

#include "AudioFileRenderer.h"
#include "InputFile.h"
#include "SecondOpinion.h"

#include <cstdio>

#include <algorithm>
#include <cstring>

namespace
{
using trivelle::fuzz::require;

// Inputs up to this many frames go through the processor: a few blocks beyond its latency, at a cost
// that keeps the fuzzer on the reader.
constexpr juce::int64 renderedFrames = 8192;
constexpr int blockSize = 512;

bool isOneLine (const juce::String& text)
{
    return text.isNotEmpty() && !text.containsAnyOf ("\r\n");
}

std::unique_ptr<InputFile> openAsFile (const std::uint8_t* data, size_t size,
                                       const InputFile::Options& options, juce::String& error)
{
    return InputFile::open (InputBytes::fromMemory (data, size), options, error);
}

/** As standard input: the bytes arrive in pieces of uneven size, and the renderer keeps them. */
std::unique_ptr<InputFile> openAsStream (const std::uint8_t* data, size_t size, InputFile::Options options,
                                         juce::String& error)
{
    options.spoolStorage = InputSpool::Storage::memory;
    size_t position = 0, piece = 1;
    const auto read = [&] (void* buffer, juce::int64 numBytes) -> juce::int64
    {
        piece = piece * 7 % 4093 + 1;
        const auto count = std::min ({static_cast<size_t> (numBytes), size - position, piece});
        std::memcpy (buffer, data + position, count);
        position += count;
        return static_cast<juce::int64> (count);
    };
    return InputFile::openStream (read, options, error);
}

void requireSameInput (const InputFile& a, const InputFile& b)
{
    require (a.container == b.container && a.numChannels == b.numChannels && a.bits == b.bits &&
                 a.isFloat == b.isFloat && a.sampleRate == b.sampleRate && a.numFrames == b.numFrames,
             "the same bytes open differently as a file and as a stream");
}

/** Everything the renderer does with an open input once it has decided to render it. */
void renderOrRead (InputFile& input, size_t size)
{
    for (const auto& warning : input.warnings)
        require (isOneLine (warning), "a warning is not one line");
    if (AudioFileRenderer::checkInput (input).isNotEmpty())
        return;

    if (input.container == AudioContainer::wav || input.container == AudioContainer::aiff)
        require (input.bits >= 8 && input.numFrames <= static_cast<juce::int64> (size) /
                                                           (input.numChannels * (input.bits / 8)),
                 "the length is more than the bytes can hold");

    if (input.numFrames <= renderedFrames)
    {
        RenderOptions options;
        options.blockSize = blockSize;
        const auto report =
            AudioFileRenderer (options).renderToStream (input, input.container.value_or (AudioContainer::wav),
                                                        std::make_unique<juce::MemoryOutputStream>());
        require (report.ok() || isOneLine (report.error), "a failed render does not say why in one line");
        return;
    }

    std::int32_t intStorage[InputFile::maxChannels][blockSize];
    float floatStorage[InputFile::maxChannels][blockSize];
    std::int32_t* ints[] = {intStorage[0], intStorage[1]};
    float* floats[] = {floatStorage[0], floatStorage[1]};
    for (juce::int64 position = 0; position < input.numFrames;)
    {
        const auto n = static_cast<int> (std::min<juce::int64> (blockSize, input.numFrames - position));
        if (const auto error = input.read (ints, floats, n); error.isNotEmpty())
        {
            require (isOneLine (error), "a read error is not one line");
            return;
        }
        position += n;
    }
    const auto error = input.finish();
    require (error.isEmpty() || isOneLine (error), "the end of a read is not one line");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    trivelle::fuzz::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    InputFile::Options strict;
    juce::String fileError, streamError;
    auto file = openAsFile (data, size, strict, fileError);
    const auto stream = openAsStream (data, size, strict, streamError);
    if ((file == nullptr) != (stream == nullptr))
        std::fprintf (stderr, "as a file: %s; as a stream: %s\n",
                      file != nullptr ? "opened" : fileError.toRawUTF8(),
                      stream != nullptr ? "opened" : streamError.toRawUTF8());
    require ((file == nullptr) == (stream == nullptr),
             "the same bytes open as a file but not as a stream, or back");
    if (file != nullptr)
    {
        requireSameInput (*file, *stream);
        const auto second = trivelle::test::SecondOpinion::compare (data, size);
        if (second.verdict == trivelle::test::SecondOpinion::Verdict::disagree)
            std::fprintf (stderr, "%s\n", second.detail.toRawUTF8());
        require (second.verdict != trivelle::test::SecondOpinion::Verdict::disagree,
                 "the renderer and a second decoder read the same input differently");
    }
    else
    {
        require (isOneLine (fileError) && isOneLine (streamError),
                 "a refused input does not say why in one line");
        InputFile::Options lenient;
        lenient.allowTruncated = true;
        lenient.allowDamaged = true;
        file = openAsFile (data, size, lenient, fileError);
        if (file == nullptr)
        {
            require (isOneLine (fileError), "a refused input does not say why in one line");
            return 0;
        }
    }
    renderOrRead (*file, size);
    return 0;
}
