// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

/** A whole-sample delay for several channels, as a ring buffer copied in runs.

    The output is exactly the input of `delay` samples earlier (silence before the first input), so a
    signal delayed here nulls against the same signal delayed by the same number of samples anywhere
    else.

    prepare() allocates; setDelay() (within the prepared maximum), reset() and process() do not.
*/
class SampleDelay
{
public:
    /** Sizes the ring for delays up to maximumDelay samples; clears it. */
    void prepare (int numChannels, int maximumDelay);

    /** Sets the delay, limited to 0 .. the prepared maximum; the ring's contents are kept. */
    void setDelay (int delayInSamples) noexcept;

    /** Clears the ring to silence. */
    void reset() noexcept;

    /** Delays numSamples samples of each of numChannels channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getDelay() const noexcept { return delay; }
    int getMaximumDelay() const noexcept { return maximumDelay; }

private:
    std::vector<std::vector<float>> rings;
    int maximumDelay = 0;
    int delay = 0;
    int writePosition = 0;
};
