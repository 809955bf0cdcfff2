// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

/** std::atomic with a copy: the copy takes the current value. Lets a class that shares a few settings
    between threads stay copyable (a copy of a running engine continues from the same state), while every
    access keeps the memory order its code asks for. Copying is not itself atomic with respect to other
    members: copy only while no other thread writes. */
template <typename T> struct CopyableAtomic : std::atomic<T>
{
    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;

    CopyableAtomic (const CopyableAtomic& other) noexcept
        : std::atomic<T> (other.load (std::memory_order_relaxed))
    {
    }

    CopyableAtomic& operator= (const CopyableAtomic& other) noexcept
    {
        this->store (other.load (std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
};
