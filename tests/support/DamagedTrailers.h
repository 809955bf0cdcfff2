// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trivelle::test
{
/** Damaged copies of a VST3 state chunk, in the trailer that the framework's VST3 client appends to the
    plug-in's data: for the tests, the validator and fuzzing seeds.

    The trailer is eight zero bytes (the separator), the client's private data (a serialised tree named
    "JUCEPrivateData" holding a boolean "Bypass", or nothing when the plug-in has its own bypass
    parameter), the private data's size as a little-endian 64-bit number, and the 15 characters
    "JUCEPrivateData". The patched client (patches/juce) refuses a chunk whose trailer is anything else.

    The plug-in's own data stays whole in every copy but the shortest; only the trailer is damaged:
      - size field: the private data's size replaced by every class of wrong value (small, just off the
        true size, at the chunk's bounds, at 32- and 64-bit bounds, negative, single bits, random);
      - truncated: bytes lost before the size field, the private data cut short with the size field
        following it, the chunk cut short at its end, the end of the chunk alone (still ending with the
        identifier, but shorter than a trailer);
      - inconsistent: a non-zero separator, and private data whose size field fits but which is not what
        the client writes: a wrong name, other properties, broken counts and lengths, nested values,
        children, counts in the billions, values nested deeper than any stack, trailing bytes.
    A reader must refuse each copy whole. Only where the cut at the end has taken the identifier, so that
    nothing marks a trailer any more (identifierIntact false), may the plug-in read its whole data back.
*/
class DamagedTrailers
{
public:
    struct Chunk
    {
        std::string what;
        std::vector<unsigned char> bytes;
        /** Whether the copy still ends with the trailer's identifier. */
        bool identifierIntact = true;
    };

    /** The plug-in's data inside valid, a chunk as the client writes it (empty if it has no trailer). */
    static std::vector<unsigned char> pluginData (const std::vector<unsigned char>& valid);

    /** Every damage class above once, in a fixed order, then random damage until there are count copies
        (or the fixed ones alone if count is smaller). valid must end with a trailer as the client writes
        it; the copies are of its plug-in data with the trailer damaged. */
    static std::vector<Chunk> make (const std::vector<unsigned char>& valid, std::size_t count,
                                    std::uint32_t seed);

    /** Private data as the client writes it: the tree "JUCEPrivateData" with a boolean "Bypass". */
    static std::vector<unsigned char> wellFormedPrivateData (bool bypass);

    /** pluginData followed by a trailer holding privateData, with its true size. */
    static std::vector<unsigned char> withTrailer (const std::vector<unsigned char>& pluginData,
                                                   const std::vector<unsigned char>& privateData);
};
} // namespace trivelle::test
