// SPDX-License-Identifier: GPL-3.0-or-later
#include "KnobStripArt.h"

namespace artwork
{
// The knob itself is drawn by the plug-in's own knob artwork, which also draws its frames for
// high-density screens.
float knobFrameAngleDegrees (int frame)
{
    return KnobArtwork::frameAngleDegrees (frame);
}

void renderKnobFrame (juce::Image& target, int topRow, float angleDegrees)
{
    KnobArtwork::renderFrame (target, topRow, angleDegrees);
}

juce::Image renderKnobStrip()
{
    juce::Image strip (juce::Image::ARGB, KnobStripLayout::frameSize,
                       KnobStripLayout::frameSize * KnobStripLayout::numFrames, true,
                       juce::SoftwareImageType());
    for (int k = 0; k < KnobStripLayout::numFrames; ++k)
        renderKnobFrame (strip, k * KnobStripLayout::frameSize, knobFrameAngleDegrees (k));
    return strip;
}
} // namespace artwork
