// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

/** The low-pass kernel of the two-band split, designed for one sample rate.

    A windowed sinc of odd length round(2 / fc) | 1 (fc the cut-off over the rate), normalised to unity
    gain at DC. Its peak sits at peakTap = (length + 1) / 2, one tap after the middle, and the window is a
    Blackman curve whose rising half spans the taps before the peak and whose falling half spans those
    after it, so the kernel is not symmetric. The high band is the input delayed by peakTap minus the low
    band, and peakTap is the split's latency.

    Computed in float, in a fixed order: the same rate always gives the same taps.
*/
struct CrossoverKernel
{
    std::vector<float> lowPass;
    int peakTap = 0;

    /** The kernel for a split at `frequency` Hz at `sampleRate`. Allocates. */
    static CrossoverKernel design (double sampleRate, float frequency);

    /** The complementary high-pass: a unit impulse at peakTap minus the low-pass. Allocates. */
    std::vector<float> highPass() const;
};
