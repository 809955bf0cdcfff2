// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/TrivelleAudioProcessorEditor.h"
#include "processor/TrivelleAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
/** A history as busy as music makes it: every entry non-silent, a low note the trigger locks to. */
void fillBusyHistory (TrivelleAudioProcessor& processor)
{
    juce::Random random (42);
    for (int i = 0; i < TrivelleAudioProcessor::historyLength; ++i)
    {
        const auto low = 0.6f * std::sin ((float)i * 0.05f);
        const auto high = 0.2f * random.nextFloat() + 0.05f;
        processor.waveHistory[0][(size_t)i].store (low + 0.05f);
        processor.waveHistory[2][(size_t)i].store (low - 0.05f);
        processor.waveHistory[1][(size_t)i].store (high);
        processor.waveHistory[3][(size_t)i].store (-high);
    }
    processor.waveWriteIndex.store (437);
}

// One full paint of the window, knobs and read-outs included, into an image as the host's window would,
// at a pixel density of 1 or 2 (a 200 % zoom, or a host's content scale of 2).
void runEditorPaint (benchmark::State& state, bool bypassed, int density)
{
    TrivelleAudioProcessor processor;
    fillBusyHistory (processor);
    processor.lufsIn.store (-14.2f);
    processor.lufsOut.store (-13.9f);
    processor.bypassed.store (bypassed ? 1 : 0);

    TrivelleAudioProcessorEditor editor (processor);
    editor.timerCallback();

    juce::Image image (juce::Image::ARGB, editor.getWidth() * density, editor.getHeight() * density, true);
    auto paint = [&]
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float)density));
        editor.paintEntireComponent (g, false);
    };
    // Warms the knob filmstrip cache, makes the dense artwork and draws the dense knob frames.
    paint();
    editor.getCustomLookAndFeel().getKnobFrameCache().drawWantedFrames();
    paint();

    double totalMs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        paint();
        totalMs += juce::Time::getMillisecondCounterHiRes() - t0;
        benchmark::DoNotOptimize (image.getPixelAt (250, 62));
    }

    state.counters["ms"] = totalMs / (double)state.iterations();
    state.counters["avgPaintMs"] = editor.getAvgPaintMs();
}

void EditorPaintActive (benchmark::State& state)
{
    runEditorPaint (state, false, 1);
}
void EditorPaintBypassed (benchmark::State& state)
{
    runEditorPaint (state, true, 1);
}
void EditorPaintActiveAtTwice (benchmark::State& state)
{
    runEditorPaint (state, false, 2);
}
void EditorPaintBypassedAtTwice (benchmark::State& state)
{
    runEditorPaint (state, true, 2);
}
} // namespace

BENCHMARK (EditorPaintActive)->Unit (benchmark::kMillisecond);
BENCHMARK (EditorPaintBypassed)->Unit (benchmark::kMillisecond);
BENCHMARK (EditorPaintActiveAtTwice)->Unit (benchmark::kMillisecond);
BENCHMARK (EditorPaintBypassedAtTwice)->Unit (benchmark::kMillisecond);
