// SPDX-License-Identifier: GPL-3.0-or-later
#include "AllocationCounter.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;

inline void noteAllocation()
{
    if (counting)
        ++allocationCount;
}

inline void noteDeallocation()
{
    if (counting)
        ++deallocationCount;
}

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*) (void*);
using PosixMemalignFn = int (*) (void**, std::size_t, std::size_t);

template <typename Fn> Fn next (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

namespace trivelle::test
{
AllocationCounter::AllocationCounter()
{
    allocationCount = 0;
    deallocationCount = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

std::size_t AllocationCounter::allocations() const
{
    return allocationCount;
}
std::size_t AllocationCounter::deallocations() const
{
    return deallocationCount;
}
} // namespace trivelle::test

// The C allocation functions are interposed through dlsym(RTLD_NEXT); sanitizer builds bring their own
// interceptors, so there the counting covers only operator new and delete.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C"
{
    void* malloc (std::size_t size)
    {
        static auto real = next<MallocFn> ("malloc");
        noteAllocation();
        return real (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        // dlsym itself may calloc before the real function is known.
        static thread_local bool resolving = false;
        static CallocFn real = nullptr;
        if (real == nullptr)
        {
            if (resolving)
            {
                static char early[4096];
                return early;
            }
            resolving = true;
            real = next<CallocFn> ("calloc");
            resolving = false;
        }
        noteAllocation();
        return real (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        static auto real = next<ReallocFn> ("realloc");
        noteAllocation();
        return real (p, size);
    }

    void free (void* p)
    {
        static auto real = next<FreeFn> ("free");
        if (p != nullptr)
            noteDeallocation();
        real (p);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        static auto real = next<PosixMemalignFn> ("posix_memalign");
        noteAllocation();
        return real (out, alignment, size);
    }
}
#endif

void* operator new (std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;
    if (::posix_memalign (&p, static_cast<std::size_t> (alignment), size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

void operator delete (void* p) noexcept
{
    if (p != nullptr)
        noteDeallocation();
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    operator delete (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    operator delete (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    operator delete (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    operator delete (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    operator delete (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    operator delete (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    operator delete (p);
}
