// SPDX-License-Identifier: GPL-3.0-or-later
#include "CheckRunner.h"

#include "ValidationContext.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <thread>
#include <unistd.h>

namespace trivelle::validate
{
namespace
{
// Written before each check, read by the signal handler (async-signal-safe: a fixed buffer).
char currentCheck[256] = "load";

// Bypasses stdio, whose buffer or lock may be in use by the thread that crashed. The odd (void)!
// discards the result of write even where the compiler insists that it be used.
void writeOut (const char* text, int length)
{
    if (length > 0)
        (void)!::write (STDOUT_FILENO, text, static_cast<size_t> (length));
}

void onCrash (int signal, siginfo_t* info, void*)
{
    // The check name has at most 255 characters, so the whole message fits in this buffer.
    char line[512];
    writeOut (line, std::snprintf (
                        line, sizeof (line), "\nFAIL %s: the plug-in crashed (signal %d, %s, address %p)\n",
                        currentCheck, signal, strsignal (signal), info != nullptr ? info->si_addr : nullptr));

    // The crashing thread's stack. backtrace_symbols_fd writes straight to the descriptor without
    // allocating; frames in a module without exported names show as module(+offset), which
    // "addr2line -Cfe <module> <offset>" (or gdb) turns into a function and line.
    void* frames[64];
    const int depth = ::backtrace (frames, 64);
    writeOut (line, std::snprintf (line, sizeof (line), "backtrace (%d frames, innermost first):\n", depth));
    ::backtrace_symbols_fd (frames, depth, STDOUT_FILENO);
    ::_exit (3);
}
} // namespace

CheckRunner::CheckRunner (double timeoutSeconds)
    : timeout (timeoutSeconds)
{
}

void CheckRunner::installCrashHandler()
{
    static char alternateStack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    sigaltstack (&stack, nullptr);

    // The first backtrace() loads the unwinder, which allocates: do it now rather than in the handler.
    void* warmUp[2];
    (void)::backtrace (warmUp, 2);

    struct sigaction action
    {
    };
    // SA_RESETHAND restores the default action on entry, so a second fault of the same kind inside
    // the handler ends the process instead of looping. SA_SIGINFO supplies the fault address that
    // onCrash prints.
    action.sa_sigaction = onCrash;
    action.sa_flags = static_cast<int> (SA_ONSTACK | SA_RESETHAND | SA_SIGINFO);
    sigemptyset (&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction (signal, &action, nullptr);
}

void CheckRunner::print (const juce::String& name, const CheckResult& result)
{
    const char* status = result.status == CheckResult::Status::pass                  ? "PASS"
                         : result.status == CheckResult::Status::skip                ? "SKIP"
                         : result.status == CheckResult::Status::knownFrameworkFault ? "KNOWN"
                                                                                     : "FAIL";
    std::printf ("%s %s: %s\n", status, name.toRawUTF8(), result.figure.toRawUTF8());
    // Flushed line by line because both _exit in the crash handler and _Exit on a timeout drop
    // whatever stdio still holds.
    std::fflush (stdout);
}

// Must be called on the message thread: it dispatches events while the worker runs fn, and checks
// that wait for a message thread callback depend on that.
CheckResult CheckRunner::run (const juce::String& name, const std::function<CheckResult()>& fn)
{
    // The last byte of the static array is never written and stays zero, so a long name is cut but
    // terminated. strncpy also pads with zeros, which removes the rest of a longer earlier name.
    std::strncpy (currentCheck, name.toRawUTF8(), sizeof (currentCheck) - 1);

    std::atomic<bool> done{false};
    CheckResult result;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    std::thread worker (
        [&]
        {
            // An exception leaving a thread function calls std::terminate, and the abort would be
            // reported as a plug-in crash. Caught here, it fails only this check.
            try
            {
                result = fn();
            }
            catch (const std::exception& e)
            {
                result = CheckResult::fail (juce::String ("exception: ") + e.what());
            }
            catch (...)
            {
                result = CheckResult::fail ("unknown exception");
            }
            // Must stay last: the store publishes result, which the calling thread may read only
            // once it has seen done.
            done = true;
        });

    auto* mm = juce::MessageManager::getInstance();
    while (!done)
    {
        mm->runDispatchLoopUntil (2);
        ValidationContext::runCallsBetweenEventRounds();
        // Asks for done again, so a check that finishes just as the limit passes keeps its own
        // result.
        if (juce::Time::getMillisecondCounterHiRes() - started > timeout * 1000.0 && !done)
        {
            print (name, CheckResult::fail ("timed out after " + juce::String (timeout, 0) +
                                            " s; the remaining checks are not run"));
            std::_Exit (4);
        }
    }
    worker.join();

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // The time is added before printing, so the returned figure carries it too, as in " [1.25 s]".
    result.figure << " [" << juce::String (seconds, 2) << " s]";
    print (name, result);
    if (result.status == CheckResult::Status::fail)
        ++failed;
    if (result.status == CheckResult::Status::knownFrameworkFault)
        ++known;
    return result;
}
} // namespace trivelle::validate
