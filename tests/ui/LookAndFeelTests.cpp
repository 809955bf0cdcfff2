// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiTestImages.h"
#include "lookandfeel/BLookAndFeel.h"
#include "lookandfeel/UsableTypeface.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
// The cleared, fully transparent start matters: the tests read a non-zero alpha as proof that the
// code under test drew there.
juce::Image blankImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

// Most opaque pixel of an image (first one found on ties).
juce::Colour mostOpaquePixel (const juce::Image& image)
{
    juce::Colour best (0x00000000);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getAlpha() > best.getAlpha())
                best = c;
        }
    return best;
}

// Pins down rounding up, not to nearest: over 256 frames, 0.001 * 255 = 0.255 still gives frame 1.
// The 254/255 case guards the other side, where a tiny floating-point excess in the product must
// not push an exact 254 up to 255.
TEST (LookAndFeelKnob, FrameIsRoundedUp)
{
    struct Case
    {
        double position;
        int frame;
    };
    for (const auto& c : {Case{0.0, 0}, Case{1.0, 255}, Case{0.5, 128}, Case{0.002, 1}, Case{0.001, 1},
                          Case{254.0 / 255.0, 254}})
    {
        SCOPED_TRACE (c.position);
        EXPECT_EQ (BLookAndFeel::frameForPosition (256, c.position), c.frame);
    }
}

// The side follows the shorter dimension, so 100 by 60 gives 58, and 95 by 95 gives 94. The square
// may begin one pixel above the area: a y of 20 becomes 19 and 34 becomes 33.
TEST (LookAndFeelKnob, DestinationIsACentredSquare)
{
    struct Case
    {
        juce::Rectangle<int> area, destination;
    };
    for (const auto& c : {Case{{0, 0, 95, 95}, {0, 0, 94, 94}}, Case{{10, 20, 100, 60}, {29, 19, 58, 58}},
                          Case{{-3, 34, 95, 95}, {-3, 33, 94, 94}}})
    {
        SCOPED_TRACE (c.area.toString());
        EXPECT_EQ (BLookAndFeel::knobDestination (c.area.getX(), c.area.getY(), c.area.getWidth(),
                                                  c.area.getHeight()),
                   c.destination);
    }
}

TEST (LookAndFeelKnob, PaintsTheChosenFrameInsideTheDestination)
{
    BLookAndFeel lookAndFeel;
    juce::Slider slider;

    // Takes the area and the image size separately so that the image can be larger than the area,
    // which leaves room to notice stray pixels.
    auto paintKnob = [&] (juce::Rectangle<int> area, float position, int imageW, int imageH)
    {
        auto image = blankImage (imageW, imageH);
        juce::Graphics g (image);
        // The 0 and 1 after the position are the rotary start and end angles. The expected pointer
        // angle below is worked out from the frame alone, so these two must not influence the
        // picture.
        lookAndFeel.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                      position, 0.0f, 1.0f, slider);
        return image;
    };

    // Everything drawn lies inside the destination square.
    const auto small = paintKnob ({10, 20, 100, 60}, 0.3f, 130, 90);
    uitest::keepImage (small, "lookandfeel-knob-100x60-at-10-20");
    // Same numbers as the 100 by 60 case of DestinationIsACentredSquare; change the two together.
    const juce::Rectangle<int> destination (29, 19, 58, 58);
    // Counting inside as well keeps the test honest: a knob that drew nothing would also have no
    // pixels outside. The square holds 58 * 58 = 3364 pixels, so 1000 is a loose lower limit.
    int outside = 0, inside = 0;
    for (int y = 0; y < small.getHeight(); ++y)
        for (int x = 0; x < small.getWidth(); ++x)
            if (small.getPixelAt (x, y).getAlpha() != 0)
                (destination.contains (x, y) ? inside : outside)++;
    EXPECT_EQ (outside, 0);
    EXPECT_GT (inside, 1000);

    // At close to full size the painted pointer points where the slider position says.
    const float scale = 154.0f / 155.0f;
    for (const float position : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE (position);
        const auto big = paintKnob ({0, 0, 156, 156}, position, 156, 156);
        uitest::keepImage (big, "lookandfeel-knob-at-" + juce::String (position, 1));
        // Position 0.5 gives frame 128, whose expected angle is -135 + 128 * 270 / 255, about 0.5
        // degrees rather than exactly 0.
        const int frame = BLookAndFeel::frameForPosition (256, position);
        const double measured = uitest::pointerDegrees (big, {0, 0, 156, 156}, uitest::knobCentreX * scale,
                                                        uitest::knobCentreY * scale, scale);
        // NaN means that no pointer pixel was found on the ring, so there is no angle to compare.
        ASSERT_FALSE (std::isnan (measured));
        // Neighbouring frames are 270 / 255, about 1.06 degrees, apart, so the tolerance of 3 lets
        // through an error of two frames but not of three.
        EXPECT_NEAR (uitest::angleDifference (measured, uitest::expectedPointerDegrees (frame)), 0.0, 3.0);
    }

    // Two positions give two different pictures.
    const auto low = paintKnob ({0, 0, 95, 95}, 0.1f, 95, 95);
    const auto high = paintKnob ({0, 0, 95, 95}, 0.9f, 95, 95);
    int differing = 0;
    for (int y = 0; y < 95; ++y)
        for (int x = 0; x < 95; ++x)
            differing += low.getPixelAt (x, y) != high.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50);
}

TEST (LookAndFeelButton, TextColourFollowsTheToggleState)
{
    BLookAndFeel lookAndFeel;
    juce::TextButton button ("BYPASS");
    // drawButtonText is called directly below, but paintEntireComponent finds its look and feel
    // through the button, so it has to be attached.
    button.setLookAndFeel (&lookAndFeel);
    button.setBounds (0, 0, 90, 26);

    struct Case
    {
        bool toggled;
        // Both colours are the same green and differ only in alpha: 0xcc when toggled on, 0x80
        // when off.
        juce::uint32 colour;
    };
    for (const auto& c : {Case{true, 0xcc00ff40}, Case{false, 0x8000ff40}})
    {
        SCOPED_TRACE (c.toggled);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        auto text = blankImage (90, 26);
        {
            // The inner scope ends the Graphics before any pixel is read, so that drawing is
            // complete whichever renderer backs the image.
            juce::Graphics g (text);
            lookAndFeel.drawButtonText (g, button, false, false);
        }
        const auto expected = juce::Colour (c.colour);
        const auto strongest = mostOpaquePixel (text);
        // Alpha is compared exactly, but green and blue get a tolerance: ARGB pixels are stored
        // premultiplied, and dividing the alpha back out loses a little. Blue 0x40 at alpha 0x80
        // is stored as about 32 and may come back as 63.
        EXPECT_EQ (strongest.getAlpha(), expected.getAlpha());
        EXPECT_EQ (strongest.getRed(), 0);
        EXPECT_NEAR (strongest.getGreen(), 255, 3);
        EXPECT_NEAR (strongest.getBlue(), 0x40, 2);

        auto whole = blankImage (90, 26);
        {
            juce::Graphics g (whole);
            // This full picture of the button is only kept for viewing; no expectation reads it.
            button.paintEntireComponent (g, true);
        }
        uitest::keepImage (whole, juce::String ("lookandfeel-button-") + (c.toggled ? "on" : "off"));
    }
    // The button only refers to the look and feel and does not own it, so it is detached before
    // both go out of scope.
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeelButton, BackgroundIsATranslucentGreenBox)
{
    BLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setBounds (0, 0, 60, 20);
    auto image = blankImage (60, 20);
    {
        juce::Graphics g (image);
        // Red is passed as the background colour on purpose: the checks for full green and zero
        // red show that the argument does not reach the fill. The two flags set the highlighted
        // and pressed states.
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, true, true);
    }
    // The middle of the 60 by 20 button is far from the outline, so this pixel holds the fill
    // alone.
    const auto fill = image.getPixelAt (30, 10);
    EXPECT_EQ (fill.getAlpha(), 0x33);
    EXPECT_EQ (fill.getGreen(), 0xff);
    EXPECT_EQ (fill.getRed(), 0);
    // The outline runs along the edge, inset by 0.7; the rounded corner leaves the very corner empty.
    EXPECT_GT (image.getPixelAt (30, 0).getAlpha(), 0x80);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}

TEST (LookAndFeelButton, ZeroWidthButtonDrawsNoText)
{
    BLookAndFeel lookAndFeel;
    juce::TextButton button ("BYPASS");
    // Width 90 is the control case: it shows that the same call does draw text, so the empty
    // result at width 0 means something.
    for (const int width : {0, 90})
    {
        SCOPED_TRACE (width);
        button.setBounds (0, 0, width, 26);
        // The image stays 90 wide even for the zero-width button, so text drawn regardless of the
        // width would be seen.
        auto image = blankImage (90, 26);
        {
            juce::Graphics g (image);
            lookAndFeel.drawButtonText (g, button, false, false);
        }
        if (width == 0)
            EXPECT_EQ (uitest::countVisiblePixels (image), 0);
        else
            EXPECT_GT (uitest::countVisiblePixels (image), 20);
    }
}

juce::Image paintComboBox (BLookAndFeel& lookAndFeel, juce::ComboBox& box)
{
    auto image = blankImage (box.getWidth(), box.getHeight());
    juce::Graphics g (image);
    // The button rectangle is passed as zeros. The chevron test still finds the arrow near the
    // right end, so its place must come from the box size.
    lookAndFeel.drawComboBox (g, box.getWidth(), box.getHeight(), false, 0, 0, 0, 0, box);
    return image;
}

TEST (LookAndFeelComboBox, CornersAreSquareOnlyInsideAChoiceProperty)
{
    BLookAndFeel lookAndFeel;
    juce::ComboBox plain;
    plain.setBounds (0, 0, 120, 24);

    juce::Value value;
    juce::ChoicePropertyComponent property (value, "choice", {"a", "b"}, {1, 2});
    juce::ComboBox inProperty;
    inProperty.setBounds (0, 0, 120, 24);
    // Both boxes have the same size and defaults; having the property as parent is the only
    // difference, so it must be what squares the corners.
    property.addAndMakeVisible (inProperty);

    const auto rounded = paintComboBox (lookAndFeel, plain);
    const auto square = paintComboBox (lookAndFeel, inProperty);
    uitest::keepImage (rounded, "lookandfeel-combobox");
    EXPECT_LT (rounded.getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_EQ (square.getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_EQ (square.getPixelAt (0, 0), juce::Colour (0xff212121));
    EXPECT_EQ (rounded.getPixelAt (60, 4), juce::Colour (0xff212121));
    property.removeChildComponent (&inProperty);
}

// Blending white over grey 0x21 gives 0x21 + alpha * (0xff - 0x21), which the test solves for
// alpha. Enabled, 0xe6 / 255 is about 0.90 and gives a brightness near 233; disabled, 0x33 / 255
// is 0.2 and gives about 77.
TEST (LookAndFeelComboBox, ChevronAlphaFollowsTheEnabledState)
{
    BLookAndFeel lookAndFeel;
    juce::ComboBox box;
    box.setBounds (0, 0, 120, 24);
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);

    for (const bool enabled : {true, false})
    {
        SCOPED_TRACE (enabled);
        box.setEnabled (enabled);
        const auto image = paintComboBox (lookAndFeel, box);
        // White over the opaque 0x21 ground: the brightest chevron pixel shows the stroke's alpha.
        int brightest = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 88; x < 112; ++x)
                brightest = std::max (brightest, static_cast<int> (image.getPixelAt (x, y).getRed()));
        const double alpha = (brightest - 0x21) / double (0xff - 0x21);
        EXPECT_NEAR (alpha, enabled ? 0xe6 / 255.0 : 0x33 / 255.0, 0.02);
        // Outside the chevron the box is plain.
        EXPECT_EQ (image.getPixelAt (60, 12), juce::Colour (0xff212121));
    }
}

TEST (LookAndFeelComboBox, TextLabelSpansTheWholeBox)
{
    BLookAndFeel lookAndFeel;
    juce::ComboBox box;
    box.setBounds (0, 0, 120, 24);
    juce::Label label;
    lookAndFeel.positionComboBoxText (box, label);
    // The label keeps the full width of 120, chevron included, and loses one pixel of height at
    // the top and one at the bottom: 24 - 2 = 22.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 120, 22));
    EXPECT_EQ (label.getFont().getTypefaceName(), "Inter");
}

juce::Typeface::Ptr embeddedInterBold()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize);
}

// The requests vary family, style and height to show that none of them changes the answer. Name
// and style are compared instead of pointers, because the reference is a separately created face.
TEST (LookAndFeelFonts, EveryTypefaceRequestGetsInterBold)
{
    BLookAndFeel lookAndFeel;
    const auto reference = embeddedInterBold();
    for (const auto& font : {juce::Font (10.0f), juce::Font ("Noto Sans Mono", 30.0f, juce::Font::italic),
                             juce::Font (juce::Font::getDefaultSerifFontName(), 8.0f, juce::Font::plain)})
    {
        SCOPED_TRACE (font.toString());
        const auto typeface = lookAndFeel.getTypefaceForFont (font);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), reference->getName());
        EXPECT_EQ (typeface->getStyle(), reference->getStyle());
    }
    // Without this check, a reference that had itself fallen back to another face could match an
    // equally wrong answer.
    EXPECT_EQ (reference->getName(), "Inter");
}

TEST (LookAndFeelFonts, GettersHandOutTheEmbeddedFacesAt14)
{
    BLookAndFeel lookAndFeel;
    juce::Slider slider;
    juce::ComboBox box;
    juce::Label label;
    juce::TextButton button;
    // A height of 30 here, and a button height of 40 below, must both be ignored: each getter is
    // expected to answer 14.
    label.setFont (juce::Font (30.0f));

    struct Case
    {
        const char* getter;
        juce::Font font;
        const char* family;
    };
    const Case cases[] = {
        {"slider popup", lookAndFeel.getSliderPopupFont (slider), "Inter"},
        {"popup menu", lookAndFeel.getPopupMenuFont(), "Inter"},
        {"combo box", lookAndFeel.getComboBoxFont (box), "Inter"},
        {"text button", lookAndFeel.getTextButtonFont (button, 40), "Inter"},
        {"alert message", lookAndFeel.getAlertWindowMessageFont(), "Inter"},
        {"label", lookAndFeel.getLabelFont (label), "Noto Sans Mono"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.getter);
        EXPECT_EQ (c.font.getTypefaceName(), c.family);
        EXPECT_FLOAT_EQ (c.font.getHeight(), 14.0f);
    }
}

TEST (LookAndFeelBubble, BubbleAndMenuAreGrey)
{
    // BubbleComponent is abstract, so this supplies the least that can be instantiated. The
    // content size plays no part, since drawBubble is handed the body rectangle directly.
    struct PlainBubble : juce::BubbleComponent
    {
        void getContentSize (int& w, int& h) override { w = h = 10; }
        void paintContent (juce::Graphics&, int, int) override {}
    };
    BLookAndFeel lookAndFeel;
    PlainBubble bubble;
    auto bubbleOnly = blankImage (60, 30);
    {
        juce::Graphics g (bubbleOnly);
        // The body covers y from 5 to 21 and the tip is at y 29, so the pixel at (30, 26) lies
        // where an arrow would be.
        lookAndFeel.drawBubble (g, bubble, {30.0f, 29.0f}, {5.0f, 5.0f, 50.0f, 16.0f});
    }
    EXPECT_EQ (bubbleOnly.getPixelAt (30, 12), juce::Colour (0xff616161));
    EXPECT_EQ (bubbleOnly.getPixelAt (30, 26).getAlpha(), 0); // no arrow towards the tip
    EXPECT_EQ (bubbleOnly.getPixelAt (2, 2).getAlpha(), 0);

    auto menu = blankImage (40, 20);
    {
        juce::Graphics g (menu);
        lookAndFeel.drawPopupMenuBackground (g, 40, 20);
    }
    // Opposite corners are sampled to show that the fill reaches the edges without rounding.
    EXPECT_EQ (menu.getPixelAt (0, 0), juce::Colour (0xff616161));
    EXPECT_EQ (menu.getPixelAt (39, 19), juce::Colour (0xff616161));
}

// Faces that could not be made: every getter and paint must still work, in the default face.
struct LookAndFeelWithBrokenFonts : BLookAndFeel
{
    // One face goes to both base parameters, so the Inter and the mono font fail together.
    explicit LookAndFeelWithBrokenFonts (juce::Typeface::Ptr face)
        : BLookAndFeel (face, face)
    {
    }
};

// What platforms give for font data they cannot use: no face at all, or a face without a name (and
// without glyphs).
juce::Array<juce::Typeface::Ptr> unusableFaces()
{
    // Wrapped before the array sees them: the array's variadic constructor would count a bare pointer up
    // and down once and delete the face.
    return {juce::Typeface::Ptr(), juce::Typeface::Ptr (new juce::CustomTypeface())};
}

TEST (LookAndFeelFonts, OnlyANamedFaceIsUsable)
{
    const auto inter = embeddedInterBold();
    // A usable face must come back as the same object, not as a copy or a replacement.
    EXPECT_EQ (usableTypeface (inter), inter);
    for (const auto& face : unusableFaces())
        EXPECT_EQ (usableTypeface (face), nullptr);
}

TEST (LookAndFeelFonts, FontsThatCannotBeMadeFallBackToTheDefault)
{
    for (const auto& face : unusableFaces())
    {
        SCOPED_TRACE (face == nullptr ? "no face" : "nameless face");
        LookAndFeelWithBrokenFonts lookAndFeel (face);
        juce::Slider slider;
        juce::Label label;
        juce::TextButton button ("BYPASS");
        button.setBounds (0, 0, 90, 26);

        // Label text normally uses the mono face and the other two use Inter, so this list
        // exercises the fallback of both.
        for (const auto& font : {lookAndFeel.getSliderPopupFont (slider), lookAndFeel.getLabelFont (label),
                                 lookAndFeel.getTextButtonFont (button, 26)})
        {
            EXPECT_TRUE (font.getTypefaceName().isNotEmpty());
            // A name alone is not enough: a positive width shows that the fallback has glyphs for
            // the text.
            EXPECT_GT (font.getStringWidthFloat ("-14.3"), 0.0f);
        }
        EXPECT_NE (lookAndFeel.getTypefaceForFont (juce::Font (12.0f)), nullptr);

        auto image = blankImage (90, 26);
        {
            juce::Graphics g (image);
            lookAndFeel.drawButtonText (g, button, false, false);
        }
        // Same limit as for the 90 pixel button in ZeroWidthButtonDrawsNoText.
        EXPECT_GT (uitest::countVisiblePixels (image), 20);
    }
}
} // namespace
