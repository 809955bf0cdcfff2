// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The face, or null when it is unusable. A face that could not be made from font data is null on some
    platforms and nameless on others; callers treat both as missing and fall back to the default font. */
inline juce::Typeface::Ptr usableTypeface (juce::Typeface::Ptr face)
{
    return face != nullptr && face->getName().isNotEmpty() ? face : nullptr;
}
