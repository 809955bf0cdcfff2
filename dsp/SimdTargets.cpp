// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/SimdTargets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/SimdTargets.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace trivelle::simd
{
namespace HWY_NAMESPACE
{
const char* compiledTargetName()
{
    return hwy::TargetName (HWY_TARGET);
}
} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace trivelle::simd
{
HWY_EXPORT (compiledTargetName);

const char* activeTargetName()
{
    return HWY_DYNAMIC_DISPATCH (compiledTargetName)();
}

std::vector<std::int64_t> supportedTargets()
{
    // This file is compiled for the same instruction sets as the engines.
    std::vector<std::int64_t> targets;
    for (std::int64_t remaining = hwy::SupportedTargets() & HWY_TARGETS; remaining != 0;
         remaining &= remaining - 1)
        targets.push_back (remaining & ~(remaining - 1));
    return targets;
}

const char* targetName (std::int64_t target)
{
    return hwy::TargetName (target);
}

void forceTarget (std::int64_t target)
{
    hwy::SetSupportedTargetsForTest (target);
}
} // namespace trivelle::simd
#endif // HWY_ONCE
