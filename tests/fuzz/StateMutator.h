// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <random>

/** Structure-aware mutations of a saved plug-in state, for the state fuzz target's custom mutator.

    A state is the framework's binary framing around XML text: a magic number, the text's length in bytes,
    the text and a terminating zero. Byte-level mutation alone nearly always breaks the length field, so
    the plug-in refuses the input before its XML is ever read. This mutator keeps the framing right while
    it changes what is inside, choosing one of:
    - the raw bytes, framing included (the byte mutator given);
    - the XML text as bytes, then framed again;
    - the XML tree: attribute values (numbers at and past every limit, non-numbers), attribute names,
      elements duplicated, removed, renamed, nested deeper or moved, text and CDATA added;
    - the characters: a byte-order mark, XML declarations naming other encodings, the whole text in
      UTF-16, character references to code points that do not exist, malformed UTF-8, and markup the
      tree cannot hold (comments, CDATA, a document type with entities).

    Deterministic for a given seed and input, as libFuzzer requires. */
class StateMutator
{
public:
    /** The byte-level mutator (libFuzzer's LLVMFuzzerMutate): mutates data[0, size) in place within
        maxSize bytes and returns the new size. */
    using ByteMutator = size_t (*) (std::uint8_t* data, size_t size, size_t maxSize);

    StateMutator (ByteMutator byteMutator, unsigned int seed);

    /** Mutates data[0, size) in place, within maxSize bytes; returns the new size. */
    size_t mutate (std::uint8_t* data, size_t size, size_t maxSize);

    /** The framing around text, as the plug-in writes it. */
    static juce::MemoryBlock frame (const juce::MemoryBlock& text);

private:
    /** The XML text of a framed state (what the length field covers, up to the first zero byte), or the
        whole input when it is not framed. */
    static juce::MemoryBlock textOf (const std::uint8_t* data, size_t size);

    juce::MemoryBlock mutateText (juce::MemoryBlock text, size_t maxSize);
    bool mutateTree (juce::XmlElement& root);
    void mutateCharacters (juce::MemoryBlock& text);

    juce::String anyValue (const juce::String& current);
    juce::String anyName();
    juce::String anyTag();
    size_t below (size_t n) { return n == 0 ? 0 : static_cast<size_t> (generator() % n); }

    ByteMutator byteMutator;
    std::minstd_rand generator;
};
