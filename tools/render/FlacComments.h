// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** Which of an input's Vorbis comments a rendered FLAC carries, byte for byte.

    A comment the FLAC encoder cannot take (no '=', a name with characters Vorbis comments do not allow, a
    value that is not valid UTF-8, as Latin-1 tags often are) would fail the whole render, and one with a
    NUL byte would be cut there by many readers: each is dropped with a warning that names it, and the
    render goes on. Loudness comments (REPLAYGAIN_*, R128_*) describe audio the render changes: they are
    dropped with a note rather than kept as if still true. Every other comment is kept as it is. */
class FlacComments
{
public:
    /** The comments to keep; one warning line for each one dropped. */
    static std::vector<std::string> keepable (const std::vector<std::string>& comments,
                                              juce::StringArray& warnings);

    /** A comment shown in a warning: printable ASCII as it is, other bytes as \xNN, at most 64 bytes. */
    static juce::String shown (const std::string& comment);
};
