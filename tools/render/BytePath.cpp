// SPDX-License-Identifier: GPL-3.0-or-later
#include "BytePath.h"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

// Takes paths apart and puts them together as plain bytes, and makes text of them only in
// display(). Nothing here looks at the files named; absolute() merely asks for the working folder
// when the path is relative. stem() and hasExtension() build on extension(), which builds on
// fileName(), so they agree on where a name ends and its extension begins. display() steps through
// the bytes with validSequence(), which decides what may be shown unchanged.
std::string BytePath::absolute (const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/')
    {
        std::vector<char> cwd (PATH_MAX);
        // A working folder can be deeper than PATH_MAX; ERANGE means the buffer was too small, so
        // it is doubled and the call repeated.
        while (::getcwd (cwd.data(), cwd.size()) == nullptr && errno == ERANGE)
            cwd.resize (cwd.size() * 2);
        full = std::string (cwd.data()) + "/" + path;
    }

    std::string result;
    size_t position = 0;
    while (position < full.size())
    {
        auto end = full.find ('/', position);
        if (end == std::string::npos)
            end = full.size();
        const auto segment = full.substr (position, end - position);
        // In the folder /w, "./a//b" becomes "/w/a/b". A ".." is copied like any other name.
        if (!segment.empty() && segment != ".")
            result += "/" + segment;
        position = end + 1;
    }
    // A trailing slash says "a folder"; keep it.
    if (result.empty())
        return "/";
    // The root has already been returned above, so this cannot produce "//".
    if (full.back() == '/')
        result += "/";
    return result;
}

std::string BytePath::parent (const std::string& path)
{
    auto trimmed = path;
    // "/a/b/" is treated as "/a/b", giving "/a". One character is always left, so "/" stays "/".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind ('/');
    if (slash == std::string::npos)
        return ".";
    // For "/c.wav" the part before the slash is empty, so the root is named outright.
    return slash == 0 ? std::string ("/") : trimmed.substr (0, slash);
}

std::string BytePath::fileName (const std::string& path)
{
    auto trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind ('/');
    // "/a/b/" gives "b", and "/" gives an empty name.
    return slash == std::string::npos ? trimmed : trimmed.substr (slash + 1);
}

std::string BytePath::join (const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    // A folder such as "/" already ends in a slash and must not get a second one.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string BytePath::extension (const std::string& path)
{
    // Searching the name alone keeps a dot in a folder from counting: "/a.b/c" has no extension.
    const auto name = fileName (path);
    const auto dot = name.rfind ('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr (dot);
}

std::string BytePath::stem (const std::string& path)
{
    const auto name = fileName (path);
    return name.substr (0, name.size() - extension (name).size());
}

bool BytePath::hasExtension (const std::string& path, std::initializer_list<const char*> lowerCase)
{
    auto ext = extension (path);
    // Only ASCII letters are changed, so the result does not depend on the locale and other bytes
    // stay as they are.
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    for (const auto* candidate : lowerCase)
        if (ext == candidate)
            return true;
    return false;
}

namespace
{
/** Length of the valid UTF-8 sequence at p (at most n bytes), or 0. Overlong forms, surrogates and code
    points beyond U+10FFFF are not valid. */
size_t validSequence (const unsigned char* p, size_t n, std::uint32_t& codePoint)
{
    const unsigned char b = p[0];
    size_t length = 0;
    std::uint32_t minimum = 0;
    if (b < 0x80)
    {
        codePoint = b;
        return 1;
    }
    // The lead byte's high bits give the length. The minimum is the smallest code point that needs
    // that many bytes, used below to refuse overlong forms.
    if ((b & 0xe0) == 0xc0)
        length = 2, codePoint = b & 0x1fu, minimum = 0x80;
    else if ((b & 0xf0) == 0xe0)
        length = 3, codePoint = b & 0x0fu, minimum = 0x800;
    else if ((b & 0xf8) == 0xf0)
        length = 4, codePoint = b & 0x07u, minimum = 0x10000;
    else
        return 0;
    if (length > n)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: c3 a9 gives 3 << 6 | 0x29, which is 0xe9.
        codePoint = codePoint << 6 | (p[i] & 0x3fu);
    }
    // The bytes c0 af decode to 0x2f, below the two-byte minimum of 0x80, and are refused.
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}
} // namespace

juce::String BytePath::display (const std::string& path)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = reinterpret_cast<const unsigned char*> (path.data());
    for (size_t i = 0; i < path.size();)
    {
        std::uint32_t codePoint = 0;
        const auto length = validSequence (bytes + i, path.size() - i, codePoint);
        const bool control = codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint < 0xa0);
        if (length == 0 || control)
        {
            // After an invalid byte just that byte is escaped and decoding restarts at the next,
            // so valid characters behind it still show. A control character is escaped whole: a
            // newline becomes \x0a.
            const size_t count = length == 0 ? 1 : length;
            for (size_t k = 0; k < count; ++k)
            {
                text += "\\x";
                text += hex[bytes[i + k] >> 4];
                text += hex[bytes[i + k] & 15];
            }
            i += count;
            continue;
        }
        text.append (path, i, length);
        i += length;
    }
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

std::string BytePath::of (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}
