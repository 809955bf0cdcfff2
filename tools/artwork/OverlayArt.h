// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
// The 1000 x 250 foreground artwork: title, version, maker credit and control labels on a transparent
// ground; at a scale above 1, the same lettering drawn from its outlines at scale times the pixels on each
// side. Lettering uses Inter Bold throughout; lighter words are thinned outlines of the same face.
juce::Image renderOverlay (const juce::Typeface::Ptr& interBold, int scale = 1);
} // namespace artwork
