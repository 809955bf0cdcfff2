// SPDX-License-Identifier: GPL-3.0-or-later
#include "DamagedTrailers.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

namespace trivelle::test
{
namespace
{
using Bytes = std::vector<unsigned char>;

// Takes one valid state chunk apart and builds many damaged ones from it. A chunk is plugin data,
// eight zero bytes, a private data tree, an eight-byte size of that tree and the identifier
// without a terminator. make() splits the chunk with the help of pluginData(), works through
// systematic damage to the size, length, separator and tree, then adds seeded random damage until
// enough chunks exist. Pieces are put back together by assemble(), which accepts a size that does
// not match. Each result records whether the identifier still ends it.
constexpr char identifier[] = "JUCEPrivateData";
constexpr std::size_t identifierSize = sizeof (identifier) - 1;
constexpr std::size_t separatorSize = 8;
constexpr std::size_t fieldSize = 8;
// 8 + 8 + 15 = 31 bytes, the length of a trailer whose private data is empty.
constexpr std::size_t trailerOverhead = separatorSize + fieldSize + identifierSize;

// The length is tested first; on a shorter chunk the subtraction would point before the data.
bool endsWithIdentifier (const Bytes& bytes)
{
    return bytes.size() >= identifierSize &&
           std::memcmp (bytes.data() + bytes.size() - identifierSize, identifier, identifierSize) == 0;
}

// Reads the eight bytes just before the identifier, lowest byte first: 2a 01 followed by zeros
// gives 298. The chunk must hold at least 23 bytes or the offset wraps.
std::uint64_t readField (const Bytes& chunk)
{
    std::uint64_t value = 0;
    const auto at = chunk.size() - identifierSize - fieldSize;
    for (std::size_t i = 0; i < fieldSize; ++i)
        value |= static_cast<std::uint64_t> (chunk[at + i]) << (8 * i);
    return value;
}

// Writes the byte order readField() expects by shifting, so the host's own order does not matter.
void appendField (Bytes& out, std::uint64_t value)
{
    for (std::size_t i = 0; i < fieldSize; ++i)
        out.push_back (static_cast<unsigned char> (value >> (8 * i)));
}

// The + 1 copies the terminating zero, which names inside a tree carry and the identifier closing
// a chunk does not.
void appendString (Bytes& out, const char* text)
{
    out.insert (out.end(), text, text + std::strlen (text) + 1);
}

/** The framework's compressed int: sign and byte count, then the bytes. */
void appendCompressed (Bytes& out, std::int64_t value)
{
    // The sign is kept apart from the magnitude, which must fit 32 bits. 65536 becomes 03 00 00
    // 01, -1 becomes 81 01, and 0 is a single zero byte because the counting loop never runs.
    const auto magnitude = static_cast<std::uint32_t> (value < 0 ? -value : value);
    unsigned char count = 0;
    for (auto rest = magnitude; rest != 0; rest >>= 8)
        ++count;
    out.push_back (static_cast<unsigned char> (count | (value < 0 ? 0x80 : 0)));
    for (unsigned char i = 0; i < count; ++i)
        out.push_back (static_cast<unsigned char> (magnitude >> (8 * i)));
}

/** pluginData, the separator (zero unless given), privateData, a size field and the identifier. */
Bytes assemble (const Bytes& pluginData, const Bytes& privateData, std::uint64_t field,
                const Bytes& separator = Bytes (separatorSize, 0))
{
    Bytes out = pluginData;
    out.insert (out.end(), separator.begin(), separator.end());
    out.insert (out.end(), privateData.begin(), privateData.end());
    // Written as given and never checked against the private data, which is how chunks with a
    // false size are made.
    appendField (out, field);
    out.insert (out.end(), identifier, identifier + identifierSize);
    return out;
}

/** Trees whose size field fits them but that are not what the client writes. */
std::vector<std::pair<std::string, Bytes>> foreignTrees()
{
    std::vector<std::pair<std::string, Bytes>> trees;
    // Runs a builder on an empty buffer and files the result under its label. No size is stored
    // here; withTrailer() adds the true one later, so only the tree's content is wrong.
    auto tree = [&] (std::string what, auto&& build)
    {
        Bytes bytes;
        build (bytes);
        trees.emplace_back (std::move (what), std::move (bytes));
    };
    // The parts of a well-formed tree, to be put together wrongly.
    auto head = [] (Bytes& b, std::int64_t numProperties)
    {
        // Name and property count only: the caller must append that many properties and then a
        // child count to get a complete tree.
        appendString (b, identifier);
        appendCompressed (b, numProperties);
    };
    auto boolProperty = [] (Bytes& b)
    {
        // The value size of 1 covers just the marker, since a boolean has no bytes after it.
        // Marker 3 is what wellFormedPrivateData() writes for a bypass that is off.
        appendString (b, "Bypass");
        appendCompressed (b, 1);
        b.push_back (3);
    };

    tree ("empty name", [&] (Bytes& b) { b = {0}; });
    // Differs from a well-formed tree only in the case of the name's last letter.
    tree ("wrong name",
          [&] (Bytes& b)
          {
              appendString (b, "JUCEPrivateDatA");
              appendCompressed (b, 1);
              boolProperty (b);
              appendCompressed (b, 0);
          });
    // All fifteen letters are right but the tree ends there, so a search for the terminator runs
    // into the end of the private data.
    tree ("name without terminator", [&] (Bytes& b) { b.assign (identifier, identifier + identifierSize); });
    // Trees the framework reads, but not what the client writes.
    tree ("no properties",
          [&] (Bytes& b)
          {
              head (b, 0);
              appendCompressed (b, 0);
          });
    // Size 5 is marker 1 plus four bytes holding the number 1, so the tree is consistent and only
    // the value's type is foreign.
    tree ("a number for the bypass",
          [&] (Bytes& b)
          {
              head (b, 1);
              appendString (b, "Bypass");
              appendCompressed (b, 5);
              b.insert (b.end(), {1, 1, 0, 0, 0});
              appendCompressed (b, 0);
          });
    // One property follows whatever the count claims. A count of 1 is left out because it would
    // give a well-formed tree.
    for (std::int64_t count : {2LL, 3LL, 255LL, 65536LL, 0x7fffffffLL, -1LL, -0x7fffffffLL})
        tree ("property count " + std::to_string (count),
              [&] (Bytes& b)
              {
                  head (b, count);
                  boolProperty (b);
                  appendCompressed (b, 0);
              });
    tree ("no properties, bytes left over",
          [&] (Bytes& b)
          {
              head (b, 0);
              appendCompressed (b, 0);
              boolProperty (b);
          });
    // Spelled out by hand because appendCompressed() writes at most four bytes. The five bytes
    // still hold the value 1.
    tree ("count with five bytes",
          [&] (Bytes& b)
          {
              appendString (b, identifier);
              b.insert (b.end(), {5, 1, 0, 0, 0, 0});
              appendCompressed (b, 0);
          });
    tree ("empty property name",
          [&] (Bytes& b)
          {
              head (b, 1);
              b.push_back (0);
              appendCompressed (b, 1);
              b.push_back (3);
              appendCompressed (b, 0);
          });
    // The value is one byte long, so each size here is false. With size 2 the value also covers
    // the child count, and nothing remains after it.
    for (std::int64_t size : {0LL, -1LL, 2LL, 4LL, 9LL, 0x7fffffffLL, -0x7fffffffLL})
        tree ("boolean of size " + std::to_string (size),
              [&] (Bytes& b)
              {
                  head (b, 1);
                  appendString (b, "Bypass");
                  appendCompressed (b, size);
                  b.push_back (3);
                  appendCompressed (b, 0);
              });
    // Size 2 matches the marker and the zero after it, leaving the marker as the odd part.
    for (int marker : {0, 7, 9, 10, 0x7f, 0xff})
        tree ("value marker " + std::to_string (marker),
              [&] (Bytes& b)
              {
                  head (b, 1);
                  appendString (b, "Bypass");
                  appendCompressed (b, 2);
                  b.push_back (static_cast<unsigned char> (marker));
                  b.push_back (0);
                  appendCompressed (b, 0);
              });
    // The zero bytes fill the value up to its declared size, so lengths agree and only the pairing
    // of marker and size is unusual. The captures are named because structured bindings cannot be
    // captured by default before C++20.
    for (auto [marker, size] : {std::pair<int, std::int64_t>{1, 4}, {1, 9}, {4, 5}, {6, 4}})
        tree ("number marker " + std::to_string (marker) + " of size " + std::to_string (size),
              [&, marker = marker, size = size] (Bytes& b)
              {
                  head (b, 1);
                  appendString (b, "Bypass");
                  appendCompressed (b, size);
                  b.push_back (static_cast<unsigned char> (marker));
                  b.insert (b.end(), static_cast<std::size_t> (size - 1), 0);
                  appendCompressed (b, 0);
              });
    // The declared size is 2147483647, while only the marker, three bytes and the child count
    // follow.
    for (int marker : {5, 8})
        tree ("text or bytes longer than the tree, marker " + std::to_string (marker),
              [&] (Bytes& b)
              {
                  head (b, 1);
                  appendString (b, "Bypass");
                  appendCompressed (b, 0x7fffffff);
                  b.push_back (static_cast<unsigned char> (marker));
                  b.insert (b.end(), {'a', 'b', 0});
                  appendCompressed (b, 0);
              });
    // Size 6 is honest: one marker byte plus five for the compressed count. Only the number of
    // elements is false, so a reader that reserves room for it first would ask for far too much.
    tree ("array of two billion",
          [&] (Bytes& b)
          {
              head (b, 1);
              appendString (b, "Bypass");
              appendCompressed (b, 6);
              b.push_back (7);
              appendCompressed (b, 0x7fffffff);
              appendCompressed (b, 0);
          });
    // Each level takes five bytes (01 03 07 01 01), about a million in all, so little input
    // demands very deep recursion. The size of 3 covers the marker and the count, not the nested
    // element.
    tree ("arrays nested 200000 deep",
          [&] (Bytes& b)
          {
              head (b, 1);
              appendString (b, "Bypass");
              for (int depth = 0; depth < 200000; ++depth)
              {
                  appendCompressed (b, 3);
                  b.push_back (7);
                  appendCompressed (b, 1);
              }
              appendCompressed (b, 1);
              b.push_back (3);
              appendCompressed (b, 0);
          });
    // One empty child follows in each case, so a count of 1 is consistent and the other two are
    // not.
    for (std::int64_t children : {1LL, 0x7fffffffLL, -1LL})
        tree ("children " + std::to_string (children),
              [&] (Bytes& b)
              {
                  head (b, 1);
                  boolProperty (b);
                  appendCompressed (b, children);
                  head (b, 0);
                  appendCompressed (b, 0);
              });
    // Each level is 19 bytes: 16 for the name, 1 for no properties and 2 for one child. The
    // innermost tree has no children, so the nesting is complete and only its depth is extreme.
    tree ("children nested 100000 deep",
          [&] (Bytes& b)
          {
              for (int depth = 0; depth < 100000; ++depth)
              {
                  head (b, 0);
                  appendCompressed (b, 1);
              }
              head (b, 0);
              appendCompressed (b, 0);
          });
    tree ("no child count",
          [&] (Bytes& b)
          {
              head (b, 1);
              boolProperty (b);
          });
    tree ("one byte too many",
          [&] (Bytes& b)
          {
              head (b, 1);
              boolProperty (b);
              appendCompressed (b, 0);
              b.push_back (0);
          });
    return trees;
}

// The families below overlap, and the set keeps each size once. Arithmetic is unsigned and wraps
// modulo 2^64, so subtracting past zero yields huge sizes instead of an error.
std::vector<std::uint64_t> wrongSizes (std::uint64_t trueSize, std::uint64_t chunkSize)
{
    std::set<std::uint64_t> sizes;
    for (std::uint64_t v = 0; v <= 64; ++v)
        sizes.insert (v);
    for (std::uint64_t k = 1; k <= 24; ++k)
    {
        sizes.insert (trueSize + k);
        sizes.insert (trueSize - k); // wraps below zero for a small true size: a huge value, also wanted
    }
    // Sizes around the points where a bounds check changes its answer. For a 100-byte chunk the
    // bases are 69, 77, 85, 100 and 200; 69 is the largest size that fits, with no plugin data
    // left.
    for (std::uint64_t base : {chunkSize - trailerOverhead, chunkSize - identifierSize - fieldSize,
                               chunkSize - identifierSize, chunkSize, 2 * chunkSize})
        for (std::uint64_t k : {0ULL, 1ULL, 2ULL, 7ULL, 8ULL, 9ULL})
        {
            sizes.insert (base + k);
            sizes.insert (base - k);
        }
    // Powers of two and their neighbours probe width and sign limits. Adding the true size to a
    // high bit leaves the low half correct, so a reader that narrows to 32 bits would see nothing
    // wrong.
    for (int bit = 0; bit < 64; ++bit)
    {
        const auto v = std::uint64_t{1} << bit;
        sizes.insert (v);
        sizes.insert (v - 1);
        sizes.insert (v + 1);
        sizes.insert (v + trueSize);
    }
    for (std::uint64_t k = 1; k <= 64; ++k)
        sizes.insert (~std::uint64_t{0} - k + 1); // -k
    // Adding the chunk size to one of these wraps round to k, so a check that sums before
    // comparing sees a small number such as 31.
    for (std::uint64_t k : {0ULL, 8ULL, 15ULL, 16ULL, 23ULL, 24ULL, 31ULL, 32ULL})
        sizes.insert (std::uint64_t{0} - chunkSize + k);
    // Sets one byte of the field to ff and leaves the others alone. If it was ff already the size
    // is unchanged and is erased below.
    for (int byte = 0; byte < 8; ++byte)
        sizes.insert (trueSize | (std::uint64_t{0xff} << (8 * byte)));
    // Must come last, since several families can produce the true size (29, for example, lies in 0
    // to 64) and that chunk would be undamaged.
    sizes.erase (trueSize);
    return {sizes.begin(), sizes.end()};
}
} // namespace

// Returns what precedes the trailer. The result is empty when there is no usable trailer, and also
// when a valid trailer has nothing in front of it.
std::vector<unsigned char> DamagedTrailers::pluginData (const std::vector<unsigned char>& valid)
{
    if (!endsWithIdentifier (valid) || valid.size() < trailerOverhead)
        return {};
    const auto privateSize = readField (valid);
    // The room is computed by subtraction, which the length check above keeps from wrapping;
    // adding 31 to a huge field could overflow and pass. With 100 bytes and a field of 29, 29 fits
    // in 69 and 40 bytes of plugin data remain.
    if (privateSize > valid.size() - trailerOverhead)
        return {};
    return Bytes (valid.begin(), valid.end() - static_cast<std::ptrdiff_t> (privateSize + trailerOverhead));
}

// Always 29 bytes: name 16, property count 2, property name 7, value size 2, marker 1 and child
// count 1. make() changes bytes at fixed offsets in this layout, so the two must be altered
// together.
std::vector<unsigned char> DamagedTrailers::wellFormedPrivateData (bool bypass)
{
    Bytes tree;
    appendString (tree, identifier);
    appendCompressed (tree, 1);
    appendString (tree, "Bypass");
    appendCompressed (tree, 1);
    tree.push_back (bypass ? 2 : 3);
    appendCompressed (tree, 0);
    return tree;
}

std::vector<unsigned char> DamagedTrailers::withTrailer (const std::vector<unsigned char>& pluginData,
                                                         const std::vector<unsigned char>& privateData)
{
    return assemble (pluginData, privateData, privateData.size());
}

// An empty list means the chunk gave no plugin data to work with. The count is a minimum:
// systematic cases are all added even if they exceed it, and random ones only fill the gap.
std::vector<DamagedTrailers::Chunk> DamagedTrailers::make (const std::vector<unsigned char>& valid,
                                                           std::size_t count, std::uint32_t seed)
{
    std::vector<Chunk> out;
    const auto data = pluginData (valid);
    if (data.empty())
        return out;
    const Bytes privateData (valid.begin() + static_cast<std::ptrdiff_t> (data.size() + separatorSize),
                             valid.end() - static_cast<std::ptrdiff_t> (fieldSize + identifierSize));
    auto add = [&] (std::string what, Bytes bytes)
    {
        // Evaluated before the bytes are moved into the list, after which there would be nothing
        // to look at.
        const auto intact = endsWithIdentifier (bytes);
        out.push_back ({std::move (what), std::move (bytes), intact});
    };

    // Size field.
    for (auto size : wrongSizes (privateData.size(), valid.size()))
        add ("size field " + std::to_string (size), assemble (data, privateData, size));

    // Truncated: bytes lost before the size field, one run at a time.
    const auto fieldAt = valid.size() - fieldSize - identifierSize;
    // Begins at the separator and stops short of the size field, which therefore still states the
    // old length. With 29 private bytes the stretch is 37 long, so a run of 16 has 22 starting
    // points.
    for (auto at = data.size(); at < fieldAt; ++at)
        for (const std::size_t length : std::initializer_list<std::size_t>{1, 2, 3, 4, 7, 8, 16})
            if (at + length <= fieldAt)
            {
                auto bytes = valid;
                bytes.erase (bytes.begin() + static_cast<std::ptrdiff_t> (at),
                             bytes.begin() + static_cast<std::ptrdiff_t> (at + length));
                add ("lost " + std::to_string (length) + " bytes at " + std::to_string (at),
                     std::move (bytes));
            }
    // The client's own private data, cut short, with a size field that follows it.
    const auto reference = privateData.empty() ? wellFormedPrivateData (false) : privateData;
    // Stops one byte before the full length, which would give back an undamaged tree. The size
    // field matches each cut, so only the tree's own structure reveals it.
    for (std::size_t length = 1; length < reference.size(); ++length)
        add ("private data cut to " + std::to_string (length),
             withTrailer (
                 data, Bytes (reference.begin(), reference.begin() + static_cast<std::ptrdiff_t> (length))));
    // Cut at the end, through the size field and the identifier.
    for (std::size_t cut = 1; cut <= valid.size() - data.size(); ++cut)
        add ("cut " + std::to_string (cut) + " bytes short",
             Bytes (valid.begin(), valid.end() - static_cast<std::ptrdiff_t> (cut)));
    // The end alone: the identifier, with less before it than a trailer needs.
    for (auto length = identifierSize; length < trailerOverhead; ++length)
        add ("the last " + std::to_string (length) + " bytes alone",
             Bytes (valid.end() - static_cast<std::ptrdiff_t> (length), valid.end()));

    // Inconsistent: the separator, then trees that are not the client's.
    for (std::size_t at = 0; at < separatorSize; ++at)
        for (unsigned char value : {1, 0x80, 0xff})
        {
            // One non-zero byte among zeros, at each position and with three values, makes 24
            // chunks. The size field and private data stay correct, so only a check of the
            // separator notices.
            Bytes separator (separatorSize, 0);
            separator[at] = value;
            add ("separator byte " + std::to_string (at),
                 assemble (data, privateData, privateData.size(), separator));
        }
    for (const auto& [what, tree] : foreignTrees())
        add (what, withTrailer (data, tree));

    // Random damage of each kind, in turn.
    std::mt19937 random (seed);
    // n must not be zero. The slight bias of the remainder does not matter for picking damage.
    auto below = [&] (std::size_t n) { return static_cast<std::size_t> (random() % n); };
    // Runs on the number of chunks, not on i, because a round that happens to produce nothing
    // damaged adds no chunk.
    for (std::size_t i = 0; out.size() < count; ++i)
    {
        switch (i % 4)
        {
        case 0:
        {
            // Two 32-bit draws fill the upper and lower halves of the field; the true size is
            // skipped.
            const auto size = (static_cast<std::uint64_t> (random()) << 32) ^ random();
            if (size != privateData.size())
                add ("random size field", assemble (data, privateData, size));
            break;
        }
        case 1:
        {
            Bytes tree (1 + below (64));
            for (auto& b : tree)
                b = static_cast<unsigned char> (random());
            // A tree starting with the identifier's first letter is dropped, so the name is
            // certain to be wrong in those that are kept.
            if (tree[0] != identifier[0])
                add ("random private data", withTrailer (data, tree));
            break;
        }
        case 2:
        {
            Bytes separator (separatorSize);
            for (auto& b : separator)
                b = static_cast<unsigned char> (random());
            // Forces at least one bit on, since eight random bytes could all be zero and form a
            // correct separator.
            separator[below (separatorSize)] |= 1;
            add ("random separator", assemble (data, privateData, privateData.size(), separator));
            break;
        }
        default:
        {
            // Well-formed private data with one structural byte changed: the name's terminator, the
            // property count, the property name's terminator, the value's size, its marker, the child
            // count.
            auto tree = wellFormedPrivateData (random() % 2 == 0);
            // 16 + 2 + 7 + 2 = 27 bytes come before the marker.
            constexpr std::size_t markerAt = 27;
            const std::size_t structural[] = {15, 16, 17, 24, 25, 26, markerAt, 28};
            const auto at = structural[below (std::size (structural))];
            // Remembered before the overwrite, because a random byte may equal the old one and
            // leave the tree unchanged.
            const auto was = tree[at];
            tree[at] = static_cast<unsigned char> (random());
            // The other boolean in place of the boolean is still what the client writes.
            const auto marker = tree[markerAt];
            const bool stillWellFormed = tree[at] == was || (at == markerAt && (marker == 2 || marker == 3));
            if (!stillWellFormed)
                add ("random structural byte", withTrailer (data, tree));
            break;
        }
        }
    }
    return out;
}
} // namespace trivelle::test
