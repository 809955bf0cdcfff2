// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
// Geometry of the knob filmstrip that the look and feel and the tests rely on.
struct KnobStripLayout
{
    static constexpr int frameSize = 155;
    static constexpr int numFrames = 256;
    static constexpr float centreX = 77.0f;
    static constexpr float centreY = 62.0f;
    static constexpr float firstAngleDegrees = -135.0f;
    static constexpr float sweepDegrees = 270.0f;
};

// Pointer angle of frame k in degrees, clockwise from 12 o'clock.
float knobFrameAngleDegrees (int frame);

// Renders one 155 x 155 frame (premultiplied ARGB) with the knob turned to the given angle.
void renderKnobFrame (juce::Image& target, int topRow, float angleDegrees);

// All frames stacked top to bottom: 155 x 39,680.
juce::Image renderKnobStrip();
} // namespace artwork
