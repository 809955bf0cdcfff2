// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace trivelle::validate
{
/** A plug-in editor in a real top-level window, as a host shows it. Message thread only. */
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioProcessor& processor);
    ~EditorWindow();

    /** False when the processor gave no editor. */
    bool isOpen() const noexcept { return editor != nullptr; }
    juce::Rectangle<int> editorBounds() const;

private:
    juce::AudioProcessor& processor;
    std::unique_ptr<juce::Component> window;
    juce::AudioProcessorEditor* editor = nullptr;
};
} // namespace trivelle::validate
