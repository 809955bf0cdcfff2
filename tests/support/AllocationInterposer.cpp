// SPDX-License-Identifier: GPL-3.0-or-later
#include "AllocationInterposer.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

// GCC names its sanitizers with macros, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRIVELLE_ALLOCATION_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Stands in front of the C heap functions, pthread_mutex_lock and operator new/delete, bumping a
// thread-local counter when the calling thread is armed and then forwarding the call. The
// operators go through std::malloc, posix_memalign and std::free, so they meet the C replacements
// when those are compiled in. Under a sanitizer this macro removes the C replacements and the
// operators do the counting themselves.
#define TRIVELLE_ALLOCATION_SANITIZED 1
#endif
#endif
#ifndef TRIVELLE_ALLOCATION_SANITIZED
#define TRIVELLE_ALLOCATION_SANITIZED 0
#endif

namespace
{
// Plain constants as initialisers, so no initialisation code has to run when malloc first touches
// these on a new thread.
thread_local bool armed = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;
thread_local std::size_t lockCount = 0;

inline void noteAllocation() noexcept
{
    if (armed)
        ++allocationCount;
}

inline void noteDeallocation() noexcept
{
    if (armed)
        ++deallocationCount;
}

// RTLD_NEXT searches the objects after this one, so the lookup finds the real function and not the
// replacement, which would call itself forever.
template <typename Fn> Fn next (const char* name) noexcept
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

namespace trivelle::test
{
// Arming again restarts from zero, so an inner scope discards what an outer one had counted.
void AllocationInterposer::arm() noexcept
{
    allocationCount = 0;
    deallocationCount = 0;
    lockCount = 0;
    armed = true;
}

// The counters keep their values, so peek() still reports the last run until the next arm().
AllocationInterposer::Counts AllocationInterposer::disarm() noexcept
{
    armed = false;
    return {allocationCount, deallocationCount, lockCount};
}

AllocationInterposer::Counts AllocationInterposer::peek() noexcept
{
    return {allocationCount, deallocationCount, lockCount};
}

bool AllocationInterposer::coversCAllocations() noexcept
{
    return TRIVELLE_ALLOCATION_SANITIZED == 0;
}
} // namespace trivelle::test

#if !TRIVELLE_ALLOCATION_SANITIZED
extern "C"
{
    // Counts the attempt before forwarding, so a lock that returns an error is counted too.
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        using Fn = int (*) (pthread_mutex_t*);
        static Fn real = next<Fn> ("pthread_mutex_lock");
        if (armed)
            ++lockCount;
        return real (mutex);
    }

    void* malloc (std::size_t size)
    {
        using Fn = void* (*)(std::size_t);
        static Fn real = next<Fn> ("malloc");
        noteAllocation();
        return real (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        using Fn = void* (*)(std::size_t, std::size_t);
        // dlsym may itself calloc before the real function is known; hand it zeroed static memory.
        static thread_local bool resolving = false;
        // Starts as a null constant instead of calling next() in its initialiser: a calloc from
        // inside dlsym would otherwise re-enter the static's own initialisation.
        static Fn real = nullptr;
        if (real == nullptr)
        {
            if (resolving)
            {
                static char early[4096];
                return early;
            }
            resolving = true;
            real = next<Fn> ("calloc");
            resolving = false;
        }
        noteAllocation();
        return real (n, size);
    }

    // Adds one allocation and no deallocation, whether or not the block moves.
    void* realloc (void* p, std::size_t size)
    {
        using Fn = void* (*)(void*, std::size_t);
        static Fn real = next<Fn> ("realloc");
        noteAllocation();
        return real (p, size);
    }

    void free (void* p)
    {
        using Fn = void (*) (void*);
        static Fn real = next<Fn> ("free");
        if (p != nullptr)
            noteDeallocation();
        real (p);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        using Fn = int (*) (void**, std::size_t, std::size_t);
        static Fn real = next<Fn> ("posix_memalign");
        noteAllocation();
        return real (out, alignment, size);
    }
}
#endif

// A size of 0 becomes 1, because malloc(0) may return null and would look like a failure. Where
// malloc is replaced it counts as well, so one new adds two.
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

// posix_memalign memory is released with free, which lets the aligned deletes share the plain one.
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

// Null counts nothing. Otherwise one is added here and another in free where that is replaced.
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
