// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace trivelle::validate
{
/** The plug-in's own state chunk inside what a hosted instance saves. The framework's VST3 host saves
    XML with the component state in base64 ("IComponent"); its LV2 host saves Turtle in which the
    framework's LV2 client keeps the chunk as a base64 string ("…StateString"). */
class StateChunks
{
public:
    static std::optional<juce::MemoryBlock> extract (const juce::String& format,
                                                     const juce::MemoryBlock& hostState);
    /** hostTemplate (a state saved by an instance of that format) with its chunk replaced. */
    static std::optional<juce::MemoryBlock>
    wrap (const juce::String& format, const juce::MemoryBlock& hostTemplate, const juce::MemoryBlock& chunk);

private:
    /** Start and end of the base64 text of the LV2 chunk in the Turtle text, if present. */
    static std::optional<juce::Range<int>> findLv2Chunk (const juce::String& turtle);
};
} // namespace trivelle::validate
