// SPDX-License-Identifier: GPL-3.0-or-later
// The editor on dense screens and at the user's zoom: the same layout at every scale, sharper artwork where
// there are more pixels, the zoom menu, and the zoom kept by the processor.
#include "EditorTestSupport.h"
#include "ui/UiTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace editortest;

namespace
{
using editortest::H;
using editortest::W;

/** The editor as a plug-in window holds it: the wrappers size their window to the editor's transformed
    bounds. */
struct Window
{
    explicit Window (TrivelleAudioProcessorEditor& e)
        : editor (e)
    {
        parent.addAndMakeVisible (editor);
        fit();
    }
    ~Window() { parent.removeChildComponent (&editor); }

    juce::Rectangle<int> area() const { return parent.getLocalArea (&editor, editor.getLocalBounds()); }
    void fit() { parent.setSize (area().getWidth(), area().getHeight()); }

    /** Paints the window; the knob frames a dense paint asks for are drawn first, as they would be once
        the window has been shown for a moment. */
    juce::Image paint()
    {
        fit();
        parent.createComponentSnapshot (parent.getLocalBounds());
        editor.getCustomLookAndFeel().getKnobFrameCache().drawWantedFrames();
        return parent.createComponentSnapshot (parent.getLocalBounds());
    }

    TrivelleAudioProcessorEditor& editor;
    juce::Component parent;
};

/** The editor painted headless at a pixel density, with the knob frames for that density drawn. */
juce::Image paintAtScale (TrivelleAudioProcessorEditor& editor, float scale)
{
    editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
    editor.getCustomLookAndFeel().getKnobFrameCache().drawWantedFrames();
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
}

/** Centroid, in editor units, of the pixels of an area (in units) that pass a test. */
template <typename Test>
juce::Point<double> centroid (const juce::Image& image, float scale, juce::Rectangle<float> units, Test test)
{
    const auto area = (units * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());
    double sx = 0.0, sy = 0.0, n = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
            {
                sx += x + 0.5;
                sy += y + 0.5;
                n += 1.0;
            }
    if (n == 0.0)
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    return {sx / n / scale, sy / n / scale};
}

/** Energy of fine detail: the summed squared differences of neighbouring pixels over an area (in units),
    over the three colour channels. */
double detailEnergy (const juce::Image& image, float scale, juce::Rectangle<float> units)
{
    const auto area = (units * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());
    double energy = 0.0;
    for (int y = area.getY(); y < area.getBottom() - 1; ++y)
        for (int x = area.getX(); x < area.getRight() - 1; ++x)
        {
            const auto c = image.getPixelAt (x, y), r = image.getPixelAt (x + 1, y),
                       d = image.getPixelAt (x, y + 1);
            for (auto [a, b] : {std::pair (c, r), std::pair (c, d)})
            {
                const double dr = a.getRed() - b.getRed(), dg = a.getGreen() - b.getGreen(),
                             db = a.getBlue() - b.getBlue();
                energy += dr * dr + dg * dg + db * db;
            }
        }
    return energy;
}

bool isKnobSkirt (juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200;
}

bool isReadOutDigit (juce::Colour c)
{
    return c.getGreen() > 150 && c.getBlue() > 150 && c.getRed() < 100;
}

bool isLowBandRed (juce::Colour c)
{
    return c.getRed() > 120 && c.getGreen() < 60 && c.getBlue() < 60;
}

class EditorZoomFixture : public ::testing::Test
{
protected:
    void SetUp() override { editor = std::make_unique<TrivelleAudioProcessorEditor> (processor); }
    void TearDown() override { editor.reset(); }

    TrivelleAudioProcessor processor;
    std::unique_ptr<TrivelleAudioProcessorEditor> editor;
};
} // namespace

//==============================================================================
// Everything lands on the same units at every density: knobs, read-outs and the traces' bars.
TEST_F (EditorZoomFixture, LayoutIsTheSameAtEveryPixelDensity)
{
    // A silent history with one tall low-band bar, drawn as bar 150 (see the trigger test of the editor).
    fillHistory (processor, {});
    constexpr int writeIndex = 500, markerBar = 150, fallbackN = -125;
    processor.waveWriteIndex.store (writeIndex);
    setEntry (processor, (writeIndex + 999 + fallbackN - markerBar + 1000) % 1000, {1.0f, 0.0f, 0.0f, 0.0f});
    processor.lufsIn.store (-14.0f);
    processor.lufsOut.store (-13.9f);
    editor->timerCallback();

    struct Feature
    {
        const char* name;
        juce::Rectangle<float> area; // in units
        bool (*test) (juce::Colour);
    };
    const Feature features[] = {
        {"highcut knob", {0, 30, 95, 80}, isKnobSkirt},
        {"mix knob", {405, 30, 95, 80}, isKnobSkirt},
        {"input read-out", {201, 88, 47, 15}, isReadOutDigit},
        {"output read-out", {252, 88, 47, 15}, isReadOutDigit},
        // Row 40 is reached only by the tall bar (it runs from y 31.25), between the knobs.
        {"low band bar", {100, 40, 300, 1}, isLowBandRed},
    };

    const auto reference = paintAtScale (*editor, 1.0f);
    ASSERT_EQ (reference.getWidth(), W);
    for (const float scale : {1.5f, 2.0f})
    {
        SCOPED_TRACE (scale);
        const auto image = paintAtScale (*editor, scale);
        EXPECT_EQ (image.getWidth(), juce::roundToInt (W * scale));

        for (const auto& f : features)
        {
            SCOPED_TRACE (f.name);
            const auto expected = centroid (reference, 1.0f, f.area, f.test);
            const auto measured = centroid (image, scale, f.area, f.test);
            ASSERT_FALSE (std::isnan (expected.x));
            ASSERT_FALSE (std::isnan (measured.x));
            EXPECT_NEAR (measured.x, expected.x, 0.5);
            EXPECT_NEAR (measured.y, expected.y, 0.5);
        }
    }

    // The bar sits where the layout puts bar 150, its 0.9-unit width centred 0.45 past its left edge.
    const auto bar = centroid (paintAtScale (*editor, 2.0f), 2.0f, features[4].area, isLowBandRed);
    EXPECT_NEAR (bar.x, (1.0f - 0.002f * markerBar) * (W - 2.5f) + 0.45f, 0.3);
}

// At 150 % and 200 % the title's lettering and the knobs carry clearly more fine detail than the 1x picture
// stretched to the same size, as the window would look if it were only scaled.
TEST_F (EditorZoomFixture, ArtworkIsSharpAtHigherDensities)
{
    editor->timerCallback();
    const auto reference = paintAtScale (*editor, 1.0f);

    struct Case
    {
        const char* name;
        float scale;
        juce::Rectangle<float> units;
        double leastRatio;
    };
    // Measured: 1.8 and 1.7 at 150 %, 2.9 and 2.9 at 200 %. With the 1x images the title gives 1.0 at both,
    // the knob 1.8 at 200 % (the filmstrip's frames are larger than a knob at 1x). At 150 % the filmstrip's
    // frame has more pixels than the knob covers, and serves (1.6).
    const Case cases[] = {
        {"title lettering at 150 %", 1.5f, {9, 8, 390, 23}, 1.4},
        {"highcut knob at 150 %", 1.5f, {0, 33, 94, 80}, 1.4},
        {"title lettering at 200 %", 2.0f, {9, 8, 390, 23}, 2.0},
        {"highcut knob at 200 %", 2.0f, {0, 33, 94, 80}, 2.3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dense = paintAtScale (*editor, c.scale);
        const auto stretched =
            reference.rescaled (dense.getWidth(), dense.getHeight(), juce::Graphics::mediumResamplingQuality);
        const double sharp = detailEnergy (dense, c.scale, c.units);
        const double soft = detailEnergy (stretched, c.scale, c.units);
        ASSERT_GT (soft, 0.0);
        EXPECT_GT (sharp / soft, c.leastRatio);
        uitest::keepImage (dense, "editor-at-scale-" + juce::String (c.scale, 1));
    }
}

// Until its frame has been drawn, a dense paint shows the knob from the filmstrip rather than a hole.
TEST_F (EditorZoomFixture, KnobShowsTheFilmstripFrameUntilItsDenseFrameIsReady)
{
    auto& cache = editor->getCustomLookAndFeel().getKnobFrameCache();
    const auto first = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);
    EXPECT_GT (cache.getNumWantedFrames(), 0);
    const auto knob = centroid (first, 2.0f, {0, 30, 95, 80}, isKnobSkirt);
    const auto knobAt1x = centroid (paintAtScale (*editor, 1.0f), 1.0f, {0, 30, 95, 80}, isKnobSkirt);
    EXPECT_NEAR (knob.x, knobAt1x.x, 0.5);
    EXPECT_NEAR (knob.y, knobAt1x.y, 0.5);

    cache.drawWantedFrames();
    EXPECT_EQ (cache.getNumWantedFrames(), 0);
    const auto second = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);
    EXPECT_GT (detailEnergy (second, 2.0f, {0, 33, 94, 80}), detailEnergy (first, 2.0f, {0, 33, 94, 80}));
}

//==============================================================================
namespace
{
struct MenuLine
{
    int id;
    juce::String text;
    bool ticked;
    bool operator== (const MenuLine& o) const { return id == o.id && text == o.text && ticked == o.ticked; }
};

std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        lines.push_back (
            {it.getItem().itemID, it.getItem().isSeparator ? "-" : it.getItem().text, it.getItem().isTicked});
    return lines;
}

/** Counts the host notifications that the state changed outside the parameters. */
struct StateChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.nonParameterStateChanged ? 1 : 0;
    }
    int count = 0;
};
} // namespace

TEST_F (EditorZoomFixture, MenuOffersTheZoomsAndBypassWithTheCurrentOnesTicked)
{
    using E = TrivelleAudioProcessorEditor;
    EXPECT_EQ (linesOf (editor->createPanelMenu()),
               (std::vector<MenuLine>{{E::zoom100Item, "Zoom 100%", true},
                                      {E::zoom150Item, "Zoom 150%", false},
                                      {E::zoom200Item, "Zoom 200%", false},
                                      {0, "-", false},
                                      {E::bypassItem, "Bypass", false}}));

    setParameter (processor, "bypass", 1.0f);
    editor->applyPanelMenuChoice (E::zoom150Item);
    EXPECT_EQ (linesOf (editor->createPanelMenu()),
               (std::vector<MenuLine>{{E::zoom100Item, "Zoom 100%", false},
                                      {E::zoom150Item, "Zoom 150%", true},
                                      {E::zoom200Item, "Zoom 200%", false},
                                      {0, "-", false},
                                      {E::bypassItem, "Bypass", true}}));
}

// Each choice sizes the window; the layout inside keeps its units, and the host hears of a change so that
// it saves the project with it. A dismissed menu or an unknown item changes nothing.
TEST_F (EditorZoomFixture, ZoomChoiceSizesTheWindowAndTellsTheHost)
{
    using E = TrivelleAudioProcessorEditor;
    Window window (*editor);
    StateChangeCounter host;
    processor.addListener (&host);

    struct Case
    {
        const char* name;
        int item;
        int zoom;
        juce::Rectangle<int> window;
        int notifications;
    };
    const Case cases[] = {
        {"150 %", E::zoom150Item, 150, {0, 0, 750, 188}, 1},
        {"200 %", E::zoom200Item, 200, {0, 0, 1000, 250}, 2},
        {"200 % again", E::zoom200Item, 200, {0, 0, 1000, 250}, 2},
        {"dismissed", 0, 200, {0, 0, 1000, 250}, 2},
        {"unknown item", 99, 200, {0, 0, 1000, 250}, 2},
        {"100 %", E::zoom100Item, 100, {0, 0, 500, 125}, 3},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        editor->applyPanelMenuChoice (c.item);
        EXPECT_EQ (processor.getEditorZoomPercent(), c.zoom);
        EXPECT_EQ (editor->getZoomPercent(), c.zoom);
        EXPECT_EQ (window.area(), c.window);
        EXPECT_EQ (host.count, c.notifications);
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, W, H));
        EXPECT_EQ (editor->getHighCutSlider().getBounds(), juce::Rectangle<int> (-3, 34, 95, 95));
        EXPECT_EQ (editor->getOutDisplay().getBounds(), juce::Rectangle<int> (252, 88, 47, 15));
    }
    processor.removeListener (&host);
}

// The window at 200 % is exactly the editor painted at twice the density.
TEST_F (EditorZoomFixture, ZoomedWindowShowsTheDensePaint)
{
    editor->timerCallback();
    editor->applyPanelMenuChoice (TrivelleAudioProcessorEditor::zoom200Item);
    Window window (*editor);
    const auto zoomed = window.paint();
    const auto dense = paintAtScale (*editor, 2.0f);
    ASSERT_EQ (zoomed.getBounds(), dense.getBounds());

    int differing = 0;
    for (int y = 0; y < dense.getHeight(); ++y)
        for (int x = 0; x < dense.getWidth(); ++x)
            differing += zoomed.getPixelAt (x, y) != dense.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST_F (EditorZoomFixture, BypassItemTogglesBypass)
{
    editor->applyPanelMenuChoice (TrivelleAudioProcessorEditor::bypassItem);
    runMessageLoop (50); // the hidden button's click is delivered asynchronously
    EXPECT_GE (getParameter (processor, "bypass"), 0.5f);

    editor->applyPanelMenuChoice (TrivelleAudioProcessorEditor::bypassItem);
    runMessageLoop (50);
    EXPECT_LT (getParameter (processor, "bypass"), 0.5f);
}

namespace
{
/** An editor whose menu is recorded instead of shown: headless, there is no screen to show it on. */
class MenuRecordingEditor : public TrivelleAudioProcessorEditor
{
public:
    using TrivelleAudioProcessorEditor::TrivelleAudioProcessorEditor;
    int menusShown = 0;
    juce::Point<int> lastPosition;

protected:
    void showPanelMenu (juce::PopupMenu, juce::Point<int> screenPosition) override
    {
        ++menusShown;
        lastPosition = screenPosition;
    }
};

void pressOnPanel (juce::Component& editor, juce::ModifierKeys buttons)
{
    editor.setVisible (true);
    const juce::Point<float> where (250.0f, 50.0f);
    auto* target = editor.getComponentAt (where.toInt());
    ASSERT_EQ (target, &editor);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), where, buttons, 1.0f,
                                  0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now, where, now, 1, false);
    editor.mouseDown (event);
    editor.mouseUp (event);
}
} // namespace

TEST (EditorZoomMenu, RightClickOnThePanelOpensTheMenuAndLeavesBypass)
{
    TrivelleAudioProcessor processor;
    MenuRecordingEditor editor (processor);

    pressOnPanel (editor, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    runMessageLoop (50);
    EXPECT_EQ (editor.menusShown, 1);
    EXPECT_LT (getParameter (processor, "bypass"), 0.5f);

    pressOnPanel (editor, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    runMessageLoop (50);
    EXPECT_EQ (editor.menusShown, 1);
    EXPECT_GE (getParameter (processor, "bypass"), 0.5f);
}

//==============================================================================
TEST (EditorZoomLifetime, ZoomSurvivesClosingAndReopeningTheEditor)
{
    TrivelleAudioProcessor processor;
    {
        TrivelleAudioProcessorEditor editor (processor);
        editor.applyPanelMenuChoice (TrivelleAudioProcessorEditor::zoom200Item);
    }

    TrivelleAudioProcessorEditor reopened (processor);
    EXPECT_EQ (reopened.getZoomPercent(), 200);
    EXPECT_EQ (Window (reopened).area(), juce::Rectangle<int> (0, 0, 1000, 250));
}

// A host's content scale (or a scaled display) and the user's zoom multiply; a scale no host means is
// ignored.
TEST_F (EditorZoomFixture, HostScaleMultipliesTheZoom)
{
    Window window (*editor);
    struct Case
    {
        const char* name;
        float hostScale;
        int zoomItem;
        float expectedHost;
        juce::Rectangle<int> window;
    };
    using E = TrivelleAudioProcessorEditor;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"host 1.5", 1.5f, E::zoom100Item, 1.5f, {0, 0, 750, 188}},
        {"host 1.5, zoom 200 %", 1.5f, E::zoom200Item, 1.5f, {0, 0, 1500, 375}},
        {"host 2, zoom 150 %", 2.0f, E::zoom150Item, 2.0f, {0, 0, 1500, 375}},
        {"host 0 is ignored", 0.0f, E::zoom150Item, 2.0f, {0, 0, 1500, 375}},
        {"negative host is ignored", -1.0f, E::zoom150Item, 2.0f, {0, 0, 1500, 375}},
        {"NaN host is ignored", nan, E::zoom150Item, 2.0f, {0, 0, 1500, 375}},
        {"infinite host is ignored", inf, E::zoom150Item, 2.0f, {0, 0, 1500, 375}},
        {"host 1", 1.0f, E::zoom100Item, 1.0f, {0, 0, 500, 125}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        editor->setScaleFactor (c.hostScale);
        editor->applyPanelMenuChoice (c.zoomItem);
        EXPECT_EQ (editor->getHostScale(), c.expectedHost);
        EXPECT_EQ (window.area(), c.window);
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, W, H));
    }
}

// A state restored while the editor is open (a preset, an undo in the host) brings its zoom at the next
// tick; a state from before the zoom existed brings 100 %.
TEST_F (EditorZoomFixture, EditorFollowsARestoredState)
{
    auto stateWithZoom = [] (int zoom)
    {
        TrivelleAudioProcessor source;
        source.setEditorZoomPercent (zoom);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    };
    juce::MemoryBlock oldState;
    juce::AudioProcessor::copyXmlToBinary (
        *juce::parseXML ("<PARAMETERS><PARAM id=\"mix\" value=\"20\"/></PARAMETERS>"), oldState);

    Window window (*editor);
    for (const auto& [state, zoom] : {std::pair (stateWithZoom (150), 150),
                                      std::pair (stateWithZoom (200), 200), std::pair (oldState, 100)})
    {
        SCOPED_TRACE (zoom);
        processor.setStateInformation (state.getData(), (int)state.getSize());
        editor->timerCallback();
        EXPECT_EQ (editor->getZoomPercent(), zoom);
        EXPECT_EQ (window.area().getWidth(), W * zoom / 100);
    }
}
