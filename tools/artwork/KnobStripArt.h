// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lookandfeel/KnobArtwork.h"

namespace artwork
{
// Geometry of the knob filmstrip that the look and feel and the tests rely on.
struct KnobStripLayout
{
    static constexpr int frameSize = KnobArtwork::frameSize;
    static constexpr int numFrames = KnobArtwork::numFrames;
    static constexpr float centreX = KnobArtwork::centreX;
    static constexpr float centreY = KnobArtwork::centreY;
    static constexpr float firstAngleDegrees = KnobArtwork::firstAngleDegrees;
    static constexpr float sweepDegrees = KnobArtwork::sweepDegrees;
};

// Pointer angle of frame k in degrees, clockwise from 12 o'clock.
float knobFrameAngleDegrees (int frame);

// Renders one 155 x 155 frame (premultiplied ARGB) with the knob turned to the given angle.
void renderKnobFrame (juce::Image& target, int topRow, float angleDegrees);

// All frames stacked top to bottom: 155 x 39,680.
juce::Image renderKnobStrip();
} // namespace artwork
