// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// libFuzzer's interface: what a target defines, and the byte mutator it offers a custom mutator.
extern "C"
{
    int LLVMFuzzerInitialize (int* argc, char*** argv);
    int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);
    size_t LLVMFuzzerCustomMutator (std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed);
    size_t LLVMFuzzerMutate (std::uint8_t* data, size_t size, size_t maxSize);
}

/** What every fuzz target shares: the framework started once, as the programs and hosts start it, and
    the one way a target reports a broken property (a message and an abort, which libFuzzer records as a
    crash together with the input). */
namespace trivelle::fuzz
{
/** Starts the framework (message manager, fonts) for the rest of the process. Call from
    LLVMFuzzerInitialize. (In FuzzFramework.cpp, so that a target without the framework can do without.) */
void initialiseFramework();

/** Aborts with "fuzz target: <what>" when condition is false. */
void require (bool condition, const char* what);
} // namespace trivelle::fuzz
