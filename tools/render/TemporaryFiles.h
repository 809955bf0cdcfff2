// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** The files this process writes before they are complete, made so that an interrupted run leaves none
    behind.

    Where the system allows (Linux, O_TMPFILE), a file is created without a name: whatever ends the
    process, even SIGKILL or a power cut, the system frees it. It gets its name only when complete
    (commit). Elsewhere, or where the file system refuses, it gets a short hidden name (".trivelle-" and
    six random characters, short enough beside any output name) that is registered here.

    installSignalHandling() blocks SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and SIGPIPE in the calling
    thread (and so in every thread started after it) and waits for them on a thread of its own. When one
    arrives, that thread takes the lock that every creation and rename here also takes, removes the named
    files still registered and lets the signal end the process, so the shell reports it as usual (128 +
    its number). Because naming and registration happen under that lock, no file can slip between being
    named and being listed. A write to a closed pipe then fails with EPIPE and is reported like any
    failed write.

    A signal that was ignored when the program started (nohup, a background job) stays ignored. SIGXFSZ is
    ignored so that a file-size limit makes write() fail with EFBIG, which is reported and cleaned up like
    a full disk, instead of killing the process.

    Files are created with mode 0666 less the umask, applied by the system itself: the umask is never
    changed, not even for a moment, while other threads create files. */
class TemporaryFiles
{
public:
    /** Call first thing in main, before any other thread exists. */
    static void installSignalHandling();

    /** Creates an empty file in folder, open for reading and writing. Returns the descriptor, or -1 with
        errno set. namedPath receives the file's name when it has one (registered), "" when it has none. */
    static int create (const std::string& folder, std::string& namedPath);

    /** Gives the file made by create() the name target, replacing any file there in one step (the file
        stays open). Returns 0 or the errno of the failure; on failure a named file keeps its name. */
    static int commit (int fd, std::string& namedPath, const std::string& target);

    /** Removes a named file and forgets it; does nothing for "". */
    static void remove (std::string& namedPath);

    /** How many named files are registered (for the tests). */
    static int count();

    static constexpr const char* namePrefix = ".trivelle-";
};
