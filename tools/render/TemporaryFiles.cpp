// SPDX-License-Identifier: GPL-3.0-or-later
#include "TemporaryFiles.h"

#include "BytePath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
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
    // Held until the end: no other thread may name or rename a file any more.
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

std::string randomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom (bytes, sizeof (bytes), 0) != (ssize_t)sizeof (bytes))
    {
        // No entropy to be had: the clock and a counter still make clashes unlikely, and O_EXCL catches them.
        static std::atomic<unsigned> counter{0};
        const auto seed = static_cast<unsigned> (::getpid()) * 2654435761u ^ static_cast<unsigned> (clock()) ^
                          counter++ * 40503u;
        for (size_t i = 0; i < sizeof (bytes); ++i)
            bytes[i] = static_cast<unsigned char> (seed >> (i * 5));
    }
    std::string name = TemporaryFiles::namePrefix;
    for (const auto b : bytes)
        name += letters[b % (sizeof (letters) - 1)];
    return name;
}

bool canLinkUnnamedFiles()
{
    // linkat needs /proc/self/fd to reach a file that has no name.
    static const bool available = ::access ("/proc/self/fd", X_OK) == 0;
    return available;
}

std::string procPath (int fd)
{
    return "/proc/self/fd/" + std::to_string (fd);
}
} // namespace

void TemporaryFiles::installSignalHandling()
{
    std::signal (SIGXFSZ, SIG_IGN);

    sigset_t handled;
    sigemptyset (&handled);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE})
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

int TemporaryFiles::create (const std::string& folder, std::string& namedPath)
{
    namedPath.clear();
    if (canLinkUnnamedFiles())
    {
        const int fd = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        // Only a file system (or kernel) without unnamed files falls back to a name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
    }

    const std::lock_guard<std::mutex> lock (registryLock());
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto path = BytePath::join (folder, randomName());
        const int fd = ::open (path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            registry().push_back (path);
            namedPath = path;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int TemporaryFiles::commit (int fd, std::string& namedPath, const std::string& target)
{
    const std::lock_guard<std::mutex> lock (registryLock());
    if (namedPath.empty())
    {
        // Straight to the target when nothing is there: then nothing named ever exists before it is done.
        if (::linkat (AT_FDCWD, procPath (fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
        // A file is there: a short-lived name beside it, then one rename replaces it.
        for (int attempt = 0;; ++attempt)
        {
            const auto path = BytePath::join (BytePath::parent (target), randomName());
            if (::linkat (AT_FDCWD, procPath (fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            {
                registry().push_back (path);
                namedPath = path;
                break;
            }
            if (errno != EEXIST || attempt >= 100)
                return errno;
        }
    }
    if (std::rename (namedPath.c_str(), target.c_str()) != 0)
        return errno;
    forgetLocked (namedPath);
    namedPath.clear();
    return 0;
}

void TemporaryFiles::remove (std::string& namedPath)
{
    if (namedPath.empty())
        return;
    const std::lock_guard<std::mutex> lock (registryLock());
    ::unlink (namedPath.c_str());
    forgetLocked (namedPath);
    namedPath.clear();
}

int TemporaryFiles::count()
{
    const std::lock_guard<std::mutex> lock (registryLock());
    return static_cast<int> (registry().size());
}
