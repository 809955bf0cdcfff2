// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace trivelle::test
{
/** Counts heap calls and mutex locks made by the calling thread while armed.

    Programs that link this replace malloc, calloc, realloc, free, posix_memalign, operator new and delete and
    pthread_mutex_lock with counting versions that forward to the real ones (dlsym RTLD_NEXT). Counting is
    per thread: the framework's background threads and the message thread never show up. Sanitizer builds
    bring their own interceptors for the C functions and the lock; there only operator new/delete count.
*/
class AllocationInterposer
{
public:
    struct Counts
    {
        std::size_t allocations = 0;
        std::size_t deallocations = 0;
        std::size_t mutexLocks = 0;

        std::size_t total() const noexcept { return allocations + deallocations + mutexLocks; }
    };

    /** Starts counting on the calling thread from zero. */
    static void arm() noexcept;
    /** Stops counting on the calling thread and returns what was seen since arm(). */
    static Counts disarm() noexcept;
    /** What the calling thread has counted since arm(), without stopping. */
    static Counts peek() noexcept;
    /** True when the C allocation functions and the lock are interposed (not under a sanitizer). */
    static bool coversCAllocations() noexcept;
};
} // namespace trivelle::test
