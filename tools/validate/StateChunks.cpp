// SPDX-License-Identifier: GPL-3.0-or-later
#include "StateChunks.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace trivelle::validate
{
// Locates, decodes and replaces the base64 text that carries the plug-in's chunk inside a state
// saved by a host. Reading and replacing take the same path: the exact format name "VST3" goes
// through JUCE's binary XML, and other names are treated as Turtle text, where a search gives the
// half-open range of the base64. Replacing edits a saved template, so what surrounds the chunk
// stays as the host wrote it. A missing or undecodable part ends in nullopt.
std::optional<juce::Range<int>> StateChunks::findLv2Chunk (const juce::String& turtle)
{
    const auto key = turtle.indexOf ("StateString");
    if (key < 0)
        return std::nullopt;
    auto start = turtle.indexOfChar (key, '"');
    if (start < 0)
        return std::nullopt;
    // Skips a whole run of quotes, so "..." and """...""" both work. With StateString """3.xyz"""
    // the first quote is at 12, start becomes 15 and end 20.
    while (turtle[start] == '"')
        ++start;
    const auto end = turtle.indexOfChar (start, '"');
    if (end < 0)
        return std::nullopt;
    return juce::Range<int> (start, end);
}

std::optional<juce::MemoryBlock> StateChunks::extract (const juce::String& format,
                                                       const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    if (format == "VST3")
    {
        const auto xml =
            juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int)hostState.getSize());
        if (xml == nullptr)
            return std::nullopt;
        auto* component = xml->getChildByName ("IComponent");
        // MemoryBlock's base64 is JUCE's own form, a byte count and a dot before the data, so it
        // must be paired with toBase64Encoding, not a standard encoder.
        if (component == nullptr || !chunk.fromBase64Encoding (component->getAllSubText().trim()))
            return std::nullopt;
        return chunk;
    }

    const auto turtle = hostState.toString();
    const auto range = findLv2Chunk (turtle);
    if (!range.has_value() ||
        !chunk.fromBase64Encoding (turtle.substring (range->getStart(), range->getEnd()).trim()))
        return std::nullopt;
    return chunk;
}

std::optional<juce::MemoryBlock> StateChunks::wrap (const juce::String& format,
                                                    const juce::MemoryBlock& hostTemplate,
                                                    const juce::MemoryBlock& chunk)
{
    if (format == "VST3")
    {
        auto xml =
            juce::AudioProcessor::getXmlFromBinary (hostTemplate.getData(), (int)hostTemplate.getSize());
        if (xml == nullptr)
            return std::nullopt;
        auto* component = xml->getChildByName ("IComponent");
        if (component == nullptr)
            return std::nullopt;
        // The old text has to go first: addTextElement appends, and extract would then read both
        // chunks joined together.
        component->deleteAllTextElements();
        component->addTextElement (chunk.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    const auto turtle = hostTemplate.toString();
    const auto range = findLv2Chunk (turtle);
    if (!range.has_value())
        return std::nullopt;
    // The range excludes the quotes, so the opening ones come with the first part and the closing
    // ones with the last.
    const auto replaced = turtle.substring (0, range->getStart()) + chunk.toBase64Encoding() +
                          turtle.substring (range->getEnd());
    // The byte count leaves out the terminator, so no null byte is added to the state.
    juce::MemoryBlock result (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    return result;
}
} // namespace trivelle::validate
