// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's X11 declarations (its display and lock), for settling the editor's X events on close.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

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

namespace
{
#if JUCE_LINUX || JUCE_BSD
/** Events the X server owes the framework's connection are in Xlib's queue after XSync, but the framework
    reads that queue only when its socket has data: an event sent to our own window provides some. */
void wakeTheFrameworksXHandler (juce::Component& window, bool syncFirst)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* peer = window.getPeer();
    if (display == nullptr || peer == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (syncFirst)
        XSync (display, False);
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = (::Window)peer->getNativeHandle();
    wake.xclient.format = 32;
    XSendEvent (display, wake.xclient.window, False, NoEventMask, &wake);
    XFlush (display);
}

bool xEventsWaiting()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return false;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return XEventsQueued (display, QueuedAlready) > 0;
}
#endif
} // namespace

void EditorWindow::close (std::unique_ptr<EditorWindow>& window)
{
    if (window == nullptr)
        return;

#if JUCE_LINUX || JUCE_BSD
    // First the framework handles every event the editor's opening produced: a late one (the view's
    // ReparentNotify) would otherwise hand the view its plug-in window again after it let go of it.
    // Something else may read the socket into the queue before the framework's handler runs; then the
    // handler needs waking again.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        bool waiting = false;
        ValidationContext::onMessageThread (
            [&]
            {
                if (attempt == 0 || (attempt % 4 == 0 && xEventsWaiting()))
                    if (window->window != nullptr)
                        wakeTheFrameworksXHandler (*window->window, attempt == 0);
                waiting = xEventsWaiting();
            });
        if (!waiting && attempt > 0)
            break;
        juce::Thread::sleep (1);
    }
#endif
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
