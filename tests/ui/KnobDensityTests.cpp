// SPDX-License-Identifier: GPL-3.0-or-later
// The knob on screens of high density: frames drawn by the knob's own drawing at more pixels, and the
// process-wide cache that draws them once a knob rests and keeps them within a bounded size.
#include "UiTestImages.h"
#include "lookandfeel/BLookAndFeel.h"
#include "lookandfeel/KnobArtwork.h"
#include "lookandfeel/KnobFrameCache.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
constexpr int denseSize = 188; // a 94-pixel knob at 200 %

using uitest::knobStrip;

juce::Image drawFrame (int frame, int size, int samplesPerAxis)
{
    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    KnobArtwork::renderFrame (image, 0, KnobArtwork::frameAngleDegrees (frame), size, samplesPerAxis);
    return image;
}

juce::Image stripFrame (int frame)
{
    return knobStrip().getClippedImage (
        {0, frame * KnobArtwork::frameSize, KnobArtwork::frameSize, KnobArtwork::frameSize});
}

/** Mean absolute difference per channel (alpha and colours, premultiplied) of two images of one size. */
double meanDifference (const juce::Image& a, const juce::Image& b)
{
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs (p.getAlpha() - q.getAlpha()) + std::abs (p.getRed() - q.getRed()) +
                   std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
        }
    return sum / (4.0 * a.getWidth() * a.getHeight());
}
} // namespace

// The plug-in draws the same knob as the embedded filmstrip: at the filmstrip's size and sampling its
// drawing gives the embedded frames exactly.
TEST (KnobArtwork, DrawsTheEmbeddedFilmstripFrames)
{
    for (const int frame : {0, 97, 255})
    {
        SCOPED_TRACE (frame);
        // Through PNG as the filmstrip went: storing unpremultiplies, so faint pixels round.
        juce::MemoryOutputStream png;
        ASSERT_TRUE (
            juce::PNGImageFormat().writeImageToStream (drawFrame (frame, KnobArtwork::frameSize, 4), png));
        const auto drawn = uitest::decodePng (png.getData(), (int)png.getDataSize());
        const auto embedded = stripFrame (frame);
        int differing = 0;
        for (int y = 0; y < KnobArtwork::frameSize; ++y)
            for (int x = 0; x < KnobArtwork::frameSize; ++x)
                differing += drawn.getPixelAt (x, y) != embedded.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

// A larger frame is the same knob at more pixels: its pointer points the same way, and shrunk to the
// filmstrip's size it matches the filmstrip's frame.
TEST (KnobArtwork, LargerFramesShowTheSameKnob)
{
    for (const int frame : {0, 128, 255})
    {
        SCOPED_TRACE (frame);
        const int size = 2 * KnobArtwork::frameSize;
        const auto dense = drawFrame (frame, size, 2);
        uitest::keepImage (dense, "knob-frame-" + juce::String (frame) + "-at-twice");

        const float scale = (float)size / (float)KnobArtwork::frameSize;
        const double measured =
            uitest::pointerDegrees (dense, dense.getBounds(), (uitest::knobCentreX + 0.5f) * scale - 0.5f,
                                    (uitest::knobCentreY + 0.5f) * scale - 0.5f, scale);
        ASSERT_FALSE (std::isnan (measured));
        EXPECT_NEAR (uitest::angleDifference (measured, uitest::expectedPointerDegrees (frame)), 0.0, 1.5);

        const auto shrunk = dense.rescaled (KnobArtwork::frameSize, KnobArtwork::frameSize,
                                            juce::Graphics::highResamplingQuality);
        EXPECT_LT (meanDifference (shrunk, stripFrame (frame)), 0.3);
    }
}

//==============================================================================
namespace
{
/** A knob painted by the look and feel at a pixel density into a fresh image. */
juce::Image paintKnob (BLookAndFeel& lookAndFeel, juce::Slider& slider, float position, float density)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (95 * density), juce::roundToInt (95 * density),
                       true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (density));
    lookAndFeel.drawRotarySlider (g, 0, 0, 95, 95, position, 0.0f, 1.0f, slider);
    return image;
}
} // namespace

// The first dense paint shows the filmstrip's frame and asks for the dense one; once the requests have
// settled (the cache's timer) the frame is drawn and the next paint shows it.
TEST (KnobFrameCache, DenseFrameIsDrawnOnceTheRequestsSettle)
{
    BLookAndFeel lookAndFeel;
    juce::Slider slider;
    auto& cache = lookAndFeel.getKnobFrameCache();
    const int frame = BLookAndFeel::frameForPosition (256, 0.3);
    ASSERT_FALSE (cache.isCached (frame, denseSize));

    const auto before = paintKnob (lookAndFeel, slider, 0.3f, 2.0f);
    EXPECT_EQ (cache.getNumWantedFrames(), 1);
    EXPECT_GT (uitest::countVisiblePixels (before), 10000) << "the filmstrip's frame stands in";

    juce::MessageManager::getInstance()->runDispatchLoopUntil (KnobFrameCache::settleMs * 4);
    EXPECT_EQ (cache.getNumWantedFrames(), 0);
    EXPECT_TRUE (cache.isCached (frame, denseSize));

    const auto after = paintKnob (lookAndFeel, slider, 0.3f, 2.0f);
    EXPECT_LT (meanDifference (after, before), 10.0);
    int differing = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            differing += after.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 1000) << "the dense frame replaces the stretched one";

    // At 1x, and at 150 % where a knob covers fewer device pixels than a filmstrip frame has, the
    // filmstrip serves and nothing is asked for.
    paintKnob (lookAndFeel, slider, 0.7f, 1.0f);
    paintKnob (lookAndFeel, slider, 0.7f, 1.5f);
    EXPECT_EQ (cache.getNumWantedFrames(), 0);
}

// While a knob turns, each paint wants another frame; only the one it rests on is drawn.
TEST (KnobFrameCache, TurningKnobGetsOnlyTheFrameItRestsOn)
{
    KnobFrameCache cache;
    juce::Component knob, otherKnob;
    for (int frame = 10; frame <= 60; ++frame)
        EXPECT_FALSE (cache.getFrame (frame, denseSize, knob).isValid());
    cache.getFrame (200, denseSize, otherKnob);
    EXPECT_EQ (cache.getNumWantedFrames(), 2);

    cache.drawWantedFrames();
    EXPECT_EQ (cache.getNumCachedFrames(), 2);
    EXPECT_TRUE (cache.isCached (60, denseSize));
    EXPECT_TRUE (cache.isCached (200, denseSize));
    EXPECT_TRUE (cache.getFrame (60, denseSize, knob).isValid());
    EXPECT_EQ (cache.getFrame (60, denseSize, knob).getWidth(), denseSize);
}

// The cache keeps within its capacity by dropping the frames used longest ago.
TEST (KnobFrameCache, StaysWithinItsCapacityDroppingTheLeastRecentlyUsed)
{
    const size_t frameBytes = (size_t)denseSize * denseSize * 4;
    KnobFrameCache cache (3 * frameBytes);
    std::vector<std::unique_ptr<juce::Component>> knobs;
    auto want = [&] (int frame)
    {
        knobs.push_back (std::make_unique<juce::Component>());
        cache.getFrame (frame, denseSize, *knobs.back());
    };

    for (const int frame : {1, 2, 3})
        want (frame);
    cache.drawWantedFrames();
    ASSERT_EQ (cache.getNumCachedFrames(), 3);

    cache.getFrame (1, denseSize, *knobs[0]); // 1 is used again, so 2 is now the oldest
    want (4);
    cache.drawWantedFrames();
    EXPECT_EQ (cache.getNumCachedFrames(), 3);
    EXPECT_LE (cache.getCachedBytes(), 3 * frameBytes);
    EXPECT_TRUE (cache.isCached (1, denseSize));
    EXPECT_FALSE (cache.isCached (2, denseSize));
    EXPECT_TRUE (cache.isCached (3, denseSize));
    EXPECT_TRUE (cache.isCached (4, denseSize));

    // The shared cache's capacity holds over a hundred knobs at 200 %, and the largest frames it draws.
    EXPECT_GE (KnobFrameCache::defaultCapacityBytes / frameBytes, 100u);
    EXPECT_GE (KnobFrameCache::defaultCapacityBytes,
               (size_t)KnobFrameCache::largestSize * KnobFrameCache::largestSize * 4 * 4);
}

TEST (KnobFrameCache, NothingIsDrawnForDeletedKnobsOrImpossibleFrames)
{
    KnobFrameCache cache;
    auto closed = std::make_unique<juce::Component>();
    cache.getFrame (5, denseSize, *closed);
    closed.reset();

    juce::Component knob;
    for (const auto& [frame, size] : {std::pair (-1, denseSize), std::pair (256, denseSize), std::pair (5, 0),
                                      std::pair (5, KnobFrameCache::largestSize + 1)})
        EXPECT_FALSE (cache.getFrame (frame, size, knob).isValid());
    EXPECT_EQ (cache.getNumWantedFrames(), 1);

    cache.drawWantedFrames();
    EXPECT_EQ (cache.getNumCachedFrames(), 0);
}
