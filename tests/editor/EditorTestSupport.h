// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/TrivelleAudioProcessorEditor.h"
#include "processor/ProcessorTestUtils.h"
#include "processor/TrivelleAudioProcessor.h"

#include <BinaryData.h>

namespace editortest
{
/** The editor's size at 100 %. */
constexpr int W = TrivelleAudioProcessorEditor::editorWidth;
constexpr int H = TrivelleAudioProcessorEditor::editorHeight;

/** One history entry in the processor's row order. */
struct Entry
{
    // Minimums are signed, so a full low-band swing is lowMax 1 with lowMin -1, and a default
    // Entry is silence.
    float lowMax = 0.0f, highMax = 0.0f, lowMin = 0.0f, highMin = 0.0f;
};

// Writes only the four row values, leaving the write index and the reading and writing flags
// alone. The stores are separate and relaxed, so a concurrent reader could see half an entry.
inline void setEntry (TrivelleAudioProcessor& p, int index, Entry e)
{
    // The index is not wrapped here; callers reduce it first, as in (500 + 949 - 40) % 1000 = 409.
    jassert (index >= 0 && index < TrivelleAudioProcessor::historyLength);
    const auto i = (size_t)index;
    p.waveHistory[0][i].store (e.lowMax, std::memory_order_relaxed);
    p.waveHistory[1][i].store (e.highMax, std::memory_order_relaxed);
    p.waveHistory[2][i].store (e.lowMin, std::memory_order_relaxed);
    p.waveHistory[3][i].store (e.highMin, std::memory_order_relaxed);
}

// Also wipes markers set earlier through setEntry; an open editor paints the new values only after
// its next tick.
inline void fillHistory (TrivelleAudioProcessor& p, Entry e)
{
    for (int i = 0; i < TrivelleAudioProcessor::historyLength; ++i)
        setEntry (p, i, e);
}

using trivelle::test::getParameter;
using trivelle::test::setParameter;

inline juce::Image paintEditor (TrivelleAudioProcessorEditor& editor)
{
    // Paints synchronously at scale 1, so image pixel (x, y) is editor pixel (x, y).
    return editor.createComponentSnapshot (editor.getLocalBounds());
}

inline void runMessageLoop (int milliseconds)
{
    // Delivers pending asynchronous clicks and updates, but running timers may fire too, adding
    // editor ticks the test did not make itself.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace editortest
