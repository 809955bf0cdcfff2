// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>

/** The state chunk that the framework's VST3 client hands to hosts, and a strict reading of its layout.

    The client appends a trailer to the plug-in's own state: eight zero bytes, its private data (a
    serialised tree named "JUCEPrivateData" that holds the host bypass, or nothing at all), the private
    data's size as a little-endian 64-bit number, and the 15 characters "JUCEPrivateData". The framework
    itself trusts that size field; the patched client (patches/juce) asks parse() instead.

    parse() accepts
      - a chunk that does not end with the identifier: all of it is the plug-in's (a state saved before
        the trailer existed, or made by other means; the plug-in judges it);
      - a chunk whose trailer is exactly what the client writes: the size field fits inside the chunk,
        the separator is zero, and the private data is empty or one flat tree (named properties holding
        numbers, booleans, text or bytes, no children) that fills the stated size to the byte.
    Any other chunk that ends with the identifier is refused, and the caller applies none of it. Private
    data accepted here is safe to hand to the framework's tree reader: every count and length in it has
    been checked against the chunk, and nothing in it nests.

    Reads only the size bytes at data; allocates nothing, throws nothing. Any thread.
*/
class Vst3StateChunk
{
public:
    /** Where the parts of an accepted chunk lie, in bytes from its start. */
    struct Layout
    {
        /** The plug-in's own state: the first pluginDataSize bytes. */
        std::size_t pluginDataSize = 0;
        /** The private data (zero bytes when there is none). */
        std::size_t privateDataOffset = 0;
        std::size_t privateDataSize = 0;
    };

    /** The layout of the chunk, or nothing when it is damaged (or data is null with a non-zero size). */
    static std::optional<Layout> parse (const void* data, std::size_t size) noexcept;

    /** The identifier that ends a chunk with a trailer, without its terminating zero. */
    static constexpr char identifier[] = "JUCEPrivateData";
    static constexpr std::size_t identifierSize = sizeof (identifier) - 1;
    /** The separator before the private data, and the size field after it. */
    static constexpr std::size_t separatorSize = 8;
    static constexpr std::size_t sizeFieldSize = 8;
    /** The smallest chunk with a trailer: separator, size field and identifier around no private data. */
    static constexpr std::size_t minimumTrailerSize = separatorSize + sizeFieldSize + identifierSize;

private:
    static bool isFlatPrivateTree (const unsigned char* tree, std::size_t size) noexcept;
};
