// SPDX-License-Identifier: GPL-3.0-or-later
#include "lookandfeel/BLookAndFeel.h"
#include "lookandfeel/UsableTypeface.h"

#include "lookandfeel/KnobArtwork.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
// Draws the plug-in's controls and hands JUCE the fonts for them. Colours, sizes and corner radii
// are mostly fixed here, so many of the arguments JUCE passes are ignored. The fonts start from
// two faces held for the object's lifetime, and a missing face leads to a default font. The knob
// is the involved part: a paint turns the slider position into a frame index and the area into a
// square, then draws either a frame from the shared cache or the matching square of the embedded
// filmstrip. A cache miss still paints from the strip, and the cache repaints the slider later.
constexpr float defaultFontHeight = 14.0f;
} // namespace

// Delegates to the protected constructor, so the embedded faces pass through the same usability
// check as faces handed in by a test.
BLookAndFeel::BLookAndFeel()
    : BLookAndFeel (
          juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize),
          juce::Typeface::createSystemTypefaceFor (BinaryData::NotoSansMonoBold_ttf,
                                                   BinaryData::NotoSansMonoBold_ttfSize))
{
}

// Both faces are made once and handed out from then on: making a face costs far more than an editor
// frame can spare, and a fresh face also starts with an empty glyph cache.
BLookAndFeel::BLookAndFeel (juce::Typeface::Ptr interBold, juce::Typeface::Ptr notoMono)
    : interBoldTypeface (usableTypeface (std::move (interBold)))
    , notoMonoTypeface (usableTypeface (std::move (notoMono)))
{
}

BLookAndFeel::~BLookAndFeel()
{
    notoMonoTypeface = nullptr;
    interBoldTypeface = nullptr;
}

juce::Font BLookAndFeel::interBoldFont()
{
    // A face that could not be made falls back to the default font rather than failing a paint.
    return interBoldTypeface != nullptr ? juce::Font (interBoldTypeface) : juce::Font (defaultFontHeight);
}

juce::Typeface::Ptr BLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The requested font's name and style are ignored while the bold face exists; without it, the
    // base class chooses as usual.
    if (interBoldTypeface == nullptr)
        return juce::LookAndFeel_V4::getTypefaceForFont (font);
    return interBoldTypeface;
}

void BLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                         bool)
{
    // The outline is 1.3 thick and centred on its path, so it reaches 0.65 outwards; an inset of
    // 0.7 keeps it within the button's bounds instead of being clipped.
    const auto area = button.getLocalBounds().toFloat().reduced (0.7f);
    g.setColour (juce::Colour (0x3300ff00));
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (juce::Colour (0xcc00ff00));
    g.drawRoundedRectangle (area, 3.0f, 1.3f);
}

juce::Font BLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    auto font = interBoldFont();
    // Pins the height for both the embedded face and the fallback; the button's own height plays
    // no part.
    font.setHeight (defaultFontHeight);
    return font;
}

void BLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // The toggle state changes only the opacity: alpha 0xcc (80 %) when on, 0x80 (about 50 %) when
    // off.
    g.setColour (juce::Colour (button.getToggleState() ? 0xcc00ff40 : 0x8000ff40));
    if (button.getWidth() > 0)
        g.drawFittedText (button.getButtonText(),
                          juce::Rectangle<int> (0, 0, button.getWidth(), button.getHeight()),
                          juce::Justification::centred, 1, 0.0f);
}

juce::Font BLookAndFeel::getAlertWindowMessageFont()
{
    auto font = interBoldFont();
    font.setHeight (defaultFontHeight);
    return font;
}

void BLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                               const juce::Rectangle<float>& body)
{
    g.setColour (popupBackground);
    g.fillRoundedRectangle (body, 2.0f);
}

void BLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.fillAll (popupBackground);
}

juce::Font BLookAndFeel::getPopupMenuFont()
{
    return interBoldFont();
}

void BLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                 juce::ComboBox& box)
{
    // Boxes inside a property panel row get square corners; all others are rounded by 1.
    const float cornerSize =
        box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 1.0f;
    g.setColour (boxBackground);
    g.fillRoundedRectangle (
        juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height)),
        cornerSize);

    // The chevron keeps a fixed size and distance from the right edge, whatever the box's width.
    // For a 100 x 30 box its points are (73, 13), (80, 18) and (87, 13).
    const int halfHeight = height / 2;
    juce::Path chevron;
    chevron.startNewSubPath (static_cast<float> (width - 27), static_cast<float> (halfHeight - 2));
    chevron.lineTo (static_cast<float> (width - 20), static_cast<float> (halfHeight + 3));
    chevron.lineTo (static_cast<float> (width - 13), static_cast<float> (halfHeight - 2));

    // withAlpha replaces the alpha of the arrow colour rather than scaling it, so a translucent
    // arrow colour still shows at 0.9, or 0.2 when disabled.
    g.setColour (
        box.findColour (juce::ComboBox::arrowColourId, false).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (chevron, juce::PathStrokeType (2.0f));
}

juce::Font BLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return interBoldFont();
}

void BLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font BLookAndFeel::getLabelFont (juce::Label&)
{
    // Labels are the one place that uses the monospaced face.
    return notoMonoTypeface != nullptr ? juce::Font (notoMonoTypeface) : juce::Font (defaultFontHeight);
}

int BLookAndFeel::frameForPosition (int numFrames, double sliderPosProportional)
{
    // With 256 frames, position 0.001 gives 0.255 and so frame 1, 0.5 gives 127.5 and so frame
    // 128, and 1.0 gives frame 255.
    const int frame =
        static_cast<int> (std::ceil (static_cast<double> (numFrames - 1) * sliderPosProportional));
    // The inner jmax keeps the upper limit from dropping below the lower one when there are no
    // frames; the result is then 0.
    return juce::jlimit (0, juce::jmax (0, numFrames - 1), frame);
}

juce::Rectangle<int> BLookAndFeel::knobDestination (int x, int y, int width, int height)
{
    // The shorter side sets the radius and the square is centred along the longer one. An 80 x 60
    // area at (0, 0) gives radius 29.5, x 9.5 cut to 9, y -0.5 cut to 0, and a side of 2 * 29 =
    // 58.
    const float radius =
        juce::jmin (static_cast<float> (width) * 0.5f, static_cast<float> (height) * 0.5f) - 0.5f;
    const int destX =
        static_cast<int> (static_cast<float> (x) - 1.0f + static_cast<float> (width) * 0.5f - radius);
    const int destY =
        static_cast<int> (static_cast<float> (y) - 1.0f + static_cast<float> (height) * 0.5f - radius);
    const int destSize = 2 * static_cast<int> (radius);
    return {destX, destY, destSize, destSize};
}

bool BLookAndFeel::isHighDensity (juce::Graphics& g)
{
    // A little above 1, so that rounding in a chain of transforms never switches artwork at scale 1.
    return g.getInternalContext().getPhysicalPixelScaleFactor() > 1.01f;
}

void BLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                     float sliderPosProportional, float, float, juce::Slider& slider)
{
    // The cache is keyed by the data's address: the strip is decoded once, not on every paint.
    const auto strip =
        juce::ImageCache::getFromMemory (BinaryData::knobStrip_png, BinaryData::knobStrip_pngSize);
    // Also guards the division by the strip's width below.
    if (!strip.isValid())
        return;

    // Frames are square and stacked downwards, so the width alone gives the frame size: a strip
    // 155 wide and 39680 high holds 256.
    const int frameSize = strip.getWidth();
    const int numFrames = strip.getHeight() / frameSize;
    const auto dest = knobDestination (x, y, width, height);
    const int frame = frameForPosition (numFrames, static_cast<double> (sliderPosProportional));

    // On a dense screen where a knob covers more device pixels than a filmstrip frame has, the frame is
    // drawn afresh at exactly that size (once it is ready), so it is neither stretched soft nor resampled.
    if (isHighDensity (g) && numFrames == KnobArtwork::numFrames)
    {
        // A 98-unit knob covers 196 device pixels at scale 2, more than a 155-pixel frame, so a
        // sharp one is requested. At scale 1.5 it covers 147 and the strip suffices.
        const int deviceSize =
            juce::roundToInt ((float)dest.getWidth() * g.getInternalContext().getPhysicalPixelScaleFactor());
        if (deviceSize > frameSize)
        {
            // The slider is passed so that the cache can repaint it once the frame is drawn; that
            // paint then finds the frame here.
            const auto sharp = knobFrames->getFrame (frame, deviceSize, slider);
            if (sharp.isValid())
            {
                g.drawImage (sharp, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(), 0, 0,
                             sharp.getWidth(), sharp.getHeight(), false);
                return;
            }
        }
    }

    // Frame k starts at row k * frameSize, so frame 2 of a 155-pixel strip starts at row 310.
    g.drawImage (strip, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(), 0, frame * frameSize,
                 frameSize, frameSize, false);
}

juce::Font BLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return interBoldFont();
}
