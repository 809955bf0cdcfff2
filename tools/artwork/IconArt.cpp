// SPDX-License-Identifier: GPL-3.0-or-later
#include "IconArt.h"

#include <cmath>

namespace artwork
{
namespace
{
constexpr float pi = 3.14159265358979f;
constexpr int numScallops = 9;

// Point at a clockwise angle from 12 o'clock, the convention of the knob filmstrip.
juce::Point<float> polar (juce::Point<float> centre, float radius, float angle)
{
    // Image y grows downwards, hence the minus before the cosine: angle 0 lands straight above the
    // centre and pi / 2 to its right.
    return {centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle)};
}

// Outline that touches the full radius between dips and goes in by depth at nine evenly spaced
// places, so it never exceeds the radius.
juce::Path scallopedDisc (juce::Point<float> centre, float radius, float depth)
{
    juce::Path path;
    constexpr int steps = 180;
    // Steps of 2 degrees; the last one, at 360 degrees, returns to the starting point before the
    // path is closed.
    for (int i = 0; i <= steps; ++i)
    {
        const float angle = 2.0f * pi * static_cast<float> (i) / steps;
        // The added pi puts a full-radius lobe at 12 o'clock, where wave is 0. At 20 degrees wave
        // is 1, the deepest point. Squaring it keeps the lobes broad and the dips narrow: at 10
        // degrees wave is 0.5, yet only a quarter of the depth is taken off.
        const float wave = 0.5f + 0.5f * std::cos (numScallops * angle + pi);
        const auto point = polar (centre, radius - depth * wave * wave, angle);
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    path.closeSubPath();
    return path;
}
} // namespace

juce::Image renderIcon (int size)
{
    // Text that is not a number reaches this as 0 from the command line and is turned away too;
    // main then sees an invalid image and exits with 1.
    if (size < 16 || size > 1024)
        return {};

    // The software image type keeps the pixels in ordinary memory and the drawing in JUCE's own
    // renderer. main calls this function before it creates its ScopedJuceInitialiser_GUI, so
    // nothing here may depend on that.
    juce::Image icon (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (icon);
    // Lengths below are fractions of this size, and jmax sets a floor on thin ones so they survive
    // small icons. The border, for example, is 1 pixel up to size 100 and 2.56 pixels at 256.
    const float s = static_cast<float> (size);

    // Ground: the panel's pastel diagonal, cream at the top left to violet at the bottom right.
    const auto ground = juce::Rectangle<float> (s, s).reduced (s * 0.04f);
    const float corner = s * 0.2f;
    juce::ColourGradient pastel (juce::Colour (0xfffff0d8), ground.getTopLeft(), juce::Colour (0xffa47ce4),
                                 ground.getBottomRight(), false);
    pastel.addColour (0.45, juce::Colour (0xfffabcd6));
    pastel.addColour (0.7, juce::Colour (0xffd6bcf2));
    g.setGradientFill (pastel);
    g.fillRoundedRectangle (ground, corner);
    g.setColour (juce::Colour (0x40000000));
    g.drawRoundedRectangle (ground.reduced (s * 0.005f), corner, juce::jmax (1.0f, s * 0.01f));

    // The knob's range: a red arc over the 270 degrees the plug-in's knobs sweep, lit up to the pointer.
    const auto centre = ground.getCentre();
    const float arcRadius = s * 0.38f;
    const float arcWidth = juce::jmax (1.5f, s * 0.045f);
    // Radians clockwise from 12 o'clock: -135 to 135 degrees, with the pointer at 45. The lit part
    // is therefore 180 of 270 degrees, two thirds of the track.
    const float start = -0.75f * pi, end = 0.75f * pi, pointer = 0.25f * pi;
    juce::Path track, lit;
    track.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, start, end, true);
    lit.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, start, pointer, true);
    const juce::PathStrokeType stroke (arcWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (juce::Colour (0x33000000));
    g.strokePath (track, stroke);
    g.setColour (juce::Colour (0xffd81818));
    // Stroked after the track, so the red covers the dark arc up to the pointer.
    g.strokePath (lit, stroke);

    // Knob: soft shadow, white scalloped skirt, brushed grey cap, grey pointer tab on the rim.
    const float skirt = s * 0.29f;
    g.setColour (juce::Colour (0x38000000));
    // Shifted slightly down and right and filled before the skirt, so only a thin crescent of
    // shadow stays visible.
    g.fillPath (scallopedDisc (centre.translated (s * 0.006f, s * 0.02f), skirt, skirt * 0.03f));
    const auto skirtPath = scallopedDisc (centre, skirt, skirt * 0.03f);
    juce::ColourGradient white (juce::Colours::white, centre.translated (-skirt * 0.6f, -skirt * 0.7f),
                                juce::Colour (0xffd4d4da), centre.translated (skirt * 0.6f, skirt * 0.8f),
                                false);
    g.setGradientFill (white);
    g.fillPath (skirtPath);

    const float cap = skirt * 0.63f;
    juce::ColourGradient metal (juce::Colour (0xffb4b6bc), centre.translated (-cap, -cap),
                                juce::Colour (0xff6e7076), centre.translated (cap, cap), false);
    // The light and dark stops lie close together around the middle, which makes a sharp diagonal
    // sheen instead of an even fade.
    metal.addColour (0.42, juce::Colour (0xffe2e4e8));
    metal.addColour (0.58, juce::Colour (0xff8c8e94));
    g.setGradientFill (metal);
    g.fillEllipse (juce::Rectangle<float> (2.0f * cap, 2.0f * cap).withCentre (centre));
    g.setColour (juce::Colour (0x50000000));
    g.drawEllipse (juce::Rectangle<float> (2.0f * cap, 2.0f * cap).withCentre (centre),
                   juce::jmax (0.75f, s * 0.006f));

    juce::Path tab;
    const float tabHalfWidth = juce::jmax (1.0f, skirt * 0.07f);
    // Built pointing straight up with the knob centre at the origin. It runs from 0.30 of the icon
    // size down to about 0.23, so it overhangs the skirt a little and stops short of the cap,
    // whose radius is about 0.18.
    tab.addRoundedRectangle (-tabHalfWidth, -(skirt + s * 0.01f), 2.0f * tabHalfWidth, skirt * 0.24f,
                             tabHalfWidth * 0.4f);
    // Rotation has to come before the move to the centre, or the tab would swing around the
    // image's corner. Using the same angle as the lit arc keeps the two aligned.
    tab.applyTransform (juce::AffineTransform::rotation (pointer).translated (centre));
    g.setColour (juce::Colour (0xff5c5e64));
    g.fillPath (tab);
    return icon;
}
} // namespace artwork
