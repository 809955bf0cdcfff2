// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace trivelle::validate
{
/** Diverts the process's standard error into a temporary file while it lives, so that a library's
    expected complaints (a host's state parser fed thousands of corrupted states prints a line for each)
    do not bury the validator's own report; finish() counts them. Not thread-safe: standard error is the
    process's. */
class StandardErrorCapture
{
public:
    StandardErrorCapture();
    ~StandardErrorCapture();

    struct Result
    {
        int lines = 0;
        juce::String first;
    };

    /** Restores standard error and returns what was written to it meanwhile. */
    Result finish();

private:
    int saved = -1;
    std::FILE* capture = nullptr;

    JUCE_DECLARE_NON_COPYABLE (StandardErrorCapture)
};
} // namespace trivelle::validate
