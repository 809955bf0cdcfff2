// SPDX-License-Identifier: GPL-3.0-or-later
// Facts of the embedded artwork, read from the PNGs compiled into the plug-in.
#include "UiTestImages.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <vector>

namespace
{
// Decodes the PNGs built into the plug-in and checks them against fixed facts: pixel sizes and
// file format, the frames of the knob strip, the overlay's lettering and the fade of the texture.
// The tests do not depend on each other's order; they share two constant tables, one of image
// sizes and one of text boxes in 1x overlay pixels. The tests at twice the pixels bring the 2x
// images back to 1x terms, by halving the overlay or by averaging blocks of the texture, and
// compare the results with the 1x images. Several tests also pass a picture to uitest::keepImage,
// which plays no part in their checks.
struct ArtworkFacts
{
    const char* name;
    const char* data;
    int size;
    int width;
    int height;
};

// The sizes are tied to each other: 39680 is 256 frames of 155 rows, and the 2x entries have
// exactly double the width and height of their 1x counterparts. The halving and block comparisons
// further down rely on that, so change both sizes together.
const ArtworkFacts artworkTable[] = {
    {"texture", BinaryData::texture_png, BinaryData::texture_pngSize, 341, 341},
    {"overlay", BinaryData::overlay_png, BinaryData::overlay_pngSize, 1000, 250},
    {"knobStrip", BinaryData::knobStrip_png, BinaryData::knobStrip_pngSize, 155, 39680},
    {"texture at 2x", BinaryData::texture2x_png, BinaryData::texture2x_pngSize, 682, 682},
    {"overlay at 2x", BinaryData::overlay2x_png, BinaryData::overlay2x_pngSize, 2000, 500},
};

using uitest::knobStrip;

TEST (Artwork, ImagesDecodeAtTheirSizesWithAlpha)
{
    for (const auto& art : artworkTable)
    {
        SCOPED_TRACE (art.name);
        const auto image = uitest::decodePng (art.data, art.size);
        // A failed ASSERT leaves the whole test, so the images after a broken one are not checked
        // in that run.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), art.width);
        EXPECT_EQ (image.getHeight(), art.height);
        EXPECT_TRUE (image.hasAlphaChannel());
        // 8-bit RGBA, not interlaced: colour type 6 at byte 25 and interlace 0 at byte 28 of the header.
        const auto* bytes = reinterpret_cast<const unsigned char*> (art.data);
        // The bit depth sits at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
        // then 4 each for width and height. The raw file is read here because a decoded image no
        // longer tells how it was stored.
        EXPECT_EQ (bytes[24], 8);
        EXPECT_EQ (bytes[25], 6);
        EXPECT_EQ (bytes[28], 0);
    }
}

TEST (Artwork, KnobStripIsAStackOf256SquareFrames)
{
    const auto& strip = knobStrip();
    ASSERT_TRUE (strip.isValid());
    // The remainder is checked as well because integer division hides leftover rows: a strip 39700
    // high would still give 256, with 20 rows over.
    EXPECT_EQ (strip.getHeight() % strip.getWidth(), 0);
    EXPECT_EQ (strip.getHeight() / strip.getWidth(), 256);

    // Keep a few frames side by side for a person to look at.
    juce::Image sheet (juce::Image::ARGB, uitest::knobFrameSize * 5, uitest::knobFrameSize, true);
    {
        // The inner block ends the Graphics before the sheet is kept, so all drawing has finished
        // by then.
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff303030));
        const int frames[] = {0, 64, 128, 192, 255};
        for (int i = 0; i < 5; ++i)
            g.drawImage (strip, i * uitest::knobFrameSize, 0, uitest::knobFrameSize, uitest::knobFrameSize, 0,
                         frames[i] * uitest::knobFrameSize, uitest::knobFrameSize, uitest::knobFrameSize);
    }
    uitest::keepImage (sheet, "artwork-knob-frames-0-64-128-192-255");
}

TEST (Artwork, PointerTurnsThrough270DegreesAcrossTheFrames)
{
    const auto& strip = knobStrip();
    // Both ends with their direct neighbours, and the quarter points between them.
    for (int frame : {0, 1, 64, 128, 192, 254, 255})
    {
        SCOPED_TRACE (frame);
        // Frames are stacked downwards, so frame 64 starts at row 64 times the frame size. The
        // centre passed below is the same for each frame, counted within the frame.
        const juce::Rectangle<int> area (0, frame * uitest::knobFrameSize, uitest::knobFrameSize,
                                         uitest::knobFrameSize);
        const double measured =
            uitest::pointerDegrees (strip, area, uitest::knobCentreX, uitest::knobCentreY, 1.0f);
        // NaN is ruled out first, so that a pointer that could not be measured is reported as such
        // and not as a wrong angle.
        ASSERT_FALSE (std::isnan (measured));
        // The difference is compared with 0, not the two angles with each other, because angles a
        // full turn apart mean the same direction.
        EXPECT_NEAR (uitest::angleDifference (measured, uitest::expectedPointerDegrees (frame)), 0.0, 2.0);
    }
}

TEST (Artwork, KnobFramesAreTransparentOutsideTheKnob)
{
    const auto& strip = knobStrip();
    const juce::Image::BitmapData pixels (strip, juce::Image::BitmapData::readOnly);
    for (int frame = 0; frame < 256; ++frame)
    {
        // First strip row of this frame. The distances below use x and y within the frame, and top
        // is added only when a pixel is read.
        const int top = frame * uitest::knobFrameSize;
        int strayPixels = 0;
        for (int y = 0; y < uitest::knobFrameSize; ++y)
            for (int x = 0; x < uitest::knobFrameSize; ++x)
            {
                const float dx = static_cast<float> (x) - uitest::knobCentreX;
                const float dy = static_cast<float> (y) - uitest::knobCentreY;
                // Beyond the rim, the tab and the knob's soft shadow, and every row in the lower part.
                const bool outside = std::sqrt (dx * dx + dy * dy) > 58.0f || y >= 122;
                if (outside && pixels.getPixelColour (x, top + y).getAlpha() != 0)
                    ++strayPixels;
            }
        // Stray pixels are counted per frame and asserted once, so a bad strip gives one message
        // with the first bad frame rather than one per pixel or per frame.
        ASSERT_EQ (strayPixels, 0) << "frame " << frame;
    }
}

TEST (Artwork, KnobDiscIsAbout100PixelsAcross)
{
    const auto& strip = knobStrip();
    const juce::Image::BitmapData pixels (strip, juce::Image::BitmapData::readOnly);
    for (int frame : {0, 128, 255})
    {
        SCOPED_TRACE (frame);
        const int top = frame * uitest::knobFrameSize;
        const double pointer = juce::degreesToRadians (uitest::expectedPointerDegrees (frame));
        // Sample directions away from the pointer tab: the skirt is opaque inside radius 47 and mostly gone
        // by radius 53.
        for (int i = 1; i < 12; ++i)
        {
            // The circle is cut into 30 degree steps from the pointer. Starting i at 1 and ending
            // at 11 leaves out the pointer's own direction, where the tab would reach past the
            // disc.
            const double angle = pointer + i * juce::MathConstants<double>::twoPi / 12.0;
            auto alphaAt = [&] (double r)
            {
                // Angles run clockwise from straight up, hence sine for x and minus cosine for y,
                // as rows grow downwards. At 90 degrees and r = 46.5 the sample lies 46.5 pixels
                // right of the centre, on its row.
                const int x = juce::roundToInt (uitest::knobCentreX + r * std::sin (angle));
                const int y = juce::roundToInt (uitest::knobCentreY - r * std::cos (angle));
                return pixels.getPixelColour (x, top + y).getAlpha();
            };
            EXPECT_EQ (alphaAt (0.0), 255);
            EXPECT_EQ (alphaAt (46.5), 255);
            EXPECT_LT (alphaAt (53.0), 100);
        }
    }
}

TEST (Artwork, KnobTurnsBetweenFrames)
{
    const auto& strip = knobStrip();
    const auto first = strip.getClippedImage ({0, 0, 155, 155});
    const auto last = strip.getClippedImage ({0, 255 * 155, 155, 155});
    int differing = 0;
    for (int y = 0; y < 155; ++y)
        for (int x = 0; x < 155; ++x)
            differing += first.getPixelAt (x, y) != last.getPixelAt (x, y) ? 1 : 0;
    // Over 200 of the 24025 pixels must differ between the two end frames, so a strip that repeats
    // one picture fails.
    EXPECT_GT (differing, 200);
}

// One piece of lettering on the overlay. The corners are 1x pixels and all inclusive: x1 and y1
// still belong to the box, so its width is x1 - x0 + 1.
struct TextBox
{
    const char* text;
    int x0, y0, x1, y1;
    bool red;  // red lettering, otherwise near-white
    int alpha; // the lettering's full alpha
};

// Boxes may overlap: the version lies inside the title's box, and the credit shares columns 788 to
// 797 with it. The alpha values tell title and version apart, as 175 and 128 stay distinct with a
// tolerance of 6 either way.
const TextBox overlayTextBoxes[] = {
    {"QUILLMONT TRIVELLE", 18, 16, 797, 60, true, 175},
    {"v1.0.2", 745, 16, 797, 30, true, 128},
    {"by QUILLMONT", 788, 13, 982, 67, true, 178},
    {"HIGH CUT", 32, 215, 148, 233, false, 127},
    {"LUFS in/out", 433, 214, 567, 235, false, 127},
    {"MIX", 883, 215, 927, 232, false, 127},
    {"dry", 837, 202, 874, 224, false, 127},
    {"wet", 935, 202, 977, 224, false, 127},
};

// Takes 1x overlay coordinates; a caller with 2x pixels must halve them first. Edges count as
// inside.
bool inAnyBox (int x, int y)
{
    for (const auto& box : overlayTextBoxes)
        if (x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1)
            return true;
    return false;
}

TEST (Artwork, OverlayTextsSitInTheirBoxesInTheirColours)
{
    const auto overlay = uitest::decodePng (BinaryData::overlay_png, BinaryData::overlay_pngSize);
    ASSERT_TRUE (overlay.isValid());

    {
        juce::Image onDark (juce::Image::ARGB, overlay.getWidth(), overlay.getHeight(), true);
        juce::Graphics g (onDark);
        g.fillAll (juce::Colour (0xff202020));
        g.drawImageAt (overlay, 0, 0);
        uitest::keepImage (onDark, "artwork-overlay-on-dark");
    }

    const juce::Image::BitmapData pixels (overlay, juce::Image::BitmapData::readOnly);
    int strayPixels = 0;
    for (int y = 0; y < overlay.getHeight(); ++y)
        for (int x = 0; x < overlay.getWidth(); ++x)
            if (!inAnyBox (x, y) && pixels.getPixelColour (x, y).getAlpha() != 0)
                ++strayPixels;
    // One total for the whole overlay: ink outside the boxes fails the test even if each label is
    // right.
    EXPECT_EQ (strayPixels, 0);

    for (const auto& box : overlayTextBoxes)
    {
        SCOPED_TRACE (box.text);
        int solid = 0, wrongColour = 0, maxAlpha = 0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                // Only pixels of this text: the title box also holds the version, the credit box overlaps it.
                if (c.getAlpha() < box.alpha - 6 || c.getAlpha() > box.alpha + 6)
                    continue;
                maxAlpha = std::max (maxAlpha, static_cast<int> (c.getAlpha()));
                ++solid;
                // getPixelColour returns colours that are not premultiplied, so the limits apply
                // to the lettering's true colour although it is only about half to two thirds
                // opaque.
                const bool colourOk = box.red
                                          ? (c.getRed() >= 200 && c.getGreen() <= 60 && c.getBlue() <= 60)
                                          : (c.getRed() >= 225 && c.getGreen() >= 225 && c.getBlue() >= 225);
                wrongColour += colourOk ? 0 : 1;
            }
        // For MIX the box is 45 by 18, or 810 pixels, so at least 68 must have the full alpha.
        // This also fails when a label is missing, which would otherwise leave no wrong colours to
        // find.
        const int area = (box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1);
        EXPECT_GT (solid, area / 12);
        EXPECT_EQ (wrongColour, 0);
        // Pixels more than 6 above the expected alpha were skipped already, so this narrows the
        // upper side: for 127, values up to 133 are counted but the highest may be only 131.
        EXPECT_LE (maxAlpha, box.alpha + 4);
    }
}

TEST (Artwork, OverlayLetteringReachesTheEdgesOfItsBoxes)
{
    // Each label is fitted into its box: ink touches the box's left, right, top and bottom pixel lines
    // (thinned words only faintly, as they lose half a pixel along their outline).
    const auto overlay = uitest::decodePng (BinaryData::overlay_png, BinaryData::overlay_pngSize);
    const juce::Image::BitmapData pixels (overlay, juce::Image::BitmapData::readOnly);
    for (const auto& box : overlayTextBoxes)
    {
        if (juce::String (box.text) == "QUILLMONT TRIVELLE" || juce::String (box.text) == "by QUILLMONT" ||
            juce::String (box.text) == "wet")
            continue; // boxes shared with other texts, or not filled vertically by design
        SCOPED_TRACE (box.text);
        // Each value becomes the strongest alpha found along one edge line of the box, so a single
        // inked pixel is enough to show that the label reaches that edge.
        int left = 0, right = 0, top = 0, bottom = 0;
        for (int y = box.y0; y <= box.y1; ++y)
        {
            left = std::max (left, static_cast<int> (pixels.getPixelColour (box.x0, y).getAlpha()));
            right = std::max (right, static_cast<int> (pixels.getPixelColour (box.x1, y).getAlpha()));
        }
        for (int x = box.x0; x <= box.x1; ++x)
        {
            top = std::max (top, static_cast<int> (pixels.getPixelColour (x, box.y0).getAlpha()));
            bottom = std::max (bottom, static_cast<int> (pixels.getPixelColour (x, box.y1).getAlpha()));
        }
        EXPECT_GT (left, 5);
        EXPECT_GT (right, 5);
        EXPECT_GT (top, 5);
        EXPECT_GT (bottom, 5);
    }
}

// Averages a square of size by size pixels with its top left at x0, y0. Nothing is clipped: the
// square must lie inside the image and size must be above zero.
double meanAlpha (const juce::Image::BitmapData& pixels, int x0, int y0, int size)
{
    double sum = 0.0;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x)
            sum += pixels.getPixelColour (x, y).getAlpha();
    return sum / (size * size);
}

TEST (Artwork, TextureFadesFromTopLeftToBottomRight)
{
    const auto texture = uitest::decodePng (BinaryData::texture_png, BinaryData::texture_pngSize);
    ASSERT_TRUE (texture.isValid());
    {
        juce::Image onBlack (juce::Image::ARGB, texture.getWidth(), texture.getHeight(), true);
        juce::Graphics g (onBlack);
        g.fillAll (juce::Colours::black);
        g.drawImageAt (texture, 0, 0);
        uitest::keepImage (onBlack, "artwork-texture-on-black");
    }

    const juce::Image::BitmapData pixels (texture, juce::Image::BitmapData::readOnly);
    // The patches sit in the first corner, around the middle (166 to 174 of 341) and in the last
    // corner (333 to 340).
    EXPECT_NEAR (meanAlpha (pixels, 0, 0, 8), 149.0, 8.0);
    EXPECT_NEAR (meanAlpha (pixels, 166, 166, 9), 60.0, 6.0);
    EXPECT_NEAR (meanAlpha (pixels, 333, 333, 8), 5.0, 4.0);

    // Monotonic along the diagonal.
    double previous = 256.0;
    // Twelve patches, starting at 0, 30 and so on up to 330, where the last one ends exactly on
    // pixel 340. Averaging 11 by 11 pixels evens out the grain, and the starting value of 256 is
    // above any alpha, so the first patch passes.
    for (int i = 0; i + 11 <= 341; i += 30)
    {
        const double a = meanAlpha (pixels, i, i, 11);
        EXPECT_LT (a, previous) << "at " << i;
        previous = a;
    }

    // Warm cream at the top left, violet at the bottom right, pink down the left side.
    const auto topLeft = pixels.getPixelColour (4, 4);
    // Read some way in from the corner: at the corner's mean alpha of about 5, premultiplied
    // storage keeps too few colour levels to judge a hue.
    const auto bottomRight = pixels.getPixelColour (290, 290);
    const auto leftMiddle = pixels.getPixelColour (4, 170);
    EXPECT_GT (topLeft.getRed(), topLeft.getBlue());
    EXPECT_GT (bottomRight.getBlue(), bottomRight.getGreen());
    EXPECT_GT (bottomRight.getBlue(), bottomRight.getRed());
    EXPECT_GT (leftMiddle.getRed(), leftMiddle.getGreen());
}

//==============================================================================
// The images at twice the pixels are the same artwork: halved, they match the 1x images.
namespace
{
/** The image halved by averaging each 2 x 2 block (premultiplied), as a dense screen's pixels add up. */
juce::Image halved (const juce::Image& image)
{
    // Integer division drops the last column or row of an odd size; the dense images have even
    // sizes, so nothing is lost. The pixels are cast to PixelARGB below, so the input must be an
    // ARGB image.
    juce::Image half (juce::Image::ARGB, image.getWidth() / 2, image.getHeight() / 2, true);
    const juce::Image::BitmapData in (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (half, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < half.getHeight(); ++y)
        for (int x = 0; x < half.getWidth(); ++x)
        {
            int a = 0, r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    const auto* p = reinterpret_cast<const juce::PixelARGB*> (
                        in.getPixelPointer (2 * x + dx, 2 * y + dy));
                    a += p->getAlpha();
                    r += p->getRed();
                    g += p->getGreen();
                    b += p->getBlue();
                }
            // Adding 2 rounds to nearest: two full and two clear pixels sum to 510 and give 128,
            // where plain division gives 127. Four full pixels give 1022 / 4 = 255, so the byte
            // cannot overflow. The sums are premultiplied and are stored as such, without another
            // conversion.
            reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))
                ->setARGB ((juce::uint8) ((a + 2) / 4), (juce::uint8) ((r + 2) / 4),
                           (juce::uint8) ((g + 2) / 4), (juce::uint8) ((b + 2) / 4));
        }
    return half;
}

/** Mean of each channel (premultiplied) over blocks of an image, as one list. */
std::vector<double> blockMeans (const juce::Image& image, int blocksPerSide)
{
    // Blocks go row by row, with four entries each in the order alpha, red, green, blue. Entry i
    // therefore belongs to block i / 4 and channel i % 4, which the failure message of the texture
    // test uses.
    std::vector<double> means;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int by = 0; by < blocksPerSide; ++by)
        for (int bx = 0; bx < blocksPerSide; ++bx)
        {
            // Multiplying before dividing makes each block start where the last one ended, even if
            // the size does not divide evenly: 10 pixels in 3 blocks split at 0, 3, 6 and 10.
            const int x0 = bx * image.getWidth() / blocksPerSide,
                      x1 = (bx + 1) * image.getWidth() / blocksPerSide;
            const int y0 = by * image.getHeight() / blocksPerSide,
                      y1 = (by + 1) * image.getHeight() / blocksPerSide;
            double sum[4] = {};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                {
                    const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
                    sum[0] += p->getAlpha();
                    sum[1] += p->getRed();
                    sum[2] += p->getGreen();
                    sum[3] += p->getBlue();
                }
            for (const double s : sum)
                means.push_back (s / ((x1 - x0) * (y1 - y0)));
        }
    return means;
}
} // namespace

TEST (ArtworkAtTwice, OverlayIsTheSameLetteringAtTwiceThePixels)
{
    const auto overlay = uitest::decodePng (BinaryData::overlay_png, BinaryData::overlay_pngSize);
    const auto dense = uitest::decodePng (BinaryData::overlay2x_png, BinaryData::overlay2x_pngSize);
    ASSERT_TRUE (dense.isValid());
    const auto half = halved (dense);

    // Ink only inside the lettering's boxes, and what the halved image shows matches the 1x image up to
    // the anti-aliasing of the outlines.
    const juce::Image::BitmapData densePixels (dense, juce::Image::BitmapData::readOnly);
    int strayPixels = 0;
    // Dense pixels 2k and 2k + 1 both fall on 1x pixel k, so halving the coordinates lets the 1x
    // boxes serve here.
    for (int y = 0; y < dense.getHeight(); ++y)
        for (int x = 0; x < dense.getWidth(); ++x)
            if (!inAnyBox (x / 2, y / 2) && densePixels.getPixelColour (x, y).getAlpha() != 0)
                ++strayPixels;
    EXPECT_EQ (strayPixels, 0);

    for (const auto& box : overlayTextBoxes)
    {
        SCOPED_TRACE (box.text);
        double difference = 0.0, ink = 0.0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
            {
                const int a = overlay.getPixelAt (x, y).getAlpha(), b = half.getPixelAt (x, y).getAlpha();
                difference += std::abs (a - b);
                ink += a;
            }
        // The summed alpha is the divisor of the next check, so an empty box must stop the test
        // first. Dividing by it makes the limit a share of the label's ink, the same for large and
        // small labels.
        ASSERT_GT (ink, 0.0);
        EXPECT_LT (difference / ink, 0.08);
    }

    // The same colours at full coverage.
    for (const auto& box : overlayTextBoxes)
    {
        SCOPED_TRACE (box.text);
        int solid = 0;
        // The last 1x pixel covers two dense ones, hence the + 1: columns 883 to 927 become 1766
        // to 1855, which is 90 columns for 45.
        for (int y = 2 * box.y0; y <= 2 * box.y1 + 1; ++y)
            for (int x = 2 * box.x0; x <= 2 * box.x1 + 1; ++x)
            {
                const auto c = densePixels.getPixelColour (x, y);
                if (std::abs (c.getAlpha() - box.alpha) > 6)
                    continue;
                ++solid;
                if (box.red)
                    ASSERT_TRUE (c.getRed() >= 200 && c.getGreen() <= 60 && c.getBlue() <= 60)
                        << x << "," << y;
                else
                    ASSERT_TRUE (c.getRed() >= 225 && c.getGreen() >= 225 && c.getBlue() >= 225)
                        << x << "," << y;
            }
        // The area is in 1x pixels while the count is in dense ones, four times as many. A third
        // of the 1x area is thus a twelfth of the dense box, the same share the 1x test asks for.
        EXPECT_GT (solid, (box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1) / 3);
    }
}

TEST (ArtworkAtTwice, TextureIsTheSameGradientAtTwiceThePixels)
{
    const auto texture = uitest::decodePng (BinaryData::texture_png, BinaryData::texture_pngSize);
    const auto dense = uitest::decodePng (BinaryData::texture2x_png, BinaryData::texture2x_pngSize);
    ASSERT_TRUE (dense.isValid());

    // Block by block, in alpha and colour, within a level; the grain is finer but as strong.
    const auto expected = blockMeans (texture, 11);
    // Eleven blocks a side divide both sizes evenly, into 31 pixels at 1x and 62 at 2x, so
    // matching entries cover the same part of the picture. Each list has 11 x 11 x 4 = 484
    // entries.
    const auto measured = blockMeans (dense, 11);
    ASSERT_EQ (expected.size(), measured.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (measured[i], expected[i], 1.0) << "block " << i / 4 << " channel " << i % 4;
}
} // namespace
