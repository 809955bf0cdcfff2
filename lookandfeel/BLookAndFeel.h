// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lookandfeel/KnobFrameCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's look: filmstrip knobs, translucent green buttons, grey bubbles and menus, dark combo boxes,
// and fonts made from the embedded Inter Bold and Noto Sans Mono Bold faces.
class BLookAndFeel : public juce::LookAndFeel_V4
{
public:
    BLookAndFeel();
    ~BLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    juce::Font getAlertWindowMessageFont() override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    // Knob arithmetic, shared by drawRotarySlider and its tests.
    // The filmstrip frame for a slider position: rounded up, so any movement off zero leaves frame 0.
    static int frameForPosition (int numFrames, double sliderPosProportional);
    // The square a frame is drawn into for a knob area.
    static juce::Rectangle<int> knobDestination (int x, int y, int width, int height);

    /** True when a paint lands on more than one device pixel per unit (a scaled display, a host's content
        scale or the editor's zoom): the artwork drawn at twice the pixels is then used. */
    static bool isHighDensity (juce::Graphics& g);
    /** The knob frames for high-density paints, shared by every editor of the process. */
    KnobFrameCache& getKnobFrameCache() noexcept { return *knobFrames; }

protected:
    // Lets a test hand in other faces, such as none at all (what a platform gives for unusable font data).
    BLookAndFeel (juce::Typeface::Ptr interBold, juce::Typeface::Ptr notoMono);

private:
    juce::Font interBoldFont();

    juce::Typeface::Ptr interBoldTypeface;
    juce::Typeface::Ptr notoMonoTypeface;
    juce::Colour boxBackground{0xff212121};
    juce::Colour popupBackground{0xff616161};
    juce::SharedResourcePointer<KnobFrameCache> knobFrames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BLookAndFeel)
};
