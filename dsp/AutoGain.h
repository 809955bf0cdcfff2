// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/LoudnessMeter.h"
#include "dsp/RmsMeter.h"

#include <vector>

/** Slow gain matching: keeps a processed signal at the level of the same signal before processing.

    The owner measures before and after its processing with the meters held here; once per block the
    gain in dB moves towards the level difference with a one-pole time constant, soft-limited to about
    0.2 dB per second, and the next block ramps linearly from the previous to the new gain.

    Two update modes: per channel from RmsMeter levels (a band), and linked from LoudnessMeter loudness
    (the output), where the slew limit only applies while the error is below 2 dB. An update for a block
    of zero samples changes nothing. A gain that becomes NaN is clamped to the minimum.

    Held (setHeld), the meters go on measuring but the gain stays where it is: the ramp in progress ends
    with the block after the next update, and from then on every block gets the same fixed gain.

    prepare() allocates; everything else, reset() included, allocates nothing.
*/
class AutoGain
{
public:
    /** Sizes the meters and gains. Repeating it with unchanged channel count, rate and block size keeps
        the gains and meter rings. */
    void prepare (int numChannels, int maximumBlockSize, double sampleRate, float timeConstantSeconds,
                  float maxGainDb);

    /** Back to 0 dB with nothing measured, as a first prepare() leaves it; allocates nothing. */
    void reset() noexcept;

    /** Ramps each channel from the previous to the current gain, after a fixed gain preGain: the same
        samples as buffer.applyGain (preGain) followed by the framework's applyGainRamp() on each channel
        from the previous to the current gain, in one pass, with the channels' ramps side by side. */
    void applyGain (juce::AudioBuffer<float>& buffer, float preGain = 1.0f);

    void measureInputLevels (const juce::AudioBuffer<float>& block);
    void measureOutputLevels (const juce::AudioBuffer<float>& block);
    void measureInputLoudness (const juce::AudioBuffer<float>& block);
    void measureOutputLoudness (const juce::AudioBuffer<float>& block);
    /** measureInputLoudness (input) and measureOutputLoudness (output) in one pass over both. */
    void measureLoudness (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output);

    /** Moves each channel's gain from its own level error; numSamples is the length of the block just
        processed. */
    void updatePerChannel (int numSamples);
    /** Moves one gain for all channels from the loudness error. */
    void updateLinked (int numSamples);

    /** Holds the gain at its current value (true) or lets it follow the levels again (false). */
    void setHeld (bool shouldHold) noexcept { held = shouldHold; }
    bool isHeld() const noexcept { return held; }

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }
    float getInputLoudness() const noexcept { return inputLoudness; }
    float getOutputLoudness() const noexcept { return outputLoudness; }
    float getInputLevelDb (int channel) const { return inputLevelDb[(size_t)channel]; }
    float getOutputLevelDb (int channel) const { return outputLevelDb[(size_t)channel]; }
    float getCurrentGainDb (int channel) const { return currentGainDb[(size_t)channel]; }
    float getPreviousGainDb (int channel) const { return previousGainDb[(size_t)channel]; }
    /** Sets the gain the next ramp ends at; the ramp still starts from the previous gain. */
    void setCurrentGainDb (int channel, float gainDb) { currentGainDb[(size_t)channel] = gainDb; }
    float getMinGainDb() const noexcept { return minGainDb; }
    float getMaxGainDb() const noexcept { return maxGainDb; }

    /** Test hooks: set the stored levels directly, as the measuring calls would. */
    void setLevelsDb (int channel, float inputDb, float outputDb)
    {
        inputLevelDb[(size_t)channel] = inputDb;
        outputLevelDb[(size_t)channel] = outputDb;
    }
    void setLoudness (float inputLufs, float outputLufs)
    {
        inputLoudness = inputLufs;
        outputLoudness = outputLufs;
    }

private:
    float nextGainDb (float inputDb, float outputDb, float previousGain, float blockCoefficient,
                      float maxStep, bool softLimit) const;

    int numChannels = 2;
    int maximumBlockSize = 4096;
    float sampleRate = 44100.0f;
    bool prepared = false;
    bool needsReprepare = true;
    bool held = false;
    float smoothing = 0.0f;
    float maxSlewDbPerSecond = 0.2f;
    float maxGainDb = 0.0f;
    float minGainDb = -6.0f;
    std::vector<float> currentGainDb{0.0f};
    std::vector<float> previousGainDb{0.0f};
    // Per channel, the last gain applyGain() converted from dB, so that each block converts one.
    struct ConvertedGain
    {
        float dB = 0.0f, linear = 1.0f;
    };
    std::vector<ConvertedGain> lastConverted{ConvertedGain{}};
    std::vector<float> inputLevelDb{0.0f};
    std::vector<float> outputLevelDb{0.0f};
    float inputLoudness = -200.0f;
    float outputLoudness = -200.0f;
    LoudnessMeter inputLoudnessMeter, outputLoudnessMeter;
    RmsMeter inputLevelMeter, outputLevelMeter;
};
