// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorWindow.h"

#include "ValidationContext.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace trivelle::validate
{
EditorWindow::EditorWindow (juce::AudioProcessor& p)
    : processor (p)
{
    JUCE_ASSERT_MESSAGE_THREAD
    editor = processor.createEditorIfNeeded();
    if (editor == nullptr)
        return;

    window = std::make_unique<juce::Component> ("trivelle-validate editor");
    window->setOpaque (true);
    window->addAndMakeVisible (editor);
    window->setSize (juce::jmax (1, editor->getWidth()), juce::jmax (1, editor->getHeight()));
    window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window->setVisible (true);
}

EditorWindow::~EditorWindow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (editor == nullptr)
        return;
    window->removeChildComponent (editor);
    processor.editorBeingDeleted (editor);
    delete editor;
    window.reset();
}

void EditorWindow::close (std::unique_ptr<EditorWindow>& window)
{
    if (window == nullptr)
        return;
    ValidationContext::onMessageThread ([&] { window->releaseEmbeddedWindows(); });
    // Everything queued before this runs first, while the views still exist.
    ValidationContext::onMessageThread ([] {});
    ValidationContext::betweenEventRounds ([&] { window.reset(); });
}

void EditorWindow::releaseEmbeddedWindows()
{
    JUCE_ASSERT_MESSAGE_THREAD
#if JUCE_LINUX || JUCE_BSD
    std::function<void (juce::Component&)> visit = [&] (juce::Component& component)
    {
        if (auto* view = dynamic_cast<juce::XEmbedComponent*> (&component))
            view->removeClient();
        for (auto* child : component.getChildren())
            visit (*child);
    };
    if (editor != nullptr)
        visit (*editor);
#endif
}

juce::Rectangle<int> EditorWindow::editorBounds() const
{
    return editor != nullptr ? editor->getBounds() : juce::Rectangle<int>();
}
} // namespace trivelle::validate
