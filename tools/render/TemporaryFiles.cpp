// SPDX-License-Identifier: GPL-3.0-or-later
#include "TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& registry()
{
    static std::vector<std::string> paths;
    return paths;
}

void forgetLocked (const std::string& path)
{
    auto& paths = registry();
    paths.erase (std::remove (paths.begin(), paths.end(), path), paths.end());
}

[[noreturn]] void removeAllAndDie (int signalNumber)
{
    // Held until the end: no other thread may create or rename a file any more.
    registryLock().lock();
    for (const auto& path : registry())
        ::unlink (path.c_str());

    std::signal (signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signalNumber);
    pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
    std::raise (signalNumber);
    std::_Exit (128 + signalNumber); // only if the default action did not end the process
}
} // namespace

void TemporaryFiles::installSignalHandling()
{
    std::signal (SIGXFSZ, SIG_IGN);

    sigset_t handled;
    sigemptyset (&handled);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction current
        {
        };
        if (::sigaction (signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset (&handled, signalNumber);
    }
    pthread_sigmask (SIG_BLOCK, &handled, nullptr);

    std::thread (
        [handled]
        {
            int signalNumber = 0;
            while (sigwait (&handled, &signalNumber) != 0)
            {
            }
            removeAllAndDie (signalNumber);
        })
        .detach();
}

int TemporaryFiles::create (const juce::String& pattern, juce::String& createdPath)
{
    std::string path = pattern.toStdString();
    const std::lock_guard<std::mutex> lock (registryLock());
    const int fd = ::mkostemp (path.data(), O_CLOEXEC);
    if (fd >= 0)
    {
        registry().push_back (path);
        createdPath = juce::String::fromUTF8 (path.c_str());
    }
    return fd;
}

int TemporaryFiles::renameOver (const juce::String& path, const juce::String& target)
{
    const std::lock_guard<std::mutex> lock (registryLock());
    const std::string from = path.toStdString();
    if (std::rename (from.c_str(), target.toRawUTF8()) != 0)
        return errno;
    forgetLocked (from);
    return 0;
}

void TemporaryFiles::remove (const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (registryLock());
    const std::string name = path.toStdString();
    ::unlink (name.c_str());
    forgetLocked (name);
}

int TemporaryFiles::count()
{
    const std::lock_guard<std::mutex> lock (registryLock());
    return static_cast<int> (registry().size());
}
