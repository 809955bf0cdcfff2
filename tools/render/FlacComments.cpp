// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlacComments.h"

#include <FLAC/format.h>

// Filters a list of comments down to those the FLAC encoder accepts and that still hold after
// rendering, keeping their order. Each dropped comment adds one warning, with rejected text made
// printable by shown().
std::vector<std::string> FlacComments::keepable (const std::vector<std::string>& comments,
                                                 juce::StringArray& warnings)
{
    std::vector<std::string> kept;
    for (const auto& comment : comments)
    {
        const auto equals = comment.find ('=');
        const auto name = comment.substr (0, equals == std::string::npos ? 0 : equals);
        const char* why = nullptr;
        // The order matters: the name check reads a C string and stops at a NUL, so the search for
        // NUL bytes covers the whole comment afterwards.
        if (equals == std::string::npos)
            why = "it has no '='";
        else if (!FLAC__format_vorbiscomment_entry_name_is_legal (name.c_str()))
            why = "its name has characters a Vorbis comment cannot have";
        else if (comment.find ('\0') != std::string::npos)
            why = "it holds a NUL byte";
        else if (!FLAC__format_vorbiscomment_entry_is_legal (
                     reinterpret_cast<const FLAC__byte*> (comment.data()),
                     static_cast<uint32_t> (comment.size())))
            why = "it is not valid UTF-8";
        if (why != nullptr)
        {
            warnings.add ("dropped the comment \"" + shown (comment) + "\": " + why +
                          ", so the FLAC encoder cannot take it");
            continue;
        }
        const auto text = juce::String (name);
        // Matches the prefix in either case, so replaygain_track_gain=-6 dB is dropped too.
        if (text.startsWithIgnoreCase ("REPLAYGAIN_") || text.startsWithIgnoreCase ("R128_"))
        {
            warnings.add ("dropped the comment " + text + ": the render changes the loudness it describes");
            continue;
        }
        kept.push_back (comment);
    }
    return kept;
}

// Works byte by byte, so a newline shows as \x0a and a two-byte UTF-8 letter as two escapes.
// Quotes and backslashes are escaped as well, which keeps the quoted warning unambiguous. At most
// 64 bytes are shown.
juce::String FlacComments::shown (const std::string& comment)
{
    constexpr size_t most = 64;
    juce::String text;
    for (size_t i = 0; i < juce::jmin (comment.size(), most); ++i)
    {
        const auto byte = static_cast<unsigned char> (comment[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\')
            text += juce::String::charToString (static_cast<juce::juce_wchar> (byte));
        else
            text += "\\x" + juce::String::toHexString (static_cast<int> (byte)).paddedLeft ('0', 2);
    }
    return comment.size() > most ? text + "..." : text;
}
