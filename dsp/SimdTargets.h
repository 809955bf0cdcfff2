// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

/** The instruction sets the vector engines were compiled for, and the one they run with.

    The engines dispatch at run time to the best instruction set the machine supports; tests use
    forEachTarget() to run the same checks on every one this machine can execute, so a path that the
    build machine would not choose by itself is still checked.
*/
namespace trivelle::simd
{
/** Name of the instruction set the engines use on this machine, e.g. "AVX2". */
const char* activeTargetName();

/** The compiled instruction sets this machine can run, best first. */
std::vector<std::int64_t> supportedTargets();

/** Name of one instruction set returned by supportedTargets(). */
const char* targetName (std::int64_t target);

/** Makes the engines use only the given instruction set from now on; 0 returns to the best one. */
void forceTarget (std::int64_t target);
} // namespace trivelle::simd
