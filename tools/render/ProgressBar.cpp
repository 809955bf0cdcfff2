// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressBar.h"

#include <cstdio>
#include <unistd.h>

// Keeps running totals of audio seconds and files, and draws them as one line on stderr that is
// overwritten in place. Public calls take the mutex, which is not recursive, so the Locked methods
// expect it to be held already and must not take it again.
ProgressBar::ProgressBar (bool shouldDraw)
    : enabled (shouldDraw)
{
}

ProgressBar::~ProgressBar()
{
    clear();
}

bool ProgressBar::isTerminal (int fd)
{
    return ::isatty (fd) != 0;
}

void ProgressBar::addWork (double seconds)
{
    const std::lock_guard<std::mutex> lock (mutex);
    totalSeconds += seconds;
    ++filesStarted;
}

void ProgressBar::advance (double seconds)
{
    const std::lock_guard<std::mutex> lock (mutex);
    doneSeconds += seconds;
    drawLocked (false);
}

void ProgressBar::fileFinished()
{
    const std::lock_guard<std::mutex> lock (mutex);
    ++filesFinished;
    drawLocked (true);
}

void ProgressBar::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    clearLocked();
}

void ProgressBar::drawLocked (bool force)
{
    // The minimum also keeps the division below away from a total of zero.
    if (!enabled || totalSeconds < minimumSecondsForBar)
        return;

    // About ten redraws a second are plenty and keep the terminal cheap.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // A finished file forces its draw, so its count shows at once.
    if (!force && now - lastDrawMs < 100.0)
        return;
    lastDrawMs = now;

    constexpr int width = 40;
    const double fraction = juce::jlimit (0.0, 1.0, doneSeconds / totalSeconds);
    // Rounds down: 0.99 fills 39 of the 40 places.
    const int filled = static_cast<int> (fraction * width);
    std::string bar (static_cast<size_t> (filled), '#');
    bar.append (static_cast<size_t> (width - filled), '.');

    std::fprintf (stderr, "\r[%s] %3d%%  %d/%d files", bar.c_str(), static_cast<int> (fraction * 100.0),
                  filesFinished, filesStarted);
    std::fflush (stderr);
    drawn = true;
}

void ProgressBar::clearLocked()
{
    if (!drawn)
        return;
    // Returns to the first column and erases to the end of the line.
    std::fprintf (stderr, "\r\033[K");
    std::fflush (stderr);
    drawn = false;
}
