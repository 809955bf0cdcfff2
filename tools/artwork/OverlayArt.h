// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
// The 1000 x 250 foreground artwork: title, version, maker credit and control labels on a transparent
// ground. Lettering uses Inter Bold throughout; lighter words are thinned outlines of the same face.
juce::Image renderOverlay (const juce::Typeface::Ptr& interBold);
} // namespace artwork
