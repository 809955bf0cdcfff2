// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/RmsMeter.h"

#include <cmath>

namespace
{
// Keeps a dB reading per channel next to a ring of squared sums: process() feeds the ring and
// converts a channel's mean only when its bin completes, and getLevel() returns the stored value.
// The conversion floors its input so that the logarithm never sees zero: 0 gives -210, limited to
// -200, while 0.25 gives about -6.
float meanSquareToDb (float meanSquare)
{
    return juce::jmax (-200.0f, 10.0f * std::log10 (juce::jmax (meanSquare, 1.0e-21f)));
}
} // namespace

void RmsMeter::prepare (const ProcessSpec& spec)
{
    numChannels = juce::jmax (0, spec.numChannels);
    sampleRate = spec.sampleRate;
    ring.prepare (numChannels, numBinsInRing, sampleRate);
    levelsDb.assign ((size_t)numChannels, meanSquareToDb (0.0f));
    prepared = true;
}

void RmsMeter::reset() noexcept
{
    ring.reset();
    std::fill (levelsDb.begin(), levelsDb.end(), meanSquareToDb (0.0f));
}

void RmsMeter::process (const juce::AudioBuffer<float>& block)
{
    if (!prepared || numChannels <= 0)
        return;

    const auto channels = juce::jmin (numChannels, block.getNumChannels());
    const auto numSamples = block.getNumSamples();

    for (int c = 0; c < channels; ++c)
        if (ring.accumulate (c, block.getReadPointer (c), numSamples))
            levelsDb[(size_t)c] = meanSquareToDb (ring.meanSquare (c));
}

float RmsMeter::getLevel (int channel) const
{
    // An unknown channel reads as silence instead of indexing past levelsDb.
    if (!prepared || channel < 0 || channel >= numChannels)
        return -200.0f;

    return levelsDb[(size_t)channel];
}
