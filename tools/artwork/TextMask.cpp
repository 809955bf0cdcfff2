// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextMask.h"

#include <algorithm>

namespace artwork
{
namespace
{
// Turns text into glyph outlines, works out how to fit them into pixel boxes, and rasterises them
// into single-channel masks. Layout and measuring both go through this font, so an offset from
// textAdvance lines up with outlines from textOutline when the stretch and kerning agree. The
// caller applies the transform from fitToPixelBox to the path before asking for coverage, because
// the masks are drawn in pixel coordinates.
juce::Font designFont (const juce::Typeface::Ptr& typeface, float horizontalScale, float extraKerning)
{
    juce::Font font (typeface);
    font.setHeight (designHeight);
    font.setHorizontalScale (horizontalScale);
    font.setExtraKerningFactor (extraKerning);
    return font;
}

// The stroke is centred on the outline, so half of strokeWidth falls on each side. The mask starts
// cleared, and pixels the stroke misses stay 0.
juce::Image strokeCoverage (const juce::Path& path, int width, int height, float strokeWidth)
{
    juce::Image mask (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (mask);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setColour (juce::Colours::white);
    g.strokePath (path, juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));
    return mask;
}
} // namespace

juce::Path textOutline (const juce::Typeface::Ptr& typeface, const juce::String& text, float x,
                        float horizontalScale, float extraKerning)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (designFont (typeface, horizontalScale, extraKerning), text, x, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline;
}

float textAdvance (const juce::Typeface::Ptr& typeface, const juce::String& text, float horizontalScale,
                   float extraKerning)
{
    return designFont (typeface, horizontalScale, extraKerning).getStringWidthFloat (text);
}

// Width and height are scaled separately, so the lettering takes the proportions of the box. The
// bounds must have a width and height above zero, since both are divisors.
juce::AffineTransform fitToPixelBox (juce::Rectangle<float> bounds, int x0, int y0, int x1, int y1,
                                     float grow)
{
    // A quarter-pixel inset keeps the anti-aliased fringe inside the box.
    const float inset = 0.25f - grow;
    // Columns 32 to 148 with no grow run from 32.25 to 148.75. With a grow of 0.5 the inset is
    // -0.25, so columns 837 to 874 run from 836.75 to 875.25.
    const float left = static_cast<float> (x0) + inset;
    const float top = static_cast<float> (y0) + inset;
    const float right = static_cast<float> (x1 + 1) - inset;
    const float bottom = static_cast<float> (y1 + 1) - inset;
    return juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
        .scaled ((right - left) / bounds.getWidth(), (bottom - top) / bounds.getHeight())
        .translated (left, top);
}

juce::Image coverageOf (const juce::Path& path, int width, int height, float weightChange,
                        juce::Rectangle<int> clip)
{
    juce::Image mask (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
    {
        // The inner scope ends the drawing context before the mask's pixels are read below.
        juce::Graphics g (mask);
        if (!clip.isEmpty())
            g.reduceClipRegion (clip);
        g.setColour (juce::Colours::white);
        g.fillPath (path);
    }

    if (weightChange == 0.0f)
        return mask;

    // Thinning removes a band along the outline; emboldening adds one. The band is half inside the glyph.
    const auto band = strokeCoverage (path, width, height, std::abs (weightChange));
    const juce::Image::BitmapData bandPixels (band, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData maskPixels (mask, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float f = static_cast<float> (*maskPixels.getPixelPointer (x, y)) / 255.0f;
            const float s = static_cast<float> (*bandPixels.getPixelPointer (x, y)) / 255.0f;
            // With fill 0.8 and band 0.5, thinning gives 0.4 and emboldening keeps 0.8. Thinning
            // multiplies, so pixels the clip left at 0 stay 0.
            const float v = weightChange < 0.0f ? f * (1.0f - s) : std::max (f, s);
            *maskPixels.getPixelPointer (x, y) = static_cast<juce::uint8> (juce::roundToInt (v * 255.0f));
        }
    return mask;
}

juce::Image outlineCoverageOf (const juce::Path& path, int width, int height, float strokeWidth)
{
    return strokeCoverage (path, width, height, strokeWidth);
}
} // namespace artwork
