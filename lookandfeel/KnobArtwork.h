// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The knob's drawing: a lit, scalloped knob with a brushed-metal cap and a pointer tab, turned to any
    angle and drawn into a square frame of any size.

    One drawing serves two places: the artwork program draws the embedded filmstrip from it, and the look
    and feel draws the frames of high-density screens from it on demand, so both show the same knob.
*/
class KnobArtwork
{
public:
    // Geometry of the embedded filmstrip that the look and feel and the tests rely on, in pixels of its
    // frames.
    static constexpr int frameSize = 155;
    static constexpr int numFrames = 256;
    static constexpr float centreX = 77.0f;
    static constexpr float centreY = 62.0f;
    static constexpr float firstAngleDegrees = -135.0f;
    static constexpr float sweepDegrees = 270.0f;

    /** Pointer angle of frame k in degrees, clockwise from 12 o'clock. */
    static float frameAngleDegrees (int frame);

    /** Draws one frame of size x size pixels (frameSize for the filmstrip; larger sizes show the same
        knob at more pixels), premultiplied ARGB, into target from row topRow, with the knob turned to the
        given angle. Each pixel averages samplesPerAxis squared samples; the same settings always give
        the same bytes. */
    static void renderFrame (juce::Image& target, int topRow, float angleDegrees, int size = frameSize,
                             int samplesPerAxis = 4);
};
