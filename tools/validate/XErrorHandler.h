// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace trivelle::validate
{
/** Installs an X error handler that ignores errors. Without a window manager (Xvfb) opening editors
    raises BadAtom errors that would otherwise end the process; Xlib's headers stay out of JUCE code. */
void ignoreXErrors();
} // namespace trivelle::validate
