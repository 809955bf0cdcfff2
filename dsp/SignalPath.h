// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** Which implementation of the signal path a processing object runs.

    `fast` is what the plug-in and the tools use: our own vectorised engines with run-time dispatch.
    `reference` is the same chain built from the framework's blocks (convolution engines, the
    framework's oversampler and filters, a scalar shaper); it is kept as the oracle that tests and
    benchmarks hold the fast path against.
*/
enum class SignalPath
{
    fast,
    reference
};
