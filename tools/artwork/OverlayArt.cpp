// SPDX-License-Identifier: GPL-3.0-or-later
#include "OverlayArt.h"

#include "TextMask.h"

#include <algorithm>

namespace artwork
{
namespace
{
constexpr int overlayWidth = 1000;
constexpr int overlayHeight = 250;

const juce::Colour titleRed (220, 10, 10);
const juce::Colour titleRim (255, 130, 115);
const juce::Colour creditRed (224, 0, 0);
const juce::Colour labelWhite (240, 240, 240);

constexpr juce::uint8 titleAlpha = 175;
constexpr juce::uint8 versionAlpha = 128;
constexpr juce::uint8 creditAlpha = 178;
constexpr juce::uint8 labelAlpha = 127;

constexpr float lightWeight = -1.0f; // thinning that makes Inter Bold read as a regular weight
constexpr float italicShear = -0.2f;
constexpr float thinnedGrow = -lightWeight / 2.0f; // thinning takes half its width off each side

// Paints colour at the given alpha through a coverage mask, over what is already there. A rim mask, if
// given, lightens the colour towards rimColour without changing the alpha.
void composite (juce::Image& target, const juce::Image& coverage, juce::Colour colour, juce::uint8 alpha,
                const juce::Image* rim = nullptr, juce::Colour rimColour = {}, float rimStrength = 0.0f)
{
    const juce::Image::BitmapData cov (coverage, juce::Image::BitmapData::readOnly);
    std::unique_ptr<juce::Image::BitmapData> rimPixels;
    if (rim != nullptr)
        rimPixels = std::make_unique<juce::Image::BitmapData> (*rim, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (target, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < target.getHeight(); ++y)
        for (int x = 0; x < target.getWidth(); ++x)
        {
            const float c = static_cast<float> (*cov.getPixelPointer (x, y)) / 255.0f;
            if (c <= 0.0f)
                continue;
            auto colourHere = colour;
            if (rimPixels != nullptr)
            {
                const float r = static_cast<float> (*rimPixels->getPixelPointer (x, y)) / 255.0f;
                colourHere = colour.interpolatedWith (rimColour, rimStrength * std::min (r, c));
            }
            const auto layer = colourHere.withAlpha (static_cast<juce::uint8> (juce::roundToInt (alpha * c)));
            out.setPixelColour (x, y, out.getPixelColour (x, y).overlaidWith (layer));
        }
}

// The overlay's pixels at its scale: positions and widths below are given at scale 1.
struct Canvas
{
    juce::Image& image;
    float scale;

    int width() const { return image.getWidth(); }
    int height() const { return image.getHeight(); }
    juce::AffineTransform toPixels (const juce::AffineTransform& atScaleOne) const
    {
        return atScaleOne.scaled (scale);
    }
    juce::Rectangle<int> toPixels (juce::Rectangle<int> box) const
    {
        const auto s = juce::roundToInt (scale);
        return {box.getX() * s, box.getY() * s, box.getWidth() * s, box.getHeight() * s};
    }
};

void drawTitle (Canvas& overlay, const juce::Typeface::Ptr& face)
{
    // Wide capitals: stretched horizontally, tracked out, and softened by a round-jointed stroke that also
    // rounds their corners. The stroke reaches half its width past the outline, so the fit leaves room.
    const float stroke = 2.2f * overlay.scale;
    auto outline = textOutline (face, "QUILLMONT TRIVELLE", 0.0f, 1.3f, 0.05f);
    const int pad = 1;
    outline.applyTransform (
        overlay.toPixels (fitToPixelBox (outline.getBounds(), 18 + pad, 16 + pad, 738 - pad, 60 - pad)));

    const auto fill = coverageOf (outline, overlay.width(), overlay.height(), stroke);
    const auto rim =
        outlineCoverageOf (outline, overlay.width(), overlay.height(), stroke + 0.4f * overlay.scale);
    composite (overlay.image, fill, titleRed, titleAlpha, &rim, titleRim, 0.28f);

    // The version is raised after the end of the title, like a superscript.
    auto version = textOutline (face, "v1.0.2", 0.0f);
    version.applyTransform (overlay.toPixels (fitToPixelBox (version.getBounds(), 745, 16, 797, 30)));
    composite (overlay.image, coverageOf (version, overlay.width(), overlay.height()), titleRed,
               versionAlpha);
}

void drawCredit (Canvas& overlay, const juce::Typeface::Ptr& face)
{
    const auto italic = juce::AffineTransform::shear (italicShear, 0.0f);

    auto name = textOutline (face, "QUILLMONT", 0.0f);
    name.applyTransform (italic);
    const auto nameFit = fitToPixelBox (name.getBounds(), 788, 39, 982, 67);
    name.applyTransform (overlay.toPixels (nameFit));

    // "by" sits on the line above, right-aligned, at the same stretch as the name.
    auto by = textOutline (face, "by", 0.0f);
    by.applyTransform (italic);
    const auto byBounds = by.getBounds();
    const float byHeight = 22.0f;
    const float scaleY = byHeight / byBounds.getHeight();
    const float scaleX = scaleY * (nameFit.mat00 / nameFit.mat11);
    const float right = 982.75f;
    by.applyTransform (juce::AffineTransform::translation (-byBounds.getRight(), -byBounds.getY())
                           .scaled (scaleX, scaleY)
                           .translated (right, 13.25f)
                           .scaled (overlay.scale));

    composite (overlay.image, coverageOf (by, overlay.width(), overlay.height(), lightWeight * overlay.scale),
               creditRed, creditAlpha);
    composite (overlay.image, coverageOf (name, overlay.width(), overlay.height()), creditRed, creditAlpha);
}

void drawLabel (Canvas& overlay, const juce::Path& outline, bool light, juce::Rectangle<int> box = {})
{
    composite (overlay.image,
               coverageOf (outline, overlay.width(), overlay.height(),
                           light ? lightWeight * overlay.scale : 0.0f, overlay.toPixels (box)),
               labelWhite, labelAlpha);
}

void drawLabels (Canvas& overlay, const juce::Typeface::Ptr& face)
{
    auto highCut = textOutline (face, "HIGH CUT", 0.0f);
    highCut.applyTransform (overlay.toPixels (fitToPixelBox (highCut.getBounds(), 32, 215, 148, 233)));
    drawLabel (overlay, highCut, false);

    // "LUFS" and "in/out" share one line and one fit.
    auto lufs = textOutline (face, "LUFS", 0.0f);
    auto inOut = textOutline (face, "in/out", textAdvance (face, "LUFS "));
    auto both = lufs;
    both.addPath (inOut);
    const auto lufsFit = fitToPixelBox (both.getBounds(), 433, 214, 567, 235);
    lufs.applyTransform (overlay.toPixels (lufsFit));
    inOut.applyTransform (overlay.toPixels (lufsFit));
    drawLabel (overlay, lufs, false);
    drawLabel (overlay, inOut, true);

    auto mix = textOutline (face, "MIX", 0.0f);
    mix.applyTransform (overlay.toPixels (fitToPixelBox (mix.getBounds(), 883, 215, 927, 232)));
    drawLabel (overlay, mix, false);

    // "dry" and "wet" share a baseline and a height; "dry" has both an ascender and a descender, so it sets
    // the vertical fit, and each word is stretched across its own columns.
    auto dry = textOutline (face, "dry", 0.0f);
    auto wet = textOutline (face, "wet", 0.0f);
    const auto dryBounds = dry.getBounds();
    const auto dryFit = fitToPixelBox (dryBounds, 837, 202, 874, 224, thinnedGrow);
    dry.applyTransform (overlay.toPixels (dryFit));
    const auto wetBounds = wet.getBounds();
    const auto wetColumns = fitToPixelBox (wetBounds, 935, 202, 977, 224, thinnedGrow);
    wet.applyTransform (overlay.toPixels (
        juce::AffineTransform (wetColumns.mat00, 0.0f, wetColumns.mat02, 0.0f, dryFit.mat11, dryFit.mat12)));
    // Fitted a little larger than their boxes so the thinned ink fills them; the clip keeps it inside.
    drawLabel (overlay, dry, true, {837, 202, 874 - 837 + 1, 224 - 202 + 1});
    drawLabel (overlay, wet, true, {935, 202, 977 - 935 + 1, 224 - 202 + 1});
}
} // namespace

juce::Image renderOverlay (const juce::Typeface::Ptr& interBold, int scale)
{
    juce::Image overlay (juce::Image::ARGB, overlayWidth * scale, overlayHeight * scale, true,
                         juce::SoftwareImageType());
    Canvas canvas{overlay, static_cast<float> (scale)};
    drawTitle (canvas, interBold);
    drawCredit (canvas, interBold);
    drawLabels (canvas, interBold);
    return overlay;
}
} // namespace artwork
