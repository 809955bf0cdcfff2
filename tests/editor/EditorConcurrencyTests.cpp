// SPDX-License-Identifier: GPL-3.0-or-later
// Run under ThreadSanitizer and AddressSanitizer in CI (select with --gtest_filter=EditorConcurrency.*).
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace editortest;

// The audio thread processes blocks while the message thread ticks, paints and moves the controls, as a
// host with the editor open does.
TEST (EditorConcurrency, AudioBlocksWhileTheEditorTicksAndPaints)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    TrivelleAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::Random random (7);
            double phase = 0.0;
            while (!stop.load())
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    // A low note the trigger can lock to, plus some high-band noise.
                    const auto s = (float)(0.4 * std::sin (phase)) + 0.05f * (random.nextFloat() - 0.5f);
                    phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / sampleRate;
                    buffer.setSample (0, i, s);
                    buffer.setSample (1, i, -s);
                }
                processor.processBlock (buffer, midi);
                blocks.fetch_add (1);
            }
        });

    int ticks = 0, snapshots = 0;
    {
        TrivelleAudioProcessorEditor editor (processor);
        const auto until = juce::Time::getMillisecondCounterHiRes() + 3000.0;

        // A few seconds, and enough ticks to mean something even when a sanitizer slows painting down.
        while (juce::Time::getMillisecondCounterHiRes() < until || ticks < 40)
        {
            editor.timerCallback();
            ++ticks;
            snapshots += editor.hasTraceSnapshot() ? 1 : 0;

            const auto image = paintEditor (editor);
            EXPECT_TRUE (image.isValid());

            if (ticks % 25 == 0)
                setParameter (processor, "bypass", (ticks / 25) % 2 == 0 ? 0.0f : 1.0f);
            if (ticks % 10 == 0)
                setParameter (processor, "mix", (float)(ticks % 100));
            if (ticks % 35 == 0)
                setParameter (processor, "highcut", 10.0f + (float)(ticks % 11));

            runMessageLoop (1);
        }
    }

    stop.store (true);
    audio.join();

    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (ticks, 10);
    EXPECT_GT (snapshots, 0);
    EXPECT_EQ (processor.waveReading.load(), 0);
}

namespace
{
/** Why the editor's copy of the history cannot be one moment of it, or empty if it can.

    The writer below gives every block one value, its number, in both bands, and the numbers only grow.
    So in any real state of the history both maxima of an entry are equal, and so are both minima; no
    minimum exceeds its maximum (only the entry where two blocks meet holds two numbers: the newer as its
    maximum, the older as its minimum); and the entry being filled holds the newest number while the next
    one, the oldest, holds an older number. A copy that took some rows or the write index before a block
    and the rest after it breaks one of these. */
juce::String findMixedBlocks (const TrivelleAudioProcessorEditor& editor)
{
    constexpr int length = TrivelleAudioProcessor::historyLength;
    const float* lowMax = editor.getTraceRow (0);
    const float* highMax = editor.getTraceRow (1);
    const float* lowMin = editor.getTraceRow (2);
    const float* highMin = editor.getTraceRow (3);

    float newest = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        if (lowMax[i] != highMax[i] || lowMin[i] != highMin[i] || lowMin[i] > lowMax[i])
            return "entry " + juce::String (i) + " holds max " + juce::String (lowMax[i]) + "/" +
                   juce::String (highMax[i]) + ", min " + juce::String (lowMin[i]) + "/" +
                   juce::String (highMin[i]) + " (low/high)";
        newest = juce::jmax (newest, lowMax[i]);
    }

    if (newest == 0.0f)
        return {}; // copied before the first block

    const int w = editor.getTraceWriteIndex();
    const int oldest = (w + 1) % length;
    if (lowMax[w] != newest || lowMax[oldest] >= newest)
        return "write index " + juce::String (w) + " holds " + juce::String (lowMax[w]) +
               " and the entry after it " + juce::String (lowMax[oldest]) + ", but the newest block is " +
               juce::String (newest);
    return {};
}
} // namespace

// The audio thread writes the history block after block through the processor's own update while the
// editor copies it tick after tick, both as fast as they can, so that a copy and a block overlap often.
// No copy may show rows or a write index from two different blocks.
TEST (EditorConcurrency, TheEditorsCopyOfTheHistoryNeverMixesTwoBlocks)
{
    constexpr int blockSize = 512; // 128 history entries at 48 kHz
    TrivelleAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    ASSERT_EQ (processor.getWaveSamplesPerEntry(), 4);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio (
        [&]
        {
            std::vector<float> band ((size_t)blockSize);
            // Whole numbers stay exact in a float up to 2^24.
            for (int block = 1; block < (1 << 24) && !stop.load (std::memory_order_relaxed); ++block)
            {
                std::fill (band.begin(), band.end(), (float)block);
                processor.updateWaveHistoryForTesting (band.data(), band.data(), blockSize);
                blocks.store (block, std::memory_order_relaxed);
                // Between blocks, as an audio thread does: where every core is busy, a writer preempted
                // with its flag up would keep the editor from ever taking a copy.
                std::this_thread::yield();
            }
        });

    TrivelleAudioProcessorEditor editor (processor);
    int ticks = 0, freshCopies = 0, mixedCopies = 0;
    juce::String firstMixed;
    int lastIndex = -1;
    const auto until = juce::Time::getMillisecondCounterHiRes() + 3000.0;

    // A few seconds, and enough copies of a moving history to mean something under a sanitizer too.
    while (juce::Time::getMillisecondCounterHiRes() < until || freshCopies < 1000)
    {
        if (juce::Time::getMillisecondCounterHiRes() > until + 60000.0)
            break;
        editor.timerCallback();
        ++ticks;
        if (!editor.hasTraceSnapshot())
            continue;

        const auto problem = findMixedBlocks (editor);
        if (problem.isNotEmpty() && mixedCopies++ == 0)
            firstMixed = problem;

        freshCopies += editor.getTraceWriteIndex() != lastIndex ? 1 : 0;
        lastIndex = editor.getTraceWriteIndex();
    }

    stop.store (true);
    audio.join();

    EXPECT_EQ (mixedCopies, 0) << "of " << ticks << " ticks while " << blocks.load()
                               << " blocks ran on the audio side; the first: " << firstMixed;
    EXPECT_GE (freshCopies, 1000) << "too few copies of a moving history to show anything";
    EXPECT_EQ (processor.waveReading.load(), 0);
    EXPECT_EQ (processor.waveWriting.load(), 0);
}
