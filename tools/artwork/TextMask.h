// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
// A piece of lettering as outlines, laid out at a large design size before it is fitted into its box.
struct TextRun
{
    juce::Path outline;
    bool light = false; // drawn thinned, standing in for a regular weight
};

// Lays out text in the typeface at a design height, starting at x, on a baseline at 0.
juce::Path textOutline (const juce::Typeface::Ptr& typeface, const juce::String& text, float x,
                        float horizontalScale = 1.0f, float extraKerning = 0.0f);

// Width of text laid out as textOutline would, including its advance.
float textAdvance (const juce::Typeface::Ptr& typeface, const juce::String& text,
                   float horizontalScale = 1.0f, float extraKerning = 0.0f);

// Maps the bounds of the outlines onto the pixel box (inclusive pixel columns x0..x1, rows y0..y1). Outlines
// that will be thinned can be fitted a little larger (grow, in pixels) so that their ink still fills the box.
juce::AffineTransform fitToPixelBox (juce::Rectangle<float> bounds, int x0, int y0, int x1, int y1,
                                     float grow = 0.0f);

// Anti-aliased coverage (0..1 per pixel) of a filled path, optionally thinned or emboldened by a stroke
// of the given width along its outline. A non-empty clip keeps all coverage inside that pixel box.
juce::Image coverageOf (const juce::Path& path, int width, int height, float weightChange = 0.0f,
                        juce::Rectangle<int> clip = {});

// Coverage of a stroke of the given width along the path's outline.
juce::Image outlineCoverageOf (const juce::Path& path, int width, int height, float strokeWidth);

// Design height used for all lettering outlines.
constexpr float designHeight = 200.0f;
} // namespace artwork
