// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vst3StateChunk.h"

#include <cstdint>
#include <cstring>

namespace
{
/** Reads the framework's stream encodings from a bounded range; every read fails rather than passing the
    end (and a failed reader stays failed). */
class BoundedReader
{
public:
    BoundedReader (const unsigned char* bytes, std::size_t size) noexcept
        : data (bytes)
        , remaining (size)
    {
    }

    bool ok() const noexcept { return !failed; }
    bool atEnd() const noexcept { return !failed && remaining == 0; }

    /** A zero-terminated string; its length without the terminator, or nothing. */
    std::optional<std::size_t> string() noexcept
    {
        const auto* end =
            failed ? nullptr : static_cast<const unsigned char*> (std::memchr (data, 0, remaining));
        if (end == nullptr)
            return fail<std::size_t>();
        const auto length = static_cast<std::size_t> (end - data);
        skip (length + 1);
        return length;
    }

    /** The framework's compressed int: a byte holding the sign and the number of value bytes (0-4), then
        the value's bytes, little-endian. */
    std::optional<std::int64_t> compressedInt() noexcept
    {
        const auto head = byte();
        if (!head.has_value())
            return std::nullopt;
        const auto count = static_cast<std::size_t> (*head & 0x7f);
        // A sign without bytes is not something the framework writes.
        if (count > 4 || count > remaining || *head == 0x80)
            return fail<std::int64_t>();
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value |= static_cast<std::uint32_t> (data[i]) << (8 * i);
        skip (count);
        // The framework reads the four bytes as a signed int before applying the sign bit.
        const auto magnitude = static_cast<std::int64_t> (static_cast<std::int32_t> (value));
        return (*head & 0x80) != 0 ? -magnitude : magnitude;
    }

    std::optional<unsigned char> byte() noexcept
    {
        if (failed || remaining < 1)
            return fail<unsigned char>();
        const auto value = *data;
        skip (1);
        return value;
    }

    bool skip (std::size_t count) noexcept
    {
        if (failed || count > remaining)
        {
            failed = true;
            return false;
        }
        data += count;
        remaining -= count;
        return true;
    }

private:
    template <typename T> std::optional<T> fail() noexcept
    {
        failed = true;
        return std::nullopt;
    }

    const unsigned char* data;
    std::size_t remaining;
    bool failed = false;
};

// The framework's value markers (juce_Variant.cpp) and the sizes it writes for the flat kinds, marker
// included.
enum Marker : unsigned char
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    binaryMarker = 8
};

bool isFlatValue (BoundedReader& in) noexcept
{
    const auto size = in.compressedInt();
    const auto marker = in.byte();
    if (!size.has_value() || !marker.has_value() || *size < 1)
        return false;
    switch (*marker)
    {
    case trueMarker:
    case falseMarker:
        return *size == 1;
    case intMarker:
        return *size == 5 && in.skip (4);
    case doubleMarker:
    case int64Marker:
        return *size == 9 && in.skip (8);
    case stringMarker:
    case binaryMarker:
        return in.skip (static_cast<std::size_t> (*size - 1));
    default:
        // Arrays nest, and nothing else appears in what the client writes.
        return false;
    }
}
} // namespace

bool Vst3StateChunk::isFlatPrivateTree (const unsigned char* tree, std::size_t size) noexcept
{
    BoundedReader in (tree, size);
    const auto typeStart = tree;
    const auto typeLength = in.string();
    if (!typeLength.has_value() || *typeLength != identifierSize ||
        std::memcmp (typeStart, identifier, identifierSize) != 0)
        return false;

    const auto numProperties = in.compressedInt();
    if (!numProperties.has_value() || *numProperties < 0)
        return false;
    // Each property takes at least four bytes (a one-letter name, its terminator, a size and a marker),
    // so a count beyond that is refused before the loop rather than spun through.
    if (static_cast<std::uint64_t> (*numProperties) > size / 4)
        return false;
    for (std::int64_t i = 0; i < *numProperties; ++i)
    {
        const auto nameLength = in.string();
        if (!nameLength.has_value() || *nameLength == 0 || !isFlatValue (in))
            return false;
    }

    const auto numChildren = in.compressedInt();
    return numChildren.has_value() && *numChildren == 0 && in.atEnd();
}

std::optional<Vst3StateChunk::Layout> Vst3StateChunk::parse (const void* data, std::size_t size) noexcept
{
    if (data == nullptr)
        return size == 0 ? std::optional<Layout> (Layout{}) : std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (size < identifierSize || std::memcmp (bytes + size - identifierSize, identifier, identifierSize) != 0)
        return Layout{size, size, 0};

    if (size < minimumTrailerSize)
        return std::nullopt;

    std::uint64_t privateSize = 0;
    const auto* field = bytes + size - identifierSize - sizeFieldSize;
    for (std::size_t i = 0; i < sizeFieldSize; ++i)
        privateSize |= static_cast<std::uint64_t> (field[i]) << (8 * i);
    if (privateSize > size - minimumTrailerSize)
        return std::nullopt;

    Layout layout;
    layout.privateDataSize = static_cast<std::size_t> (privateSize);
    layout.privateDataOffset = size - identifierSize - sizeFieldSize - layout.privateDataSize;
    layout.pluginDataSize = layout.privateDataOffset - separatorSize;

    for (std::size_t i = layout.pluginDataSize; i < layout.privateDataOffset; ++i)
        if (bytes[i] != 0)
            return std::nullopt;

    if (layout.privateDataSize > 0 &&
        !isFlatPrivateTree (bytes + layout.privateDataOffset, layout.privateDataSize))
        return std::nullopt;
    return layout;
}
