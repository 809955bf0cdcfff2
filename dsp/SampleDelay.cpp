// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/SampleDelay.h"

#include <algorithm>

void SampleDelay::prepare (int numChannels, int newMaximumDelay)
{
    maximumDelay = std::max (0, newMaximumDelay);
    // One slot more than the longest delay, so a sample is read before its slot is written again.
    rings.assign ((size_t)std::max (0, numChannels), std::vector<float> ((size_t)maximumDelay + 1, 0.0f));
    delay = std::min (delay, maximumDelay);
    writePosition = 0;
}

void SampleDelay::setDelay (int delayInSamples) noexcept
{
    delay = std::clamp (delayInSamples, 0, maximumDelay);
}

void SampleDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
}

void SampleDelay::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto count = std::min (numChannels, (int)rings.size());
    if (count <= 0 || numSamples <= 0 || delay == 0)
        return;

    const int size = maximumDelay + 1;
    int position = writePosition;

    // In runs that end where the ring wraps: each sample swaps with the one written `delay` samples ago.
    for (int done = 0; done < numSamples;)
    {
        int readPosition = position - delay;
        if (readPosition < 0)
            readPosition += size;
        const auto run = std::min ({numSamples - done, size - position, size - readPosition});

        for (int c = 0; c < count; ++c)
        {
            float* ring = rings[(size_t)c].data();
            float* x = channels[c] + done;
            for (int i = 0; i < run; ++i)
            {
                const float in = x[i];
                x[i] = ring[readPosition + i];
                ring[position + i] = in;
            }
        }

        done += run;
        position += run;
        if (position == size)
            position = 0;
    }

    writePosition = position;
}
