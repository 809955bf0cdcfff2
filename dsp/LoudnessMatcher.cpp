// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/LoudnessMatcher.h"

#include <cmath>

// Steers one gain by the loudness of the whole signal: process() gains the output, meters it next
// to the input and hands every channel's ramp the same new target. The output is metered after its
// gain, so the error fed to the law is what the present gain leaves over.
void LoudnessMatcher::prepare (const ProcessSpec& newSpec)
{
    law.prepare (newSpec.sampleRate);

    // Hosts prepare again often; unchanged settings keep the gain and meters running.
    if (prepared && newSpec == spec)
        return;

    spec = newSpec;
    inputLoudness = outputLoudness = -200.0f;
    ramp.prepare (spec.numChannels);
    inputMeter.prepare (spec);
    outputMeter.prepare (spec);
    prepared = true;
}

void LoudnessMatcher::reset() noexcept
{
    ramp.reset();
    inputLoudness = outputLoudness = -200.0f;
    inputMeter.reset();
    outputMeter.reset();
}

void LoudnessMatcher::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    if (!prepared)
        return;

    ramp.apply (output);
    LoudnessMeter::processPair (inputMeter, input, outputMeter, output);
    inputLoudness = inputMeter.getLoudness();
    outputLoudness = outputMeter.getLoudness();

    const auto numSamples = output.getNumSamples();
    if (numSamples <= 0 || spec.numChannels < 1)
        return;

    // Channel 0 speaks for all, since the loop below gives each channel the same target.
    const auto gain = ramp.getGainDb (0);
    // Inputs at -18 and outputs at -23 differ by 5 LU and step unlimited; at -19.5 the error of
    // 1.5 is limited.
    const auto softLimit = std::abs (inputLoudness - outputLoudness) < slewLimitedBelowLu;
    const auto next = held ? gain : law.next (inputLoudness, outputLoudness, gain, numSamples, softLimit);
    for (int c = 0; c < spec.numChannels; ++c)
        ramp.moveTo (c, next);
}
