// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorWindow.h"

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

juce::Rectangle<int> EditorWindow::editorBounds() const
{
    return editor != nullptr ? editor->getBounds() : juce::Rectangle<int>();
}
} // namespace trivelle::validate
