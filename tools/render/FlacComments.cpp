// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlacComments.h"

#include <FLAC/format.h>

#include <cstring>
#include <string>

juce::StringArray FlacComments::keepable (const juce::StringArray& comments, juce::StringArray& warnings)
{
    juce::StringArray kept;
    for (const auto& comment : comments)
    {
        const char* bytes = comment.toRawUTF8();
        const auto length = std::strlen (bytes);
        const auto* entry = reinterpret_cast<const FLAC__byte*> (bytes);
        const auto* equals = static_cast<const char*> (std::memchr (bytes, '=', length));
        if (!FLAC__format_vorbiscomment_entry_is_legal (entry, static_cast<uint32_t> (length)))
        {
            const auto name = equals == nullptr ? std::string() : std::string (bytes, equals);
            const char* why = equals == nullptr ? "it has no '='"
                              : !FLAC__format_vorbiscomment_entry_name_is_legal (name.c_str())
                                  ? "its name has characters a Vorbis comment cannot have"
                                  : "it is not valid UTF-8";
            warnings.add ("dropped the comment \"" + shown (comment) + "\": " + why +
                          ", so the FLAC encoder cannot take it");
            continue;
        }
        const auto name = juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (equals));
        if (name.startsWithIgnoreCase ("REPLAYGAIN_") || name.startsWithIgnoreCase ("R128_"))
        {
            warnings.add ("dropped the comment " + name + ": the render changes the loudness it describes");
            continue;
        }
        kept.add (comment);
    }
    return kept;
}

juce::String FlacComments::shown (const juce::String& comment)
{
    constexpr size_t most = 64;
    const char* bytes = comment.toRawUTF8();
    const auto length = std::strlen (bytes);
    juce::String text;
    for (size_t i = 0; i < juce::jmin (length, most); ++i)
    {
        const auto byte = static_cast<unsigned char> (bytes[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\')
            text += juce::String::charToString (static_cast<juce::juce_wchar> (byte));
        else
            text += "\\x" + juce::String::toHexString (static_cast<int> (byte)).paddedLeft ('0', 2);
    }
    return length > most ? text + "..." : text;
}
