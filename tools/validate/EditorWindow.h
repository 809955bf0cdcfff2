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

    /** Closes and deletes the window from a worker thread, the way that avoids two JUCE 7.0.5 faults in
        its host-side editor code on Linux:
        - XEmbedComponent (the embedded VST3 or LV2 view) answers a ConfigureNotify from the plug-in's
          window by queueing a call that holds a raw pointer to itself (juce_linux_XEmbedComponent.cpp,
          Pimpl::handleX11Event); deleted with that call queued, the call runs on freed memory. So the
          framework first handles every X event the opening produced (a late ReparentNotify would hand a
          view its plug-in window back), then the views let go of their plug-in windows (what their
          destructors do anyway), which stops new calls, and every call already queued runs while they
          still exist.
        - The deletion runs between two rounds of event dispatch (see
          ValidationContext::betweenEventRounds). */
    static void close (std::unique_ptr<EditorWindow>& window);

private:
    void releaseEmbeddedWindows();

    juce::AudioProcessor& processor;
    std::unique_ptr<juce::Component> window;
    juce::AudioProcessorEditor* editor = nullptr;
};
} // namespace trivelle::validate
