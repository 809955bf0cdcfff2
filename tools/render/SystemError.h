// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

/** The system's words for an errno value, as the renderer's messages quote them. */
inline juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}
