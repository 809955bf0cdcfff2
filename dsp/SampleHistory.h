// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

/** A linear window over one channel's recent input, for filters that read a fixed number of past
    samples alongside the current block.

    push() appends a block after the retained history and returns a pointer p such that p[0] is the
    oldest retained sample: p[0 .. historyLength) is the past, p[historyLength .. historyLength + n) the
    block just pushed, and at least `padding` readable samples follow, so vector code may read whole
    vectors past the end. The window is only moved back to the start of storage when it runs out of
    room, which happens rarely whatever the block size. The pointer stays valid until the next push.

    prepare() allocates; reset() and push() do not.
*/
class SampleHistory
{
public:
    static constexpr int padding = 64;

    /** Sizes the storage for blocks of at most maximumBlockSize samples and clears it. */
    void prepare (int historyLength, int maximumBlockSize);

    /** Clears the history to silence. */
    void reset() noexcept;

    /** Appends n samples (n at most the prepared maximum); see the class comment. */
    const float* push (const float* samples, int n) noexcept;

    int getHistoryLength() const noexcept { return historyLength; }

private:
    std::vector<float> storage;
    int historyLength = 0;
    int start = 0;
};
