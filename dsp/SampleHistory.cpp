// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/SampleHistory.h"

#include <algorithm>
#include <cstring>

void SampleHistory::prepare (int newHistoryLength, int maximumBlockSize)
{
    historyLength = std::max (0, newHistoryLength);
    // Room for many blocks, so the retained history moves back only now and then, even at one-sample
    // blocks.
    const int room = std::max (4 * std::max (1, maximumBlockSize), 8192);
    storage.assign ((size_t)(historyLength + room + padding), 0.0f);
    start = 0;
}

void SampleHistory::reset() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
    start = 0;
}

const float* SampleHistory::push (const float* samples, int n) noexcept
{
    if (start + historyLength + n + padding > (int)storage.size())
    {
        std::memmove (storage.data(), storage.data() + start, (size_t)historyLength * sizeof (float));
        start = 0;
    }

    float* window = storage.data() + start;
    std::memcpy (window + historyLength, samples, (size_t)n * sizeof (float));
    start += n;
    return window;
}
