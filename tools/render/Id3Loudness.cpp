// SPDX-License-Identifier: GPL-3.0-or-later
#include "Id3Loudness.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

/** Seven bits a byte, as ID3v2 sizes are. */
size_t synchsafe (const std::uint8_t* p)
{
    return static_cast<size_t> ((p[0] & 0x7f) << 21 | (p[1] & 0x7f) << 14 | (p[2] & 0x7f) << 7 |
                                (p[3] & 0x7f));
}

void putSynchsafe (std::uint8_t* p, size_t n)
{
    // Writes the highest 7 bits first: 257 becomes 00 00 02 01. Bits above the 28th are lost.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t> ((n >> (21 - 7 * i)) & 0x7f);
}

size_t bigEndian (const std::uint8_t* p, int n)
{
    size_t value = 0;
    for (int i = 0; i < n; ++i)
        value = value << 8 | p[i];
    return value;
}

/** Undoes unsynchronisation: the 0x00 put after every 0xFF. */
Bytes resynchronised (const std::uint8_t* p, size_t n)
{
    Bytes out;
    out.reserve (n);
    for (size_t i = 0; i < n; ++i)
    {
        out.push_back (p[i]);
        // Only one zero is skipped after each 0xFF, so FF 00 00 becomes FF 00 and a zero that
        // belongs to the data survives.
        if (p[i] == 0xff && i + 1 < n && p[i + 1] == 0)
            ++i;
    }
    return out;
}

/** A user text frame's description, its ASCII characters (the loudness tags' names are ASCII) in any of
    the four encodings; others as '?'. */
juce::String descriptionOf (const Bytes& body)
{
    // Only the start of a description is compared, so a long one need not be read in full.
    constexpr size_t most = 64;
    juce::String text;
    const auto add = [&text] (std::uint32_t c)
    { text += juce::String::charToString (static_cast<juce::juce_wchar> (c >= 0x20 && c < 0x7f ? c : '?')); };
    if (body.empty())
        return text;
    if (body[0] == 0 || body[0] == 3)
    {
        // The zero ends the description; the tag's value follows it and is not looked at.
        for (size_t i = 1; i < body.size() && body[i] != 0 && i <= most; ++i)
            add (body[i]);
        return text;
    }
    // UTF-16: with a byte order mark (1), or big-endian without (2).
    size_t i = 1;
    bool little = false;
    if (body[0] == 1 && body.size() >= 3)
    {
        // Any mark other than FF FE is taken as big-endian.
        little = body[1] == 0xff && body[2] == 0xfe;
        i = 3;
    }
    for (; i + 1 < body.size() && i <= 2 * most; i += 2)
    {
        const auto unit = little ? static_cast<std::uint32_t> (body[i] | body[i + 1] << 8)
                                 : static_cast<std::uint32_t> (body[i] << 8 | body[i + 1]);
        if (unit == 0)
            break;
        add (unit);
    }
    return text;
}

bool describesLoudness (const juce::String& description)
{
    return description.startsWithIgnoreCase ("REPLAYGAIN_") || description.startsWithIgnoreCase ("R128_");
}
} // namespace

juce::StringArray Id3Loudness::drop (juce::MemoryBlock& tag)
{
    const auto* p = static_cast<const std::uint8_t*> (tag.getData());
    const auto n = tag.getSize();
    if (n < 10 || std::memcmp (p, "ID3", 3) != 0)
        return {};
    const int version = p[3];
    const auto flags = p[5];
    // The offset just past the frames and padding, counted from the start of the tag; a footer
    // lies beyond it.
    const auto tagEnd = 10 + synchsafe (p + 6);
    const bool footer = version == 4 && (flags & 0x10) != 0;
    if (version < 2 || version > 4 || tagEnd + (footer ? 10 : 0) > n || (version == 2 && (flags & 0x40) != 0))
        return {};

    // Before version 2.4 the frames' sizes count their bytes without the tag's unsynchronisation.
    const bool wholeTagUnsynchronised = (flags & 0x80) != 0;
    const bool resync = wholeTagUnsynchronised && version < 4;
    // A copy without the 10-byte tag header, so offsets into frames are 10 less than those into
    // the tag, or differ further once bytes have been resynchronised.
    const auto frames = resync ? resynchronised (p + 10, tagEnd - 10) : Bytes (p + 10, p + tagEnd);

    size_t at = 0;
    if (version >= 3 && (flags & 0x40) != 0)
    {
        if (frames.size() < 4)
            return {};
        // The extended header's size leaves out its own 4 bytes in version 2.3 and includes them
        // in 2.4: a stored 6 puts the first frame at 10 or at 6.
        at = version == 3 ? 4 + bigEndian (frames.data(), 4) : synchsafe (frames.data());
        if (at > frames.size())
            return {};
    }
    const size_t headerSize = version == 2 ? 6 : 10;
    // Starts with the extended header, which is carried over unchanged.
    Bytes kept (frames.begin(), frames.begin() + static_cast<long> (at));
    juce::StringArray dropped;
    // A zero where a frame's name should start is padding and ends the walk.
    while (at + headerSize <= frames.size() && frames[at] != 0)
    {
        const auto* frame = frames.data() + at;
        const auto size = version == 2   ? bigEndian (frame + 3, 3)
                          : version == 3 ? bigEndian (frame + 4, 4)
                                         : synchsafe (frame + 4);
        // The loop condition keeps this subtraction from wrapping. Nothing has been written to the
        // tag yet, so giving up here leaves it whole.
        if (size > frames.size() - at - headerSize)
            return {};
        const auto end = at + headerSize + size;
        const bool userText = std::memcmp (frame, version == 2 ? "TXX" : "TXXX", version == 2 ? 3 : 4) == 0;
        const auto format = version == 2 ? 0 : frame[9];
        const bool packed = version == 3 ? (format & 0xc0) != 0 : (format & 0x0c) != 0;
        // Version 2.4: a data length indicator first; unsynchronised frame by frame.
        const size_t lengthIndicator = version == 4 && (format & 0x01) != 0 ? 4 : 0;
        if (userText && !packed && size >= lengthIndicator)
        {
            const auto* body = frame + headerSize + lengthIndicator;
            const auto bodySize = size - lengthIndicator;
            const bool unsynchronised = version == 4 && (wholeTagUnsynchronised || (format & 0x02) != 0);
            const auto description = descriptionOf (unsynchronised ? resynchronised (body, bodySize)
                                                                   : Bytes (body, body + bodySize));
            if (describesLoudness (description))
            {
                dropped.add (description);
                at = end;
                continue;
            }
        }
        // Copied with its header, byte for byte, so frames that stay keep their order, flags and
        // sizes.
        kept.insert (kept.end(), frame, frames.data() + end);
        at = end;
    }
    // Without a dropped frame the tag is not rebuilt, so even its unsynchronisation stays as it
    // was.
    if (dropped.isEmpty())
        return {};

    Bytes out (p, p + 10);
    if (resync)
        out[5] = static_cast<std::uint8_t> (flags & ~0x80); // written back without it
    out.insert (out.end(), kept.begin(), kept.end());
    if (footer)
    {
        putSynchsafe (out.data() + 6, kept.size());
        out.insert (out.end(), p + tagEnd, p + tagEnd + 10);
        // The size is the footer's last 4 bytes, so it must be written before the bytes after the
        // tag are appended.
        putSynchsafe (out.data() + out.size() - 4, kept.size());
        out.insert (out.end(), p + tagEnd + 10, p + n);
    }
    else
    {
        // The tag header still holds the old size, so zeros fill the gap. With tagEnd at 1010 and
        // 100 bytes dropped, 910 grows back to 1010. The kept frames are never longer than the
        // original, so this cannot cut them.
        out.resize (tagEnd, 0);
        out.insert (out.end(), p + tagEnd, p + n);
    }
    // Must come last, because p points into the tag's old data.
    tag = juce::MemoryBlock (out.data(), out.size());
    return dropped;
}
