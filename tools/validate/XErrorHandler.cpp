// SPDX-License-Identifier: GPL-3.0-or-later
#include "XErrorHandler.h"

#include <X11/Xlib.h>

namespace trivelle::validate
{
namespace
{
int ignore (Display*, XErrorEvent*)
{
    // Xlib ignores the value; simply returning lets the process continue.
    return 0;
}
} // namespace

void ignoreXErrors()
{
    // Process-wide, for every display; the previous handler is not kept.
    XSetErrorHandler (ignore);
}
} // namespace trivelle::validate
