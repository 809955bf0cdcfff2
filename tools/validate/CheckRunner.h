// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CheckResult.h"

#include <vector>

namespace trivelle::validate
{
/** Runs checks one by one on a worker thread while the calling (message) thread keeps dispatching, prints
    one line per check, and gives up with FAIL when a check overruns its timeout or the plug-in crashes. */
class CheckRunner
{
public:
    explicit CheckRunner (double timeoutSeconds);

    /** Runs fn as the check called name and prints its line; returns its result. On a timeout the process
        exits (a stuck plug-in thread cannot be recovered). */
    CheckResult run (const juce::String& name, const std::function<CheckResult()>& fn);

    int failures() const noexcept { return failed; }
    /** Checks reported as a known framework fault (not failures). */
    int knownFaults() const noexcept { return known; }

    /** Prints "FAIL <check>: the plug-in crashed (signal N ...)" and the crashing thread's backtrace, and
        exits, on SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, naming the check that was running. */
    static void installCrashHandler();

private:
    static void print (const juce::String& name, const CheckResult& result);

    double timeout;
    int failed = 0;
    int known = 0;
};
} // namespace trivelle::validate
