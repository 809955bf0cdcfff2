// SPDX-License-Identifier: GPL-3.0-or-later
// Run under ThreadSanitizer and AddressSanitizer in CI (select with --gtest_filter=EditorConcurrency.*).
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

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

    int ticks = 0, paints = 0, snapshots = 0;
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
            ++paints;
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
    EXPECT_EQ (paints, ticks);
    EXPECT_GT (snapshots, 0);
    EXPECT_EQ (processor.waveReading.load(), 0);
}
