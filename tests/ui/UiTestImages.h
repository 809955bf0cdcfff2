// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

// Helpers shared by the UI tests: keeping rendered images for a person to look at, and reading pixels.
namespace uitest
{
// Writes the image to ui-images/<name>.png under the test's working directory (the build tree).
inline void keepImage (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("ui-images");
    folder.createDirectory();
    const auto file =
        folder.getChildFile (juce::File::createLegalFileName (name.replace ("/", "_")) + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::Image decodePng (const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}

// Decoding the filmstrip takes a while; the tests share one copy.
inline const juce::Image& knobStrip()
{
    static const auto strip = decodePng (BinaryData::knobStrip_png, BinaryData::knobStrip_pngSize);
    return strip;
}

// Knob filmstrip geometry as the artwork draws it.
constexpr int knobFrameSize = 155;
constexpr float knobCentreX = 77.0f;
constexpr float knobCentreY = 62.0f;

inline double expectedPointerDegrees (int frame)
{
    return -135.0 + frame * 270.0 / 255.0;
}

// Angle (degrees clockwise from 12 o'clock) of the pointer tab in a knob image: the mean direction of the
// opaque grey pixels on the ring between the cap and the rim, where everything else is white skirt.
// Returns NaN if no tab pixel is found.
inline double pointerDegrees (const juce::Image& image, juce::Rectangle<int> frame, float centreX,
                              float centreY, float scale)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double sumX = 0.0, sumY = 0.0;
    int count = 0;
    for (int y = frame.getY(); y < frame.getBottom(); ++y)
        for (int x = frame.getX(); x < frame.getRight(); ++x)
        {
            const float dx = static_cast<float> (x - frame.getX()) - centreX;
            const float dy = static_cast<float> (y - frame.getY()) - centreY;
            const float r = std::sqrt (dx * dx + dy * dy) / scale;
            if (r < 40.0f || r > 44.5f)
                continue;
            const auto c = pixels.getPixelColour (x, y);
            if (c.getAlpha() < 230 || c.getRed() > 170 || c.getGreen() > 170 || c.getBlue() > 170)
                continue;
            sumX += dx / r;
            sumY += dy / r;
            ++count;
        }
    if (count == 0)
        return std::nan ("");
    return juce::radiansToDegrees (std::atan2 (sumX, -sumY));
}

inline double angleDifference (double a, double b)
{
    double d = std::fmod (a - b, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}

/** Pixels of an image that are not fully transparent. */
inline int countVisiblePixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;
    return count;
}
} // namespace uitest
