// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <thread>

using namespace editortest;

namespace
{
using editortest::H;
using editortest::W;

/** A processor and an editor on it; the editor is deleted first, as a host does. */
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override { editor = std::make_unique<TrivelleAudioProcessorEditor> (processor); }
    void TearDown() override { editor.reset(); }

    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            editor->timerCallback();
    }

    /** A tick while the audio thread is "writing": sets the look but takes no trace view. */
    void tickWithoutTraces()
    {
        processor.waveWriting.store (1);
        tick();
        processor.waveWriting.store (0);
    }

    void setBypass (bool on) { setParameter (processor, "bypass", on ? 1.0f : 0.0f); }

    TrivelleAudioProcessor processor;
    std::unique_ptr<TrivelleAudioProcessorEditor> editor;
};

struct Rgb
{
    double r = 0.0, g = 0.0, b = 0.0;
};

/** The artwork decoded as the editor decodes it, used to find pixels it leaves uncovered. */
const juce::Image& overlayArtwork()
{
    static const auto image =
        juce::ImageFileFormat::loadFrom (BinaryData::overlay_png, (size_t)BinaryData::overlay_pngSize);
    return image;
}

/** True when the half-size artwork leaves editor pixel (x, y) untouched, resampling neighbours included. */
bool artworkClearAt (int x, int y)
{
    const auto& art = overlayArtwork();
    const int sx = x * art.getWidth() / W, sy = y * art.getHeight() / H;
    for (int yy = sy - 2; yy <= sy + 3; ++yy)
        for (int xx = sx - 2; xx <= sx + 3; ++xx)
            if (xx >= 0 && yy >= 0 && xx < art.getWidth() && yy < art.getHeight() &&
                art.getPixelAt (xx, yy).getAlpha() != 0)
                return false;
    return true;
}

/** Columns of the panel between the knobs and away from the read-outs. */
bool inTraceColumns (int x)
{
    return (x >= 100 && x < 195) || (x >= 305 && x < 400);
}

/** Sum of (with - without) per channel over the given rows, in trace columns the artwork leaves clear. */
Rgb diffSum (const juce::Image& with, const juce::Image& without, int firstRow, int lastRow)
{
    Rgb sum;
    for (int y = firstRow; y <= lastRow; ++y)
        for (int x = 0; x < W; ++x)
        {
            if (!inTraceColumns (x) || !artworkClearAt (x, y))
                continue;
            const auto a = with.getPixelAt (x, y), b = without.getPixelAt (x, y);
            sum.r += (double)a.getRed() - b.getRed();
            sum.g += (double)a.getGreen() - b.getGreen();
            sum.b += (double)a.getBlue() - b.getBlue();
        }
    return sum;
}

double brightness (const Rgb& c)
{
    return c.r + c.g + c.b;
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, LayoutFollowsTheProportionsAtTheFixedSize)
{
    ASSERT_EQ (editor->getWidth(), W);
    ASSERT_EQ (editor->getHeight(), H);

    struct Case
    {
        const char* name;
        const juce::Component& component;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        {"highcut knob", editor->getHighCutSlider(), {-3, 34, 95, 95}},
        {"mix knob", editor->getMixSlider(), {406, 34, 95, 95}},
        {"input read-out", editor->getInDisplay(), {201, 88, 47, 15}},
        {"output read-out", editor->getOutDisplay(), {252, 88, 47, 15}},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.component.getBounds(), c.bounds) << c.name;
        EXPECT_TRUE (c.component.isVisible()) << c.name;
        EXPECT_EQ (c.component.getParentComponent(), editor.get()) << c.name;
    }

    EXPECT_FALSE (editor->getBypassButton().isVisible());
    EXPECT_TRUE (editor->getBypassButton().getBounds().isEmpty());
}

//==============================================================================
// Trace colours are checked through what a trace adds to the picture: the vignette, texture and artwork
// scale that contribution per pixel but keep its hue, and they scale it alike in the active and the
// bypassed look, so hue and relative strength can be compared exactly enough.
TEST_F (EditorFixture, TracesHaveTheirColoursActiveAndBypassed)
{
    struct Look
    {
        Rgb highBand, lowBand;
    };

    auto measure = [this] (bool bypass)
    {
        setBypass (bypass);
        Look look;

        fillHistory (processor, {});
        tick();
        const auto silent = paintEditor (*editor);

        fillHistory (processor, {0.0f, 0.5f, 0.0f, -0.5f});
        tick();
        look.highBand = diffSum (paintEditor (*editor), silent, 93, 99);

        fillHistory (processor, {1.0f, 0.0f, -1.0f, 0.0f});
        tick();
        look.lowBand = diffSum (paintEditor (*editor), silent, 93, 96);
        return look;
    };

    const auto active = measure (false);
    const auto bypassed = measure (true);

    // High band 0xccff6600: orange, green at 0x66 / 0xff of red, no blue.
    ASSERT_GT (active.highBand.r, 1000.0);
    EXPECT_NEAR (active.highBand.g / active.highBand.r, 0x66 / 255.0, 0.03);
    EXPECT_NEAR (active.highBand.b / active.highBand.r, 0.0, 0.02);
    // Low band 0xe6ff1a00: red-orange.
    ASSERT_GT (active.lowBand.r, 1000.0);
    EXPECT_NEAR (active.lowBand.g / active.lowBand.r, 0x1a / 255.0, 0.03);
    EXPECT_NEAR (active.lowBand.b / active.lowBand.r, 0.0, 0.02);

    // Bypassed: pale blue 0xccccff in both bands, at alphas 0x29 and 0x21.
    for (const auto& band : {bypassed.highBand, bypassed.lowBand})
    {
        ASSERT_GT (band.b, 100.0);
        EXPECT_NEAR (band.r / band.b, 0xcc / 255.0, 0.06);
        EXPECT_NEAR (band.g / band.b, 0xcc / 255.0, 0.06);
    }
    EXPECT_NEAR (active.highBand.r / bypassed.highBand.b, 0xcc / (double)0x29, 0.5);
    EXPECT_NEAR (active.lowBand.r / bypassed.lowBand.b, 0xe6 / (double)0x21, 0.7);
}

TEST_F (EditorFixture, VignetteDarkensOnlyTheHighBand)
{
    fillHistory (processor, {});
    tick();
    const auto silent = paintEditor (*editor);

    // Both bands reach from about row 23 to row 98 at these amplitudes.
    fillHistory (processor, {0.0f, 0.5f, 0.0f, -0.5f});
    tick();
    const auto high = paintEditor (*editor);
    const double highNearMiddle = brightness (diffSum (high, silent, 55, 56));
    const double highNearEdge = brightness (diffSum (high, silent, 93, 94));

    fillHistory (processor, {1.0f, 0.0f, -1.0f, 0.0f});
    tick();
    const auto low = paintEditor (*editor);
    const double lowNearMiddle = brightness (diffSum (low, silent, 40, 41));
    const double lowNearEdge = brightness (diffSum (low, silent, 93, 94));

    ASSERT_GT (highNearMiddle, 0.0);
    ASSERT_GT (lowNearMiddle, 0.0);
    // The vignette is about 12 % dark at row 55 and 50 % at row 93.
    EXPECT_LT (highNearEdge / highNearMiddle, 0.75);
    EXPECT_NEAR (lowNearEdge / lowNearMiddle, 1.0, 0.1);
}

TEST_F (EditorFixture, SilentHistoryDrawsFourPixelBarsAtMidHeight)
{
    tickWithoutTraces();
    const auto noTraces = paintEditor (*editor);

    fillHistory (processor, {});
    tick();
    ASSERT_TRUE (editor->hasTraceSnapshot());
    const auto silent = paintEditor (*editor);

    // Bars span y 62.5 to 66.5: rows 63 to 65 are fully lit, 62 and 66 half, the rest untouched.
    for (int y = 0; y < H; ++y)
    {
        const double lit = brightness (diffSum (silent, noTraces, y, y));
        if (y >= 63 && y <= 65)
            EXPECT_GT (lit, 10000.0) << "row " << y;
        else if (y == 62 || y == 66)
            EXPECT_GT (lit, 2000.0) << "row " << y;
        else
            EXPECT_EQ (lit, 0.0) << "row " << y;
    }

    // One bar per 0.995 pixels: every column of the trace area is lit.
    int litColumns = 0, columns = 0;
    for (int x = 0; x < W; ++x)
        if (inTraceColumns (x) && artworkClearAt (x, 64))
        {
            ++columns;
            litColumns +=
                silent.getPixelAt (x, 64).getRed() > noTraces.getPixelAt (x, 64).getRed() + 40 ? 1 : 0;
        }
    ASSERT_GT (columns, 100);
    EXPECT_EQ (litColumns, columns);
}

// The low band's newest bar sits 1 + |n| entries behind the entry being filled, n found by the trigger
// search; a tall marker entry shows where the trace starts.
TEST_F (EditorFixture, LowBandStartsAtTheTriggerOrFallsBackBy126Entries)
{
    struct Case
    {
        const char* name;
        std::optional<int> triggerAt; // n of the entry pair that qualifies, if any
        int expectedN;
    };
    const Case cases[] = {
        {"trigger at the newest candidate", 0, 0},
        {"trigger 40 entries back", -40, -40},
        {"trigger at the oldest candidate", -124, -124},
        {"no trigger: fallback", std::nullopt, -125},
    };

    constexpr int writeIndex = 500;
    constexpr int markerBar = 150; // the marker should be drawn as bar i = 150
    const float expectedX = (1.0f - 0.002f * (float)markerBar) * ((float)W - 2.5f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fillHistory (processor, {});
        processor.waveWriteIndex.store (writeIndex);
        if (c.triggerAt)
        {
            // A small positive maximum 50 entries back, and a negative minimum just before it.
            setEntry (processor, (writeIndex + 949 + *c.triggerAt) % 1000, {0.05f, 0.0f, 0.0f, 0.0f});
            setEntry (processor, (writeIndex + 948 + *c.triggerAt) % 1000, {0.0f, 0.0f, -0.05f, 0.0f});
        }
        tick();
        const auto withoutMarker = paintEditor (*editor);

        // Positive maximum only, with no negative minimum before it, so it is never a trigger itself.
        const int markerEntry = (writeIndex + 999 + c.expectedN - markerBar + 1000) % 1000;
        setEntry (processor, markerEntry, {1.0f, 0.0f, 0.0f, 0.0f});
        tick();
        const auto withMarker = paintEditor (*editor);

        // Row 40 is reached only by the marker (its bar runs from y 31.25).
        double weight = 0.0, moment = 0.0;
        for (int x = 0; x < W; ++x)
        {
            const double d =
                (double)withMarker.getPixelAt (x, 40).getRed() - withoutMarker.getPixelAt (x, 40).getRed();
            weight += d;
            moment += d * (x + 0.5);
        }
        ASSERT_GT (weight, 50.0);
        // A 0.9-pixel bar at x has its centre at x + 0.45; neighbouring bars are 0.995 away.
        EXPECT_NEAR (moment / weight, expectedX + 0.45f, 0.3);
    }
}

TEST_F (EditorFixture, BypassedTextAppearsOnlyWhenBypassed)
{
    tickWithoutTraces();
    const auto active = paintEditor (*editor);

    setBypass (true);
    tickWithoutTraces();
    const auto bypassed = paintEditor (*editor);

    setBypass (false);
    tickWithoutTraces();
    const auto activeAgain = paintEditor (*editor);

    // Grey text (0x4c4c4c at alpha 0.4) lifts the dark ground evenly in all three channels.
    auto countGreyLift = [] (const juce::Image& with, const juce::Image& without, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                if (!artworkClearAt (x, y))
                    continue;
                const auto a = with.getPixelAt (x, y), b = without.getPixelAt (x, y);
                const int dr = a.getRed() - b.getRed(), dg = a.getGreen() - b.getGreen(),
                          db = a.getBlue() - b.getBlue();
                if (dr > 10 && std::abs (dr - dg) <= 4 && std::abs (dr - db) <= 4)
                    ++count;
            }
        return count;
    };

    const juce::Rectangle<int> textBox{92, 26, 314, 65}; // the text's box, between the knobs
    EXPECT_GT (countGreyLift (bypassed, active, textBox), 500);
    EXPECT_EQ (countGreyLift (bypassed, active, {100, 92, 95, 9}), 0) << "text outside its box";
    EXPECT_EQ (countGreyLift (activeAgain, active, textBox), 0);
}

// Where the artwork is clear the ground is black tinted by the texture at 20 %; where the artwork covers
// it, the bypassed look shows it at 0.75 of its strength.
TEST_F (EditorFixture, TextureTintsAndArtworkDimsWhenBypassed)
{
    tickWithoutTraces();
    const auto active = paintEditor (*editor);
    setBypass (true);
    tickWithoutTraces();
    const auto bypassed = paintEditor (*editor);

    auto texture =
        juce::ImageFileFormat::loadFrom (BinaryData::texture_png, (size_t)BinaryData::texture_pngSize);
    ASSERT_TRUE (texture.isValid());
    texture.multiplyAllAlphas (0.2f);
    juce::Image ground (juce::Image::ARGB, W, H, true);
    {
        juce::Graphics g (ground);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.drawImage (texture, 0, 0, W, H, 0, 0, texture.getWidth(), texture.getHeight());
    }

    const juce::Rectangle<int> excluded[] = {
        editor->getHighCutSlider().getBounds(),
        editor->getMixSlider().getBounds(),
        editor->getInDisplay().getBounds(),
        editor->getOutDisplay().getBounds(),
        {70, 26, 350, 65}, // "BYPASSED"
    };

    int clearPixels = 0, artworkPixels = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            if (std::any_of (std::begin (excluded), std::end (excluded),
                             [x, y] (const auto& r) { return r.contains (x, y); }))
                continue;

            const auto a = active.getPixelAt (x, y), b = bypassed.getPixelAt (x, y),
                       u = ground.getPixelAt (x, y);
            const int channelsA[] = {a.getRed(), a.getGreen(), a.getBlue()};
            const int channelsB[] = {b.getRed(), b.getGreen(), b.getBlue()};
            const int channelsU[] = {u.getRed(), u.getGreen(), u.getBlue()};

            if (artworkClearAt (x, y))
            {
                ++clearPixels;
                for (int c = 0; c < 3; ++c)
                {
                    ASSERT_NEAR (channelsA[c], channelsU[c], 1) << x << "," << y;
                    ASSERT_NEAR (channelsB[c], channelsU[c], 1) << x << "," << y;
                }
                continue;
            }

            const int strongest =
                std::max ({std::abs (channelsA[0] - channelsU[0]), std::abs (channelsA[1] - channelsU[1]),
                           std::abs (channelsA[2] - channelsU[2])});
            if (strongest < 40)
                continue;
            ++artworkPixels;
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR (channelsB[c] - channelsU[c], 0.75 * (channelsA[c] - channelsU[c]), 4.0)
                    << x << "," << y << " channel " << c;
        }

    EXPECT_GT (clearPixels, 5000);
    EXPECT_GT (artworkPixels, 200);
    // The texture is visible at all: the ground is not plain black.
    EXPECT_GT (ground.getPixelAt (10, 10).getRed() + ground.getPixelAt (10, 10).getGreen(), 10);
}

//==============================================================================
TEST_F (EditorFixture, PaintDrawsFromTheSnapshotNotTheLiveHistory)
{
    fillHistory (processor, {0.8f, 0.5f, -0.8f, -0.5f});
    tick();
    const auto first = paintEditor (*editor);

    // The audio thread moves on; until the next tick the picture must not change.
    fillHistory (processor, {});
    const auto beforeTick = paintEditor (*editor);
    tick();
    const auto afterTick = paintEditor (*editor);

    EXPECT_EQ (brightness (diffSum (first, beforeTick, 0, H - 1)), 0.0);
    EXPECT_GT (std::abs (brightness (diffSum (first, afterTick, 0, H - 1))), 10000.0);
}

TEST_F (EditorFixture, NoSnapshotWhileTheAudioThreadWrites)
{
    processor.waveWriteIndex.store (321);

    processor.waveWriting.store (1);
    tick();
    EXPECT_FALSE (editor->hasTraceSnapshot());
    EXPECT_EQ (processor.waveReading.load(), 0);

    processor.waveWriting.store (0);
    tick();
    EXPECT_TRUE (editor->hasTraceSnapshot());
    EXPECT_EQ (editor->getTraceWriteIndex(), 321);
    EXPECT_EQ (processor.waveReading.load(), 0) << "the reading flag must be released";
}

TEST_F (EditorFixture, NothingIsDrawnForTracesBeforeTheFirstTick)
{
    const auto fresh = paintEditor (*editor);
    tickWithoutTraces();
    const auto afterTick = paintEditor (*editor);
    EXPECT_FALSE (editor->hasTraceSnapshot());
    EXPECT_EQ (brightness (diffSum (afterTick, fresh, 0, H - 1)), 0.0);
}

//==============================================================================
TEST_F (EditorFixture, FirstTickFillsTheReadOutsWithOneDecimal)
{
    struct Case
    {
        float lufsIn, lufsOut;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {-14.26f, -13.04f, "-14.3", "-13.0"},
        {-200.0f, -200.0f, "-200.0", "-200.0"},
        {-20.0f, -9.95f, "-20.0", "-9.9"}, // -9.95f is just above -9.95
    };

    for (const auto& c : cases)
    {
        editor = std::make_unique<TrivelleAudioProcessorEditor> (processor);
        EXPECT_TRUE (editor->getInDisplay().text.isEmpty());
        EXPECT_TRUE (editor->getOutDisplay().text.isEmpty());

        processor.lufsIn.store (c.lufsIn);
        processor.lufsOut.store (c.lufsOut);
        tick();
        EXPECT_EQ (editor->getInDisplay().text, c.in);
        EXPECT_EQ (editor->getOutDisplay().text, c.out);
    }
}

TEST_F (EditorFixture, ReadOutsRefreshFiveTimesASecondAtEveryRate)
{
    struct Case
    {
        double avgPaintMs;
        int hz, period;
    };
    const Case cases[] = {{0.5, 60, 12}, {1.5, 40, 8}, {2.5, 20, 4}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        editor = std::make_unique<TrivelleAudioProcessorEditor> (processor);
        editor->setAvgPaintMsForTesting (c.avgPaintMs);
        processor.lufsIn.store (-20.0f);
        tick();
        ASSERT_EQ (editor->getRefreshHz(), c.hz);

        processor.lufsIn.store (-10.0f);
        processor.lufsOut.store (-11.0f);
        tick (c.period - 1);
        EXPECT_EQ (editor->getInDisplay().text, "-20.0");
        tick();
        EXPECT_EQ (editor->getInDisplay().text, "-10.0");
        EXPECT_EQ (editor->getOutDisplay().text, "-11.0");
    }
}

TEST_F (EditorFixture, OutputReadOutShowsNotAvailableWhileBypassed)
{
    processor.lufsIn.store (-14.0f);
    processor.lufsOut.store (-13.0f);
    tick();
    ASSERT_EQ (editor->getOutDisplay().text, "-13.0");

    setBypass (true);
    tick (12);
    EXPECT_TRUE (editor->isBypassShown());
    EXPECT_EQ (editor->getOutDisplay().text, "N/A");
    EXPECT_EQ (editor->getInDisplay().text, "-14.0");
}

TEST_F (EditorFixture, RateFollowsThePaintCost)
{
    struct Case
    {
        double avgPaintMs;
        int hz;
    };
    const Case cases[] = {{0.0, 60}, {1.0, 60}, {1.0001, 40}, {2.0, 40}, {2.0001, 20}, {2.5, 20}};

    for (const auto& c : cases)
    {
        editor = std::make_unique<TrivelleAudioProcessorEditor> (processor);
        editor->setAvgPaintMsForTesting (c.avgPaintMs);
        tick();
        EXPECT_EQ (editor->getRefreshHz(), c.hz) << c.avgPaintMs;
        EXPECT_EQ (editor->getTimerInterval(), 1000 / c.hz) << c.avgPaintMs;
    }
}

TEST_F (EditorFixture, RateIsReconsideredOnceASecondAndKeptWhileBypassed)
{
    editor->setAvgPaintMsForTesting (0.5);
    tick(); // tick 0 decides
    ASSERT_EQ (editor->getRefreshHz(), 60);

    editor->setAvgPaintMsForTesting (2.5);
    tick (59); // ticks 1 to 59
    EXPECT_EQ (editor->getRefreshHz(), 60);
    tick(); // tick 60
    EXPECT_EQ (editor->getRefreshHz(), 20);

    // Bypassed: no decision at ticks 80, 100, ...
    setBypass (true);
    editor->setAvgPaintMsForTesting (0.5);
    tick (60);
    EXPECT_EQ (editor->getRefreshHz(), 20);

    setBypass (false);
    tick (20);
    EXPECT_EQ (editor->getRefreshHz(), 60);
}

//==============================================================================
namespace
{
/** Delivers a press where the window would: to whichever component the editor's hit-testing finds. */
void pressAt (TrivelleAudioProcessorEditor& editor, juce::Point<int> position)
{
    // A host shows the editor in its window; hit-testing only finds visible components.
    editor.setVisible (true);
    auto* target = editor.getComponentAt (position);
    ASSERT_NE (target, nullptr);
    const auto local = target->getLocalPoint (&editor, position).toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), local,
                                  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f,
                                  0.0f, 0.0f, 0.0f, target, target, now, local, now, 1, false);
    target->mouseDown (event);
    target->mouseUp (event.withNewPosition (local));
}
} // namespace

TEST_F (EditorFixture, PressOnThePanelTogglesBypassButNotOnControls)
{
    struct Case
    {
        const char* name;
        juce::Point<int> position;
        bool toggles;
    };
    const Case cases[] = {
        {"highcut knob centre", {44, 81}, false},
        {"highcut knob top-left corner", {0, 34}, false},
        {"highcut knob top-right corner", {91, 34}, false},
        {"highcut knob over its label", {40, 110}, false},
        {"mix knob top-left corner", {406, 34}, false},
        {"mix knob bottom-right corner", {499, 124}, false},
        {"input read-out", {210, 95}, false},
        {"output read-out corner", {298, 102}, false},
        {"panel centre", {250, 50}, true},
        {"title artwork", {100, 20}, true},
        {"just right of the highcut knob", {92, 60}, true},
        {"just left of the mix knob", {405, 60}, true},
        {"between the read-outs", {250, 95}, true},
        {"under the read-outs, on the label", {250, 110}, true},
        {"above the knobs", {44, 33}, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const bool before = getParameter (processor, "bypass") >= 0.5f;
        pressAt (*editor, c.position);
        // The hidden button's click is delivered asynchronously.
        runMessageLoop (50);
        const bool after = getParameter (processor, "bypass") >= 0.5f;
        EXPECT_EQ (after != before, c.toggles);
        EXPECT_EQ (processor.bypassed.load(), after ? 1 : 0);
    }
}

TEST_F (EditorFixture, TwoPressesOnThePanelRestoreTheParameter)
{
    pressAt (*editor, {250, 50});
    runMessageLoop (50);
    ASSERT_GE (getParameter (processor, "bypass"), 0.5f);
    EXPECT_EQ (editor->getOutDisplay().text, "N/A");

    processor.lufsOut.store (-12.34f);
    pressAt (*editor, {250, 50});
    runMessageLoop (50);
    EXPECT_LT (getParameter (processor, "bypass"), 0.5f);
    EXPECT_EQ (editor->getOutDisplay().text, "-12.3");
}

//==============================================================================
TEST (EditorOpening, WhileBypassedShowsNotAvailableAtOnce)
{
    TrivelleAudioProcessor processor;
    setParameter (processor, "bypass", 1.0f);
    processor.lufsIn.store (-18.0f);

    TrivelleAudioProcessorEditor editor (processor);
    EXPECT_TRUE (editor.getBypassButton().getToggleState());
    EXPECT_EQ (editor.getOutDisplay().text, "N/A");
    EXPECT_TRUE (editor.getInDisplay().text.isEmpty());

    editor.timerCallback();
    EXPECT_TRUE (editor.isBypassShown());
    EXPECT_EQ (editor.getInDisplay().text, "-18.0");
    EXPECT_EQ (editor.getOutDisplay().text, "N/A");
}

TEST (EditorOpening, NeverChangesAParameter)
{
    TrivelleAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    setParameter (processor, "highcut", 12.3f);
    setParameter (processor, "mix", 80.0f);
    setParameter (processor, "bypass", 1.0f);
    const float highCut = getParameter (processor, "highcut");
    const float mix = getParameter (processor, "mix");

    {
        TrivelleAudioProcessorEditor editor (processor);
        EXPECT_NEAR (editor.getHighCutSlider().getValue(), highCut, 1e-4);
        EXPECT_NEAR (editor.getMixSlider().getValue(), mix, 1e-4);
        for (int i = 0; i < 30; ++i)
            editor.timerCallback();
        runMessageLoop (100);
    }

    EXPECT_EQ (getParameter (processor, "highcut"), highCut);
    EXPECT_EQ (getParameter (processor, "mix"), mix);
    EXPECT_EQ (getParameter (processor, "bypass"), 1.0f);
}

TEST (EditorOpening, CreatedByTheProcessorAndDeletedThroughIt)
{
    TrivelleAudioProcessor processor;
    auto* created = processor.createEditorIfNeeded();
    ASSERT_NE (dynamic_cast<TrivelleAudioProcessorEditor*> (created), nullptr);
    EXPECT_EQ (processor.getActiveEditor(), created);

    processor.editorBeingDeleted (created);
    delete created;
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

//==============================================================================
// A host (automation, a preset, its own bypass) changes "bypass" with the editor open: the output read-out
// follows at once through the button, the look at the next tick.
TEST_F (EditorFixture, HostBypassUpdatesTheOutputReadOut)
{
    struct Case
    {
        const char* name;
        bool runsMessageLoop; // the editor's own timer may then tick as well
        std::function<void (TrivelleAudioProcessor&, float)> set;
    };
    const Case cases[] = {
        {"message thread", false, [] (TrivelleAudioProcessor& p, float v) { setParameter (p, "bypass", v); }},
        {"another thread", true,
         [] (TrivelleAudioProcessor& p, float v)
         {
             std::thread host ([&p, v] { setParameter (p, "bypass", v); });
             host.join();
             runMessageLoop (50);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.lufsOut.store (-15.55f);
        tick();

        c.set (processor, 1.0f);
        EXPECT_EQ (editor->getOutDisplay().text, "N/A");
        if (!c.runsMessageLoop)
        {
            EXPECT_FALSE (editor->isBypassShown()) << "the look waits for the next tick";
        }
        tick();
        EXPECT_TRUE (editor->isBypassShown());

        c.set (processor, 0.0f);
        EXPECT_EQ (editor->getOutDisplay().text, juce::String (-15.55f, 1));
        tick();
        EXPECT_FALSE (editor->isBypassShown());
    }
}
