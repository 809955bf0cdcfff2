// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/AutoGain.h"
#include "dsp/BandSaturator.h"
#include "dsp/ConvolutionCrossover.h"
#include "dsp/FirCrossover.h"
#include "dsp/SampleDelay.h"
#include "dsp/SignalPath.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/** The plug-in: mid/side, a 428 Hz complementary FIR split, two warming bands at 2x oversampling,
    loudness matching of the output and a latency-compensated dry/wet mix.

    Threads: processBlock runs on the host's audio thread; prepareToPlay on the host's preparing thread
    while no block runs; parameterChanged on whichever thread changed a parameter. The values shared with
    the editor (lufsIn, lufsOut, bypassed, the waveform history) are relaxed atomics read and written
    whole; the history's two flags keep a block's update and the editor's copy apart without either side
    waiting (see updateWaveHistory). No lock is taken anywhere.

    Real-time: processBlock allocates nothing, the first block included (its second pass over the
    settings finds them unchanged and rebuilds nothing), while the host stays within the prepared
    channel count and block size (shorter blocks included). Longer blocks are processed in
    pieces of the prepared size; extra channels are left untouched. Non-finite input samples are treated
    as silence so that one bad sample cannot poison the filter states.

    The reported latency is the crossover's delay plus the oversampler's, rounded to whole samples. The
    fast path delays the dry signal by exactly the reported latency; the reference path delays it by the
    unrounded latency through a Thiran all-pass, as before. The two agree because the oversampler's
    latency is a whole number of samples at every rate.

    Signal path: the plug-in runs the fast path; a processor built with SignalPath::reference runs the
    same chain on the framework's blocks, as the oracle for tests and benchmarks (it starts two
    convolution threads, so it is not for use in a host).
*/
class TrivelleAudioProcessor : public juce::AudioProcessor,
                               public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int historyLength = 1000;
    static constexpr int historyRows = 4;
    static constexpr float crossoverFrequency = 428.0f;
    static constexpr int maximumDryDelay = 1024;

    explicit TrivelleAudioProcessor (SignalPath path = SignalPath::fast);
    ~TrivelleAudioProcessor() override = default;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    const juce::String getName() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** Writes the parameter tree's state as XML, with the editor's zoom as an attribute of its root. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Restores a state written by getStateInformation (or by a version without the zoom, which then
        opens at 100 %); anything else leaves every parameter and the zoom as they were. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // The editor's zoom in percent of its 500 x 125 size: a setting of the user's, saved with the state
    // but not a parameter (hosts neither automate nor show it).
    static constexpr std::array<int, 3> editorZoomChoices{100, 150, 200};
    static bool isEditorZoomChoice (int percent) noexcept;
    int getEditorZoomPercent() const noexcept { return editorZoomPercent.load (std::memory_order_relaxed); }
    /** Anything but one of editorZoomChoices is ignored. Any thread. */
    void setEditorZoomPercent (int percent) noexcept;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    // Read by the editor, the tools and the tests.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }
    int getCrossoverLatency() const noexcept { return crossoverLatency; }
    double getPreparedSampleRate() const noexcept { return preparedSampleRate; }
    int getPreparedNumChannels() const noexcept { return preparedNumChannels; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }
    int getWaveSamplesPerEntry() const noexcept { return waveSamplesPerEntry; }
    int getWaveSampleCount() const noexcept { return waveSampleCount; }
    float getMix() const noexcept { return mix.load (std::memory_order_relaxed); }
    const BandSaturator& getLowBand() const noexcept { return lowBand; }
    const BandSaturator& getHighBand() const noexcept { return highBand; }
    const AutoGain& getOutputAutoGain() const noexcept { return outputAutoGain; }
    const juce::AudioBuffer<float>& getLowCrossoverKernel() const noexcept { return lowCrossoverKernel; }
    const juce::AudioBuffer<float>& getHighCrossoverKernel() const noexcept { return highCrossoverKernel; }
    SignalPath getSignalPath() const noexcept { return signalPath; }

    /** Test hook: runs the chain with both bands bypassed (identity), to null-test the crossover. */
    void setBandsBypassedForTesting (bool shouldBypass) noexcept { bandsBypassedForTesting = shouldBypass; }
    /** Test hook: feeds the waveform history with chosen band signals, exactly as a block does (same entry
        arithmetic, same hand-off with the editor). Audio thread, like processBlock. */
    void updateWaveHistoryForTesting (const float* low, const float* high, int numSamples)
    {
        updateWaveHistory (low, high, numSamples);
    }

    //==============================================================================
    // Published for the editor: relaxed atomics, each read and written whole.
    std::atomic<int> bypassed{0};
    std::atomic<float> lufsIn{-20.0f};
    std::atomic<float> lufsOut{-20.0f};
    /** Raised by the audio thread while a block updates the history, and by the editor while it copies
        it; each side raises its own, then backs off if the other's is up. */
    std::atomic<int> waveWriting{0};
    std::atomic<int> waveReading{0};
    /** Rows: 0 low-band maximum, 1 high-band maximum, 2 low-band minimum, 3 high-band minimum. */
    std::array<std::array<std::atomic<float>, historyLength>, historyRows> waveHistory{};
    /** The entry being filled, 0 .. 999. */
    std::atomic<int> waveWriteIndex{0};

private:
    void updateDspSettings();
    void designCrossover();
    void updateLatency();
    void processChunk (juce::AudioBuffer<float>& buffer);
    void measureInput (const juce::AudioBuffer<float>& input, int numSamples);
    void splitBands (int numSamples);
    void matchOutputLoudness (int numSamples);
    void delayDry (juce::AudioBuffer<float>& buffer, int numSamples);
    void mixWetIntoDry (juce::AudioBuffer<float>& buffer, int numSamples);
    void updateWaveHistory (const float* lo, const float* hi, int numSamples);

    SignalPath signalPath;
    double preparedSampleRate = 44100.0;
    int preparedNumChannels = 2;
    std::atomic<float> mix{0.0f};
    std::atomic<int> editorZoomPercent{100};
    int crossoverLatency = 0;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> lowBandBuffer;
    juce::AudioBuffer<float> lowCrossoverKernel, highCrossoverKernel;
    BandSaturator lowBand, highBand;
    SampleDelay dryDelay;
    AutoGain outputAutoGain;
    FirCrossover crossover;
    // The reference path's blocks, made only for a reference processor.
    std::unique_ptr<ConvolutionCrossover> referenceCrossover;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> referenceDryDelay;
    // What the engines hold, so that an identical design is not loaded again (a reload restarts the
    // engines' crossfade and history).
    double loadedCrossoverSampleRate = 0.0;
    int loadedCrossoverNumChannels = 0;
    int waveSampleCount = 0;
    int waveSamplesPerEntry = 1;
    int prepared = 0;
    int dspSettingsApplied = 0;
    int needsReprepare = 1;
    int preparedBlockSize = 4096;
    bool bandsBypassedForTesting = false;

public:
    /** Declared last so that it is built after, and destroyed before, everything it notifies. */
    juce::AudioProcessorValueTreeState apvts;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrivelleAudioProcessor)
};
