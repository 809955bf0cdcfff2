// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandardErrorCapture.h"

#include <cstdio>
#include <unistd.h>

namespace trivelle::validate
{
StandardErrorCapture::StandardErrorCapture()
{
    // Text still buffered belongs to the old destination, so it is flushed before the switch.
    std::fflush (stderr);
    capture = std::tmpfile();
    saved = capture != nullptr ? ::dup (STDERR_FILENO) : -1;
    if (saved >= 0 && ::dup2 (::fileno (capture), STDERR_FILENO) < 0)
    {
        ::close (saved);
        // -1 marks that nothing is diverted, which makes finish() return an empty result.
        saved = -1;
    }
}

StandardErrorCapture::~StandardErrorCapture()
{
    finish();
    if (capture != nullptr)
        std::fclose (capture);
}

StandardErrorCapture::Result StandardErrorCapture::finish()
{
    Result result;
    if (saved < 0)
        return result;

    // Flushing first sends buffered text into the capture file; after the dup2 it would reach the
    // real standard error.
    std::fflush (stderr);
    ::dup2 (saved, STDERR_FILENO);
    ::close (saved);
    saved = -1;

    std::rewind (capture);
    char line[512];
    while (std::fgets (line, sizeof (line), capture) != nullptr)
    {
        if (result.lines++ == 0)
            result.first = juce::String (line).trim();
    }
    return result;
}
} // namespace trivelle::validate
