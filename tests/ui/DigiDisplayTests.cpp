// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiTestImages.h"
#include "editor/DigiDisplay.h"

#include <gtest/gtest.h>

namespace
{
juce::Image paintReadout (DigiDisplay& display, const juce::String& text, int w = 47, int h = 15)
{
    display.setBounds (0, 0, w, h);
    display.text = text;
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    display.paintEntireComponent (g, true);
    return image;
}

bool isCyanGlyphPixel (juce::Colour c)
{
    // Text over black: blue and green rise together well above red.
    return c.getGreen() > 60 && c.getBlue() > 60 && c.getGreen() > c.getRed() + 40;
}

struct GlyphStats
{
    int cyan = 0;
    int left = 1000, right = -1;
};

GlyphStats glyphStats (const juce::Image& image)
{
    GlyphStats stats;
    // Columns 1 .. w-2 (the edges are drawn over the text) and clear of the highlight square.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 1; x < image.getWidth() - 1; ++x)
            if (isCyanGlyphPixel (image.getPixelAt (x, y)))
            {
                ++stats.cyan;
                stats.left = std::min (stats.left, x);
                stats.right = std::max (stats.right, x);
            }
    return stats;
}

TEST (DigiDisplay, PaintsTheBoxEdgesHighlightAndCyanText)
{
    DigiDisplay display;
    for (const auto* text : {"-14.3", "-200.0", "N/A", ""})
    {
        SCOPED_TRACE (text);
        const auto image = paintReadout (display, text);
        uitest::keepImage (image.rescaled (47 * 8, 15 * 8, juce::Graphics::lowResamplingQuality),
                           juce::String ("digidisplay-") + (juce::String (text).isEmpty() ? "empty" : text));

        // Opaque everywhere, with the two edge columns.
        for (int y = 0; y < 15; ++y)
        {
            EXPECT_EQ (image.getPixelAt (0, y), juce::Colour (0xff404040)) << "row " << y;
            EXPECT_EQ (image.getPixelAt (46, y), juce::Colour (0xff4c4c4c)) << "row " << y;
            for (int x = 0; x < 47; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << x << "," << y;
        }

        const auto stats = glyphStats (image);
        if (juce::String (text).isEmpty())
        {
            EXPECT_EQ (stats.cyan, 0);
            // Box is black, except the highlight's gloss near its top left.
            EXPECT_EQ (image.getPixelAt (30, 7), juce::Colour (0xff000000));
            EXPECT_EQ (image.getPixelAt (15, 7), juce::Colour (0xff000000));
            EXPECT_EQ (image.getPixelAt (5, 14), juce::Colour (0xff000000));
            const auto gloss = image.getPixelAt (2, 1);
            EXPECT_GT (gloss.getRed(), 40);
            EXPECT_EQ (gloss.getRed(), gloss.getBlue());
        }
        else
        {
            EXPECT_GT (stats.cyan, 15);
            // Centred: the ink's margins on the two sides differ by at most a few pixels.
            EXPECT_NEAR (stats.left - 1, 45 - stats.right, 4);
            // The brightest text pixel is the text colour (cyan at 0.9 over black), unless the gloss lifts
            // it.
            int brightestBlue = 0;
            for (int y = 0; y < 15; ++y)
                for (int x = 16; x < 46; ++x)
                    brightestBlue =
                        std::max (brightestBlue, static_cast<int> (image.getPixelAt (x, y).getBlue()));
            EXPECT_NEAR (brightestBlue, 0xe6, 3);
        }
    }
}

TEST (DigiDisplay, HighlightIsASquareGlossAtTheLeftEnd)
{
    DigiDisplay display;
    const auto image = paintReadout (display, "");
    // Inside the (2, 1, 13, 13) square the gloss fades from the top left; outside it the box is black.
    const auto corner = image.getPixelAt (2, 1);
    const auto middle = image.getPixelAt (6, 5);
    EXPECT_GT (corner.getRed(), middle.getRed());
    EXPECT_GT (middle.getRed(), 0);
    for (int y = 0; y < 15; ++y)
        EXPECT_EQ (image.getPixelAt (1, y), juce::Colour (0xff000000)) << "row " << y;
    for (int x = 1; x < 46; ++x)
        EXPECT_EQ (image.getPixelAt (x, 0), juce::Colour (0xff000000)) << "column " << x;
    for (int x = 15; x < 46; ++x)
        EXPECT_EQ (image.getPixelAt (x, 10), juce::Colour (0xff000000)) << "column " << x;
}

TEST (DigiDisplay, LongTextIsSqueezedIntoTheBox)
{
    DigiDisplay display;
    const auto image = paintReadout (display, "-200.0");
    const auto stats = glyphStats (image);
    EXPECT_GE (stats.left, 1);
    EXPECT_LE (stats.right, 45);
}

struct DigiDisplayWithBrokenFont : DigiDisplay
{
    DigiDisplayWithBrokenFont()
        : DigiDisplay (nullptr)
    {
    }
};

TEST (DigiDisplay, FontThatCannotBeMadeFallsBackToTheDefault)
{
    DigiDisplayWithBrokenFont display;
    const auto image = paintReadout (display, "-14.3");
    EXPECT_GT (glyphStats (image).cyan, 15);
}
} // namespace
