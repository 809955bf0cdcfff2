// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** File names as the system's bytes.

    A Linux file name is any byte string without '/' or NUL; it need not be UTF-8. The renderer keeps
    every path exactly as the command line gave it (a std::string of bytes) for its system calls, and
    turns it into text only for messages, through display(). juce::File would re-encode a name that is
    not UTF-8 and so open, or create, a different file. */
class BytePath
{
public:
    /** The path made absolute against the working folder; "." segments and repeated slashes go. ".." is
        kept, since it means the parent of the folder a symbolic link points to. */
    static std::string absolute (const std::string& path);

    /** "/a/b/c.wav" -> "/a/b"; "/c.wav" -> "/". */
    static std::string parent (const std::string& path);
    /** "/a/b/c.wav" -> "c.wav". */
    static std::string fileName (const std::string& path);
    static std::string join (const std::string& folder, const std::string& name);

    /** ".wav" for "c.wav", "" for "c" or ".hidden". */
    static std::string extension (const std::string& path);
    /** The file name without its extension. */
    static std::string stem (const std::string& path);
    /** True when the extension is one of the given ones (lower case, with the dot), in any case. */
    static bool hasExtension (const std::string& path, std::initializer_list<const char*> lowerCase);

    /** The path as text for a message: valid UTF-8 shows as it is, any other byte and every control
        character as \xNN, so a name can neither garble the terminal nor split a one-line message. */
    static juce::String display (const std::string& path);

    /** The bytes of a juce::File's path (its UTF-8). */
    static std::string of (const juce::File& file);
};
