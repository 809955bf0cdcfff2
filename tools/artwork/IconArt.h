// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
// The Standalone's desktop icon: a knob on the panel's pastel ground, drawn as vectors at the requested
// square size (16 to 1024 pixels) so every installed size is sharp. An invalid image for other sizes.
juce::Image renderIcon (int size);
} // namespace artwork
