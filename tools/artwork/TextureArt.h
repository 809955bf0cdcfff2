// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
// The 341 x 341 translucent pastel gradient with fine light noise, or the same at scale times the pixels
// on each side for high-density screens. The noise comes from a fixed seed, so every run gives the same
// pixels.
juce::Image renderTexture (int scale = 1);
} // namespace artwork
