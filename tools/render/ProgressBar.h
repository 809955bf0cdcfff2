// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** One progress line on stderr for a whole batch, safe to feed from several rendering threads.

    Drawn only when enabled (stderr is a terminal and output is not quiet) and once the work announced
    so far is longer than a few seconds of audio: short renders finish before a bar would help. */
class ProgressBar
{
public:
    static constexpr double minimumSecondsForBar = 5.0;

    explicit ProgressBar (bool enabled);
    ~ProgressBar();

    /** Announces one file's worth of audio. */
    void addWork (double seconds);
    void advance (double seconds);
    void fileFinished();
    /** Removes the line so that other output starts on a clean line; the next update draws it again. */
    void clear();

    /** True when the descriptor is a terminal. */
    static bool isTerminal (int fd);

    /** Calls f with the bar cleared and holding the lock, so printed lines never interleave with it. */
    template <typename Function> void printCleanly (Function&& f)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clearLocked();
        f();
    }

private:
    void drawLocked (bool force);
    void clearLocked();

    const bool enabled;
    std::mutex mutex;
    double totalSeconds = 0.0, doneSeconds = 0.0;
    int filesStarted = 0, filesFinished = 0;
    double lastDrawMs = 0.0;
    bool drawn = false;
};
