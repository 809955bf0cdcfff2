// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/ProcessSpec.h"
#include "dsp/SampleHistory.h"

#include <vector>

/** The two-band split as a single FIR.

    The low band is the input through the low-pass kernel; the high band is the input delayed by the
    kernel's centre tap minus the low band. That is exactly what the complementary high-pass kernel
    (a unit impulse at the centre minus the low-pass) gives, so one filter does the work of two and the
    bands add up to the delayed input by construction.

    Direct form, vectorised across output samples with run-time dispatch to the widest instruction set
    the machine has. Every output sample is the same sum in the same order whatever the block size and
    instruction set, each product and sum rounded on its own, so the result depends neither on how the
    host slices the audio nor on the machine. The kernel is used as given: it need not be symmetric.

    prepare() and setKernel() allocate; reset() and process() do not.
*/
class FirCrossover
{
public:
    /** Sizes the channel histories for spec.numChannels channels of at most spec.maximumBlockSize
        samples (the rate is the kernel's business). */
    void prepare (const ProcessSpec& spec);

    /** Installs the low-pass kernel (taps in time order) and the tap the high band is taken against;
        clears the histories. */
    void setKernel (const float* lowPassTaps, int numTaps, int centreTap);

    /** Clears the histories to silence. */
    void reset() noexcept;

    /** Splits numSamples samples of each of numChannels channels. `high` may be the same memory as
        `input`; `low` must not overlap either. A block longer than prepared is a mistake (asserted in
        debug builds); it is processed in pieces of the prepared size rather than overrunning anything. */
    void process (const float* const* input, float* const* low, float* const* high, int numChannels,
                  int numSamples) noexcept;

private:
    void prepareHistories();

    std::vector<float> reversedTaps;
    std::vector<SampleHistory> histories;
    int numTaps = 0;
    int centreTap = 0;
    int maximumBlockSize = 0;
};
