// SPDX-License-Identifier: GPL-3.0-or-later
#include "AllocationCounter.h"

#include "AllocationInterposer.h"

namespace trivelle::test
{
// Ties counting to an object's lifetime: construction zeroes and starts the calling thread's
// counters, destruction stops them, and the getters read running totals without pausing the count.
AllocationCounter::AllocationCounter()
{
    AllocationInterposer::arm();
}

AllocationCounter::~AllocationCounter()
{
    AllocationInterposer::disarm();
}

std::size_t AllocationCounter::allocations() const
{
    return AllocationInterposer::peek().allocations;
}
std::size_t AllocationCounter::deallocations() const
{
    return AllocationInterposer::peek().deallocations;
}
} // namespace trivelle::test
