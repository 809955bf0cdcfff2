// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace trivelle::fuzz
{
// Prints the message to stderr, which is unbuffered, so it is out before abort ends the process.
void require (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "fuzz target: %s\n", what);
    std::abort();
}
} // namespace trivelle::fuzz
