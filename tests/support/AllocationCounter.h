// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace trivelle::test
{
/** Counts heap allocations and frees made by the calling thread while an instance is alive.

    A scope around AllocationInterposer, which the test binaries link: counting is per thread, so work on
    other threads (the convolution loader, the message thread) never shows up. Scopes do not nest.
*/
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations (new, malloc, calloc, realloc, posix_memalign) seen so far in this scope. */
    std::size_t allocations() const;
    /** Frees (delete, free) seen so far in this scope. */
    std::size_t deallocations() const;
};
} // namespace trivelle::test
