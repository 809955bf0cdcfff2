// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>

namespace trivelle::test
{
/** One built plug-in format for the hosting tests: its name, as the framework's format manager knows it,
    and its bundle. */
struct HostedFormat
{
    const char* format;
    const char* bundle;
};

inline std::ostream& operator<< (std::ostream& os, const HostedFormat& f)
{
    return os << f.format;
}
} // namespace trivelle::test
