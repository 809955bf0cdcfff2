// SPDX-License-Identifier: GPL-3.0-or-later
// The built VST3 and LV2 editors in real windows (under Xvfb), hosted through the framework's own classes:
// the window follows the zoom kept in the plug-in's state and the host's content scale, through each
// format's wrapper.
#include "processor/TrivelleAudioProcessor.h"
#include "tools/validate/XErrorHandler.h"

#include "HostedFormat.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

using trivelle::test::HostedFormat;
using trivelle::test::loadHostedPlugin;

namespace
{
/** The plug-in's own state with the given zoom, as this version writes it. */
juce::MemoryBlock pluginStateWithZoom (int zoom)
{
    TrivelleAudioProcessor processor;
    processor.setEditorZoomPercent (zoom);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

class HostedEditorTest : public ::testing::TestWithParam<HostedFormat>
{
protected:
    void SetUp() override
    {
        trivelle::validate::ignoreXErrors();
        formats.addDefaultFormats();
        juce::String error;
        plugin = loadHostedPlugin (formats, GetParam(), error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->getStateInformation (hostState);
    }

    void TearDown() override
    {
        closeEditor();
        plugin.reset();
    }

    bool isVst3() const { return juce::String (GetParam().format) == "VST3"; }

    /** The host's state of the plug-in with the plug-in's own state replaced: each format's wrapper keeps
        the plug-in's state in the framework's base-64 text. */
    juce::MemoryBlock hostStateWithZoom (int zoom) const
    {
        const auto pluginState = pluginStateWithZoom (zoom).toBase64Encoding();
        juce::MemoryBlock out;
        if (isVst3())
        {
            juce::XmlElement xml ("VST3PluginState");
            xml.createNewChildElement ("IComponent")->addTextElement (pluginState);
            juce::AudioProcessor::copyXmlToBinary (xml, out);
            return out;
        }

        auto text =
            juce::String::fromUTF8 (static_cast<const char*> (hostState.getData()), (int)hostState.getSize());
        const juce::String key ("StateString> \"");
        const int start = text.indexOf (key);
        if (start < 0)
            return {};
        const int end = text.indexOf (start + key.length(), "\"");
        text = text.substring (0, start + key.length()) + pluginState + text.substring (end);
        out.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return out;
    }

    void restore (int zoom)
    {
        const auto state = hostStateWithZoom (zoom);
        ASSERT_GT (state.getSize(), 0u);
        plugin->setStateInformation (state.getData(), (int)state.getSize());
    }

    void openEditor()
    {
        editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<juce::Component>();
        window->addAndMakeVisible (editor);
        window->setSize (editor->getWidth(), editor->getHeight());
        window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window->setVisible (true);
        settle();
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        window->removeChildComponent (editor);
        plugin->editorBeingDeleted (editor);
        delete editor;
        editor = nullptr;
        window.reset();
    }

    /** Time for the editor's timer to tick and for the wrapper's resize requests to arrive. */
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (400); }

    juce::Rectangle<int> editorSize() const { return editor->getLocalBounds(); }

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MemoryBlock hostState;
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<juce::Component> window;
};
} // namespace

TEST_P (HostedEditorTest, WindowFollowsTheZoomInTheState)
{
    restore (200);
    openEditor();
    EXPECT_EQ (editorSize(), juce::Rectangle<int> (0, 0, 1000, 250));

    // A preset or an undo in the host while the window is open.
    restore (150);
    settle();
    EXPECT_EQ (editorSize(), juce::Rectangle<int> (0, 0, 750, 188));

    // Closed and opened again, the window keeps the zoom.
    closeEditor();
    openEditor();
    EXPECT_EQ (editorSize(), juce::Rectangle<int> (0, 0, 750, 188));
}

// The host's content scale multiplies the zoom, and going back and forth does not let the size creep.
TEST_P (HostedEditorTest, WindowFollowsTheHostScale)
{
    restore (150);
    openEditor();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        editor->setScaleFactor (2.0f);
        settle();
        EXPECT_EQ (editorSize(), juce::Rectangle<int> (0, 0, 1500, 375));
        editor->setScaleFactor (1.0f);
        settle();
        EXPECT_EQ (editorSize(), juce::Rectangle<int> (0, 0, 750, 188));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedEditorTest,
                          ::testing::Values (HostedFormat{"VST3", TRIVELLE_VST3_BUNDLE},
                                             HostedFormat{"LV2", TRIVELLE_LV2_BUNDLE}),
                          [] (const auto& info) { return std::string (info.param.format); });
