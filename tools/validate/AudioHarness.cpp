// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"

namespace trivelle::validate
{
// Leaves a processor alone when both main buses already carry the wanted channel count, and
// otherwise asks it for a layout of exactly one input and one output bus. Any count other than 1
// is requested as stereo.
bool AudioHarness::setLayout (juce::AudioProcessor& processor, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (processor.getMainBusNumInputChannels() == numChannels &&
        processor.getMainBusNumOutputChannels() == numChannels)
        return true;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

// A refused layout is not an error here: the result of setLayout is dropped and the processor is
// prepared with the buses it has. Callers must therefore size their buffers from the returned
// count, not from numChannels.
int AudioHarness::prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize, int numChannels)
{
    setLayout (processor, numChannels);
    // Stores rate and block size in the processor's base class, so getSampleRate() and
    // getBlockSize() already answer correctly inside prepareToPlay.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    // Hosted plug-ins report latency changes asynchronously (VST3 restartComponent); let the message
    // thread handle them, as a host does, before anyone asks.
    // Two hops: the plug-in's side posts its restart request, the host's side handles it.
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
        for (int hop = 0; hop < 3; ++hop)
        {
            juce::WaitableEvent handled;
            juce::MessageManager::callAsync ([&handled] { handled.signal(); });
            handled.wait (2000);
        }
    return juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
}

void AudioHarness::run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                        juce::AudioBuffer<float>& output, const std::function<int (int)>& nextBlockSize,
                        const std::function<void (int, int)>& afterBlock)
{
    const auto channels =
        juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), 1);
    const auto total = input.getNumSamples();
    output.setSize (channels, total, false, false, true);
    output.clear();

    juce::AudioBuffer<float> block (channels, 1);
    juce::MidiBuffer midi;
    int position = 0;
    int guard = 0;

    // The guard test lets an empty input through once, so the processor still sees a single
    // zero-length block.
    while (position < total || guard == 0)
    {
        // The callback may return more than is left, or a negative number; both are clamped. With
        // 1000 samples and a fixed 512 the blocks are 512 and 488.
        const auto length = juce::jlimit (0, total - position, nextBlockSize (total - position));
        // Own storage per block, as a host's buffers; sized outside the processor's call.
        block.setSize (channels, juce::jmax (1, length), false, false, true);
        block.clear();
        // An input with fewer channels than the processor repeats its last one, so a mono signal
        // feeds both sides.
        for (int c = 0; c < channels; ++c)
            if (length > 0)
                block.copyFrom (c, 0, input, juce::jmin (c, input.getNumChannels() - 1), position, length);

        // The view shares the block's memory but has the exact length, which may be 0 while the
        // block itself keeps at least one sample. The processed audio is thus read back from
        // block.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, length);
        midi.clear();
        processor.processBlock (view, midi);

        for (int c = 0; c < channels; ++c)
            if (length > 0)
                output.copyFrom (c, position, block, c, 0, length);
        if (afterBlock)
            afterBlock (position, length);
        position += length;
        // A run of zero-length blocks would never end.
        guard = length == 0 ? guard + 1 : 1;
        // Any non-empty block sets guard back to 1, so the loop gives up after 16 empty blocks in
        // a row, or 17 at the very start.
        if (guard > 16)
            break;
    }
}

juce::AudioBuffer<float> AudioHarness::process (juce::AudioProcessor& processor,
                                                const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> output;
    run (processor, input, output, [blockSize] (int) { return blockSize; });
    return output;
}

int AudioHarness::settledLatency (juce::AudioProcessor& processor, int expected)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    auto unsettled = [&]
    {
        const auto latency = processor.getLatencySamples();
        // Without an expected value any non-zero latency counts as settled, so a processor that
        // really has none costs the full second.
        return expected >= 0 ? latency != expected : latency == 0;
    };
    while (unsettled() && juce::Time::getMillisecondCounterHiRes() < deadline &&
           !juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        juce::WaitableEvent handled;
        juce::MessageManager::callAsync ([&handled] { handled.signal(); });
        handled.wait (100);
        juce::Thread::sleep (5);
    }
    // Reached after a timeout too, and at once on the message thread, so the caller still has to
    // compare the value.
    return processor.getLatencySamples();
}

void AudioHarness::setParameter (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}
} // namespace trivelle::validate
