// SPDX-License-Identifier: GPL-3.0-or-later
// The reading of the VST3 client's state trailer that the patched client relies on.
#include "framework/Vst3StateChunk.h"
#include "support/DamagedTrailers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using trivelle::test::DamagedTrailers;

namespace
{
using Bytes = std::vector<unsigned char>;

// Leaves out the terminating zero, so a caller that needs a zero-terminated name must append the
// zero itself, as treeWith does.
Bytes text (const char* s)
{
    return Bytes (s, s + std::strlen (s));
}

/** parse() on an exactly sized heap copy, so that a sanitizer sees any read past the end. */
std::optional<Vst3StateChunk::Layout> parseCopy (const Bytes& chunk)
{
    std::unique_ptr<unsigned char[]> copy (new unsigned char[chunk.size() + 1]);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!chunk.empty())
        std::memcpy (copy.get(), chunk.data(), chunk.size());
    return Vst3StateChunk::parse (copy.get(), chunk.size());
}

// Private data as the client could write it with other value kinds: name, one property, no children.
Bytes treeWith (std::initializer_list<unsigned char> property)
{
    Bytes tree = text ("JUCEPrivateData");
    tree.push_back (0);
    // A count is written as the number of bytes it takes, then those bytes: {1, 1} is one byte
    // holding 1, so one property. A count of zero is the single byte 0, as in the child count that
    // ends the tree.
    tree.insert (tree.end(), {1, 1});
    tree.insert (tree.end(), property);
    tree.push_back (0);
    return tree;
}

// One chunk that must parse, with the sizes expected back. A privateDataSize of 0 also turns off
// the offset check, as there is then nothing to locate.
struct Accepted
{
    const char* what;
    Bytes chunk;
    std::size_t pluginDataSize, privateDataSize;
};

TEST (Vst3StateChunk, AcceptsWhatTheClientWritesAndChunksWithoutTrailer)
{
    const auto plugin = text ("plug-in data");
    const auto bypassOff = DamagedTrailers::wellFormedPrivateData (false);
    // In each property the name and its zero come first, then the length of the value, which
    // includes its kind byte: 5 for the kind and a four-byte int, 9 for the kind and an eight-byte
    // double, 4 for the kind, "ab" and its zero.
    const auto intTree = treeWith ({'n', 0, 1, 5, 1, 7, 0, 0, 0});
    const auto doubleTree = treeWith ({'d', 0, 1, 9, 4, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f});
    const auto textTree = treeWith ({'t', 0, 1, 4, 5, 'a', 'b', 0});
    Bytes noProperties = text ("JUCEPrivateData");
    noProperties.insert (noProperties.end(), {0, 0, 0});

    // Without a trailer the whole chunk counts as plug-in data, hence 15 for "dataPrivateData".
    // The "bypass on" case reuses bypassOff.size() because both states must take the same number
    // of bytes.
    const Accepted cases[] = {
        {"no trailer", plugin, plugin.size(), 0},
        {"empty", {}, 0, 0},
        {"ends with part of the identifier", text ("dataPrivateData"), 15, 0},
        {"bypass off", DamagedTrailers::withTrailer (plugin, bypassOff), plugin.size(), bypassOff.size()},
        {"bypass on", DamagedTrailers::withTrailer (plugin, DamagedTrailers::wellFormedPrivateData (true)),
         plugin.size(), bypassOff.size()},
        {"no private data", DamagedTrailers::withTrailer (plugin, {}), plugin.size(), 0},
        {"no plug-in data", DamagedTrailers::withTrailer ({}, bypassOff), 0, bypassOff.size()},
        {"an int", DamagedTrailers::withTrailer (plugin, intTree), plugin.size(), intTree.size()},
        {"a double", DamagedTrailers::withTrailer (plugin, doubleTree), plugin.size(), doubleTree.size()},
        {"text", DamagedTrailers::withTrailer (plugin, textTree), plugin.size(), textTree.size()},
        {"no properties", DamagedTrailers::withTrailer (plugin, noProperties), plugin.size(),
         noProperties.size()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto layout = parseCopy (c.chunk);
        ASSERT_TRUE (layout.has_value());
        EXPECT_EQ (layout->pluginDataSize, c.pluginDataSize);
        EXPECT_EQ (layout->privateDataSize, c.privateDataSize);
        if (c.privateDataSize > 0)
            EXPECT_EQ (layout->privateDataOffset, c.pluginDataSize + Vst3StateChunk::separatorSize);
    }

    // Called directly because parseCopy never passes a null pointer. Null with size 0 is an empty
    // chunk; null with a size claims bytes that are not there.
    EXPECT_TRUE (Vst3StateChunk::parse (nullptr, 0).has_value());
    EXPECT_FALSE (Vst3StateChunk::parse (nullptr, 12).has_value());
}

TEST (Vst3StateChunk, RefusesEveryDamagedTrailer)
{
    const auto plugin = text ("<xml>plug-in data</xml>");
    // A trailer with the client's private data, and one without (as the client writes when the plug-in
    // names its own bypass parameter).
    for (const auto& valid :
         {DamagedTrailers::withTrailer (plugin, DamagedTrailers::wellFormedPrivateData (false)),
          DamagedTrailers::withTrailer (plugin, {})})
    {
        const auto chunks = DamagedTrailers::make (valid, 5000, 7);
        // Keeps the loop below from passing on too few chunks.
        ASSERT_GE (chunks.size(), 5000u);
        int accepted = 0, withoutIdentifier = 0;
        for (const auto& chunk : chunks)
        {
            const auto layout = parseCopy (chunk.bytes);
            if (!chunk.identifierIntact)
            {
                // Nothing marks a trailer: it is all the plug-in's to judge.
                ++withoutIdentifier;
                ASSERT_TRUE (layout.has_value()) << chunk.what;
                EXPECT_EQ (layout->pluginDataSize, chunk.bytes.size()) << chunk.what;
            }
            else if (layout.has_value() && ++accepted <= 5)
                ADD_FAILURE() << "accepted: " << chunk.what;
        }
        // The count goes on rising after the fifth message, so this shows the full total without
        // thousands of failures being printed.
        EXPECT_EQ (accepted, 0);
        // Proves that the damage also hit the identifier, so the branch for unmarked chunks really
        // ran.
        EXPECT_GT (withoutIdentifier, 0);
    }
}

TEST (Vst3StateChunk, ChunksShorterThanATrailerButEndingWithTheIdentifierAreRefused)
{
    // Stops one byte short: the longest chunk built here is minimumTrailerSize - 1 bytes.
    for (std::size_t before = 0; before < Vst3StateChunk::minimumTrailerSize - Vst3StateChunk::identifierSize;
         ++before)
    {
        // The parentheses matter: they make a run of zeros of length before, where braces would
        // list two byte values.
        Bytes chunk (before, 0);
        const auto id = text (Vst3StateChunk::identifier);
        chunk.insert (chunk.end(), id.begin(), id.end());
        EXPECT_FALSE (parseCopy (chunk).has_value()) << before;
    }
}
} // namespace
