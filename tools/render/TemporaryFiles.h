// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The temporary files this process has made, so that an interrupted run leaves none behind.

    installSignalHandling() blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in every thread
    started after it) and waits for them on a thread of its own. When one arrives, that thread takes the
    lock every creation and rename here also takes, removes the files still registered and lets the
    signal end the process, so the shell reports it as usual (status 130, 143 or 129). Because creation
    and registration happen under that lock, no file can slip between being made and being listed.

    A signal that was ignored when the program started (nohup, a background job) stays ignored. SIGXFSZ is
    ignored so that a file-size limit makes write() fail with EFBIG, which is reported and cleaned up like
    a full disk, instead of killing the process. */
class TemporaryFiles
{
public:
    /** Call first thing in main, before any other thread exists. */
    static void installSignalHandling();

    /** Creates an empty file with a unique name from pattern (which must end in XXXXXX), mode 0600, and
        registers it. Returns the open descriptor, or -1 with errno set. */
    static int create (const juce::String& pattern, juce::String& createdPath);

    /** Renames a registered file over target and forgets it. Returns 0, or the errno of the failure. */
    static int renameOver (const juce::String& path, const juce::String& target);

    /** Removes a registered file and forgets it. */
    static void remove (const juce::String& path);

    /** How many files are registered (for the tests). */
    static int count();
};
