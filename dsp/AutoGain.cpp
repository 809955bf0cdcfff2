// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/AutoGain.h"

#include <algorithm>
#include <cmath>

// Runs a slow level-matching loop in dB whose main state is a pair of gains per channel. The
// measuring calls store levels, an update turns their difference into a new current gain and moves
// the old one to previousGainDb, and applyGain() ramps between the two. One update per block is
// needed: without it the same ramp would be repeated from its start, and with two the first step
// would be jumped over. The measuring and update calls return at once until prepare() has run,
// while applyGain() then applies just its fixed gain.
void AutoGain::prepare (int newNumChannels, int newMaximumBlockSize, double newSampleRate,
                        float timeConstantSeconds, float newMaxGainDb)
{
    const auto newRate = (float)newSampleRate;

    // Compared before the members are overwritten below, otherwise a change could not be seen. The
    // time constant and gain limit are not part of the test, so a repeated call can change them
    // without losing the gains.
    if (newNumChannels != numChannels || newRate != sampleRate || newMaximumBlockSize != maximumBlockSize)
        needsReprepare = true;

    numChannels = newNumChannels;
    sampleRate = newRate;
    maximumBlockSize = newMaximumBlockSize;

    // One-pole coefficient per sample, 1 - e^(-1 / (T fs)). With 5 s at 44100 Hz that is about
    // 4.5e-6; the updates multiply it by the block length.
    smoothing = 1.0f - std::exp (-1.0f / (timeConstantSeconds * sampleRate));
    maxGainDb = newMaxGainDb;
    minGainDb = -6.0f;
    maxSlewDbPerSecond = 0.2f;

    if (!prepared || needsReprepare)
    {
        const auto size = (size_t)juce::jmax (0, numChannels);
        inputLevelDb.assign (size, -200.0f);
        outputLevelDb.assign (size, -200.0f);
        currentGainDb.assign (size, 0.0f);
        previousGainDb.assign (size, 0.0f);
        lastConverted.assign (size, {});

        inputLoudnessMeter.prepare (numChannels, maximumBlockSize, newSampleRate);
        outputLoudnessMeter.prepare (numChannels, maximumBlockSize, newSampleRate);
        inputLevelMeter.prepare (numChannels, newSampleRate);
        outputLevelMeter.prepare (numChannels, newSampleRate);
    }

    needsReprepare = false;
    prepared = true;
}

// Fills in place, so the vectors keep their sizes. The hold flag, the smoothing and the gain
// limits stay as they were set.
void AutoGain::reset() noexcept
{
    std::fill (inputLevelDb.begin(), inputLevelDb.end(), -200.0f);
    std::fill (outputLevelDb.begin(), outputLevelDb.end(), -200.0f);
    std::fill (currentGainDb.begin(), currentGainDb.end(), 0.0f);
    std::fill (previousGainDb.begin(), previousGainDb.end(), 0.0f);
    // The pair of 0 dB and 1 has to be a true conversion: applyGain() takes the stored linear
    // value whenever the dB value matches.
    std::fill (lastConverted.begin(), lastConverted.end(), ConvertedGain{});
    inputLoudness = -200.0f;
    outputLoudness = -200.0f;
    inputLoudnessMeter.reset();
    outputLoudnessMeter.reset();
    inputLevelMeter.reset();
    outputLevelMeter.reset();
}

namespace
{
/** One channel's gains, as the framework's buffer operations apply them: a fixed gain of 0 clears, of
    1 leaves the samples alone; a ramp adds its increment after each sample. */
struct Ramp
{
    float* data;
    float gain, increment;
    bool ramps;
};

inline float applyFixed (float x, float gain) noexcept
{
    // Zero is written outright rather than multiplied, so an infinite or NaN sample also becomes
    // 0.
    return gain == 1.0f ? x : (gain == 0.0f ? 0.0f : x * gain);
}

/** preGain, then each channel's ramp, one sample of every channel at a time: the ramps' running sums
    are serial, and side by side they overlap. */
template <int count> void applyRamps (Ramp* ramps, float preGain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < count; ++c)
        {
            auto& r = ramps[c];
            const float x = applyFixed (r.data[i], preGain);
            if (r.ramps)
            {
                // The gain is used before it is stepped, so the block stops one increment short of
                // the end and the next block can start there. From 1 to 0.5 over 4 samples the
                // gains are 1, 0.875, 0.75 and 0.625.
                r.data[i] = x * r.gain;
                r.gain += r.increment;
            }
            else
            {
                r.data[i] = applyFixed (x, r.gain);
            }
        }
}
} // namespace

void AutoGain::applyGain (juce::AudioBuffer<float>& buffer, float preGain)
{
    const auto channels = juce::jmin (numChannels, buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    if (buffer.hasBeenCleared() || numSamples <= 0)
        return;

    if (!prepared || numChannels < 1)
    {
        buffer.applyGain (preGain);
        return;
    }

    // Channels beyond the gains' get the fixed gain alone.
    for (int c = channels; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, 0, numSamples, preGain);

    constexpr int group = 2;
    for (int first = 0; first < channels; first += group)
    {
        Ramp ramps[group];
        const auto count = juce::jmin (group, channels - first);
        for (int k = 0; k < count; ++k)
        {
            const auto c = first + k;
            // The ramp starts where the last one ended: its gain is usually the one converted last time.
            auto& last = lastConverted[(size_t)c];
            const auto toLinear = [&last] (float dB)
            {
                // Start is converted before end, so the cache is left holding the end gain, which
                // is the next block's start once an update has run. A steady gain needs no pow at
                // all. A NaN matches nothing and is converted each time.
                if (!(dB == last.dB))
                    last = {dB, std::pow (10.0f, dB / 20.0f)};
                return last.linear;
            };
            const auto start = toLinear (previousGainDb[(size_t)c]);
            const auto end = toLinear (currentGainDb[(size_t)c]);
            // Equal ends turn the ramp off, so a settled gain goes through applyFixed(), where a
            // gain of exactly 1 leaves the samples untouched.
            ramps[k] = {buffer.getWritePointer (c), start, (end - start) / (float)numSamples,
                        !(start == end)};
        }

        if (count == 2)
            applyRamps<2> (ramps, preGain, numSamples);
        else
            applyRamps<1> (ramps, preGain, numSamples);
    }
}

void AutoGain::measureInputLevels (const juce::AudioBuffer<float>& block)
{
    if (!prepared)
        return;

    inputLevelMeter.process (block);

    for (int c = 0; c < juce::jmin (numChannels, block.getNumChannels()); ++c)
        inputLevelDb[(size_t)c] = inputLevelMeter.getLevel (c);
}

void AutoGain::measureOutputLevels (const juce::AudioBuffer<float>& block)
{
    if (!prepared)
        return;

    outputLevelMeter.process (block);

    for (int c = 0; c < juce::jmin (numChannels, block.getNumChannels()); ++c)
        outputLevelDb[(size_t)c] = outputLevelMeter.getLevel (c);
}

void AutoGain::measureInputLoudness (const juce::AudioBuffer<float>& block)
{
    if (!prepared)
        return;

    inputLoudnessMeter.process (block);
    inputLoudness = inputLoudnessMeter.getLoudness();
}

void AutoGain::measureOutputLoudness (const juce::AudioBuffer<float>& block)
{
    if (!prepared)
        return;

    outputLoudnessMeter.process (block);
    outputLoudness = outputLoudnessMeter.getLoudness();
}

void AutoGain::measureLoudness (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    if (!prepared)
        return;

    LoudnessMeter::processPair (inputLoudnessMeter, input, outputLoudnessMeter, output);
    inputLoudness = inputLoudnessMeter.getLoudness();
    outputLoudness = outputLoudnessMeter.getLoudness();
}

float AutoGain::nextGainDb (float inputDb, float outputDb, float previousGain, float blockCoefficient,
                            float maxStep, bool softLimit) const
{
    // Positive when the output is too quiet. Equal levels give no step, so the gain rests where it
    // is. A 3 dB error with a coefficient of 0.0023 asks for about 0.007 dB.
    auto step = (inputDb - outputDb) * blockCoefficient;

    // While the input is silent the gain may only move back towards 0 dB.
    if (inputDb < -120.0f && previousGain * step > 0.0f)
        step = 0.0f;

    if (softLimit)
        step = maxStep * juce::dsp::FastMathApproximations::tanh (step / maxStep);

    auto gain = previousGain + step;

    // Written so that NaN fails the first test and lands on the minimum.
    if (!(gain >= minGainDb))
        gain = minGainDb;
    else if (gain > maxGainDb)
        gain = maxGainDb;

    return gain;
}

void AutoGain::updatePerChannel (int numSamples)
{
    // An empty block carries no information; dividing by it would only produce NaN.
    if (!prepared || numSamples <= 0)
        return;

    const auto blocksPerSecond = sampleRate / (float)numSamples;
    // Linear approximation of the compounded 1 - (1 - smoothing)^numSamples, close while the block
    // is much shorter than the time constant: 512 samples with 4.5e-6 give about 0.0023.
    const auto blockCoefficient = (float)numSamples * smoothing;
    const auto maxStep = maxSlewDbPerSecond / blocksPerSecond;

    for (size_t c = 0; c < (size_t)juce::jmax (0, numChannels); ++c)
    {
        if (held)
        {
            // Closing the gap between the two gains makes the next ramp flat at the current gain.
            previousGainDb[c] = currentGainDb[c];
            continue;
        }

        previousGainDb[c] = currentGainDb[c];
        currentGainDb[c] = nextGainDb (inputLevelDb[c], outputLevelDb[c], previousGainDb[c], blockCoefficient,
                                       maxStep, true);
    }
}

void AutoGain::updateLinked (int numSamples)
{
    if (!prepared || numSamples <= 0 || numChannels < 1)
        return;

    const auto blocksPerSecond = sampleRate / (float)numSamples;
    const auto blockCoefficient = (float)numSamples * smoothing;
    const auto maxStep = maxSlewDbPerSecond / blocksPerSecond;

    // Large loudness errors are closed at the full one-pole rate; only the last 2 dB are slew limited.
    const auto softLimit = std::abs (inputLoudness - outputLoudness) < 2.0f;

    // Done even when held: the ramp that was under way ends, and the next block gets the current
    // gain throughout.
    previousGainDb[0] = currentGainDb[0];
    if (!held)
        currentGainDb[0] = nextGainDb (inputLoudness, outputLoudness, previousGainDb[0], blockCoefficient,
                                       maxStep, softLimit);

    // Both ends of the ramp are copied from channel 0, so the channels ramp alike and gains left
    // by updatePerChannel() are overwritten.
    for (size_t c = 1; c < (size_t)numChannels; ++c)
    {
        currentGainDb[c] = currentGainDb[0];
        previousGainDb[c] = previousGainDb[0];
    }
}
