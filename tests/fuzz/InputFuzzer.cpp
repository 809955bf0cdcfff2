// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "input": any bytes as an input file of trivelle-render. They are opened as the renderer
// opens a file (the format from the content, the header, the length that is really there; once as
// given and, if refused, once more with --allow-truncated), a short piece goes through the processor and
// the writer of the same container (with the input's metadata) as a render would, and then every
// remaining frame is read. A header must not turn into a large allocation, an endless loop or a length
// the bytes do not hold; a refusal is one line.
//
// The bytes live in an anonymous memory file, opened through /proc like any path.
#include "FuzzSupport.h"

#include "AudioFileRenderer.h"
#include "AudioFileWriter.h"
#include "InputFile.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
using trivelle::fuzz::require;

// Frames rendered through the processor: enough for a few blocks past its latency.
constexpr int renderedFrames = 2048;
constexpr int blockSize = 512;

bool isOneLine (const juce::String& text)
{
    return text.isNotEmpty() && !text.containsAnyOf ("\r\n");
}

juce::File fileHolding (const std::uint8_t* data, size_t size)
{
    static const int fd = ::memfd_create ("trivelle-fuzz-input", MFD_CLOEXEC);
    require (fd >= 0, "cannot make a memory file");
    require (::ftruncate (fd, 0) == 0, "cannot empty the memory file");
    for (size_t done = 0; done < size;)
    {
        const auto written = ::pwrite (fd, data + done, size - done, static_cast<off_t> (done));
        require (written > 0, "cannot fill the memory file");
        done += static_cast<size_t> (written);
    }
    return juce::File ("/proc/self/fd/" + juce::String (fd));
}

/** The renderer's processing of the first frames, into a file of the input's container in memory.
    Returns false when it read nothing (the output format is refused before). */
bool renderStart (InputFile& input, std::int32_t* const* ints, juce::int64 frames)
{
    const auto container = input.container.value_or (AudioContainer::wav);
    int bits = 24;
    bool isFloat = false;
    if (AudioFileRenderer::chooseSampleFormat (RenderOptions::SampleFormat::same, container, input.bits,
                                               input.isFloat, bits, isFloat)
            .isNotEmpty())
        return false;

    RenderOptions options;
    options.blockSize = blockSize;
    TrivelleAudioProcessor processor;
    require (AudioFileRenderer::prepareProcessor (processor, options, input.numChannels, input.sampleRate)
                 .isEmpty(),
             "the processor refuses a layout the renderer accepts");

    AudioFileWriter::Settings settings;
    settings.encoding = {container, input.sampleRate, input.numChannels, bits, isFloat, frames};
    settings.dither = !isFloat && bits <= 16;
    if (input.container == container)
        settings.metadata = input.metadata;
    AudioFileWriter writer;
    if (writer.openStream (std::make_unique<juce::MemoryOutputStream>(), settings).isNotEmpty())
        return false;

    const auto source = [&] (juce::AudioBuffer<float>& block, int n)
    { return input.read (ints, block.getArrayOfWritePointers(), n); };
    const auto sink = [&] (const juce::AudioBuffer<float>& block, int start, int n)
    { return writer.write (block, start, n); };
    float inputPeak = 0.0f, outputPeak = 0.0f;
    auto error = AudioFileRenderer::process (processor, input.numChannels, frames, blockSize, source, sink,
                                             input.sampleRate, {}, inputPeak, outputPeak);
    if (error.isEmpty())
        error = writer.finish();
    require (error.isEmpty() || isOneLine (error), "a failed render does not say why in one line");
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    trivelle::fuzz::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto file = fileHolding (data, size);

    juce::String error;
    auto input = InputFile::open (file, false, error);
    if (input == nullptr)
    {
        require (isOneLine (error), "a refused input does not say why in one line");
        error.clear();
        input = InputFile::open (file, true, error);
        if (input == nullptr)
        {
            require (isOneLine (error), "a refused input does not say why in one line");
            return 0;
        }
        require (isOneLine (input->warning), "a truncated input is rendered without a one-line warning");
    }

    // What the renderer refuses before it reads any audio.
    if (input->numChannels < 1 || input->numChannels > 2 ||
        !(input->sampleRate >= AudioFileRenderer::minSampleRate &&
          input->sampleRate <= AudioFileRenderer::maxSampleRate) ||
        input->numFrames <= 0)
        return 0;
    if (input->container == AudioContainer::wav || input->container == AudioContainer::aiff)
        require (input->bits >= 8 && input->numFrames <= static_cast<juce::int64> (size) /
                                                             (input->numChannels * (input->bits / 8)),
                 "the length is more than the file's bytes can hold");

    std::int32_t intStorage[2][blockSize];
    float floatStorage[2][blockSize];
    std::int32_t* ints[] = {intStorage[0], intStorage[1]};
    float* floats[] = {floatStorage[0], floatStorage[1]};

    const auto start = std::min<juce::int64> (input->numFrames, renderedFrames);
    const auto rendered = renderStart (*input, ints, start) ? start : 0;

    for (auto position = rendered; position < input->numFrames;)
    {
        const auto n = static_cast<int> (std::min<juce::int64> (blockSize, input->numFrames - position));
        error = input->read (ints, floats, n);
        if (error.isNotEmpty())
        {
            require (isOneLine (error), "a read error does not say why in one line");
            break;
        }
        position += n;
    }
    return 0;
}
