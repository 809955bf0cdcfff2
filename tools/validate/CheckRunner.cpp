// SPDX-License-Identifier: GPL-3.0-or-later
#include "CheckRunner.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace trivelle::validate
{
namespace
{
// Written before each check, read by the signal handler (async-signal-safe: a fixed buffer).
char currentCheck[256] = "load";

void onCrash (int signal)
{
    char line[400];
    const auto length =
        std::snprintf (line, sizeof (line), "\nFAIL %s: the plug-in crashed (signal %d, %s)\n", currentCheck,
                       signal, strsignal (signal));
    if (length > 0)
        (void)!::write (STDOUT_FILENO, line, static_cast<size_t> (length));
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

    struct sigaction action
    {
    };
    action.sa_handler = onCrash;
    action.sa_flags = static_cast<int> (SA_ONSTACK | SA_RESETHAND);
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
    std::fflush (stdout);
}

CheckResult CheckRunner::run (const juce::String& name, const std::function<CheckResult()>& fn)
{
    std::strncpy (currentCheck, name.toRawUTF8(), sizeof (currentCheck) - 1);

    std::atomic<bool> done{false};
    CheckResult result;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    std::thread worker (
        [&]
        {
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
            done = true;
        });

    auto* mm = juce::MessageManager::getInstance();
    while (!done)
    {
        mm->runDispatchLoopUntil (2);
        if (juce::Time::getMillisecondCounterHiRes() - started > timeout * 1000.0 && !done)
        {
            print (name, CheckResult::fail ("timed out after " + juce::String (timeout, 0) +
                                            " s; the remaining checks are not run"));
            std::_Exit (4);
        }
    }
    worker.join();

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    result.figure << " [" << juce::String (seconds, 2) << " s]";
    print (name, result);
    if (result.status == CheckResult::Status::fail)
        ++failed;
    if (result.status == CheckResult::Status::knownFrameworkFault)
        ++known;
    return result;
}
} // namespace trivelle::validate
