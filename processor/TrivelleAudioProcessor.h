// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/TrivelleEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** What a host talks to: the parameters, the saved state, the buses, the editor and its zoom, and the
    figures published for the editor (loudness read-outs, bypass, a short min/max history of the two
    bands). The audio itself is TrivelleEngine's; processBlock hands the buffer to it.

    Threads: processBlock runs on the host's audio thread; prepareToPlay on the host's preparing thread
    while no block runs; parameterChanged on whichever thread changed a parameter. The values shared with
    the editor (lufsIn, lufsOut, bypassed, the waveform history) are relaxed atomics read and written
    whole; the history's two flags keep a block's update and the editor's copy apart without either side
    waiting (see updateWaveHistory). No lock is taken anywhere, and processBlock allocates nothing.

    The host contract as the engine keeps it: blocks longer than prepared are processed in pieces of the
    prepared size, extra channels are left untouched, missing channels count as silence (the others keep
    the latency), an unprepared processor passes the audio through, and non-finite input counts as
    silence.
*/
class TrivelleAudioProcessor : public juce::AudioProcessor,
                               public juce::AudioProcessorValueTreeState::Listener,
                               private TrivelleEngine::BandObserver
{
public:
    static constexpr int historyLength = 1000;
    static constexpr int historyRows = 4;

    TrivelleAudioProcessor();
    ~TrivelleAudioProcessor() override = default;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    const juce::String getName() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    /** The engine's tail at the prepared rate (0 before the first prepare), in seconds that give back its
        whole samples when a host multiplies by the rate and rounds. Any thread. */
    double getTailLengthSeconds() const override;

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
    /** True for state text (the XML between the framing's length and its terminator) that
        setStateInformation lets the framework's XML parser read: printable ASCII (with tab and line ends),
        no numeric character reference, no processing instruction but a leading XML declaration, no
        document type. Each rule keeps out input the framework mishandles: malformed or overlong UTF-8
        and references to code points that do not exist make its strings read or write past their end, a
        processing instruction followed by text inside an element makes its parser loop for ever, and the
        entities of a document type are expanded without bound. */
    static bool isPlainStateText (const char* text, int length);

    //==============================================================================
    // The editor's zoom in percent of its 500 x 125 size: a setting of the user's, saved with the state
    // but not a parameter (hosts neither automate nor show it).
    static constexpr std::array<int, 3> editorZoomChoices{100, 150, 200};
    static bool isEditorZoomChoice (int percent) noexcept;
    int getEditorZoomPercent() const noexcept { return editorZoomPercent.load (std::memory_order_relaxed); }
    /** Anything but one of editorZoomChoices is ignored. Any thread. */
    void setEditorZoomPercent (int percent) noexcept;

    //==============================================================================
    /** Prepares the engine when the rate, channel count or block size changed; otherwise keeps every
        state (hosts prepare again often, and the gain matching should not restart each time). */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    /** Clears every signal state, as a freshly prepared processor holds it, so that nothing of the audio
        before a host's stop is heard after it. The read-outs and the band history keep their values.
        Allocates nothing and takes no lock: hosts call it between blocks, sometimes on the audio
        thread. */
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    /** A host's bypass: the input delayed by the reported latency, exactly as the "bypass" parameter
        gives it, so a bypassed track stays in time with the others. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    /** The "bypass" parameter is the host's bypass switch too: hosts show one Bypass, not two. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    // Read by the editor, the tools and the tests.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }
    const TrivelleEngine& getEngine() const noexcept { return engine; }
    int getWaveSamplesPerEntry() const noexcept { return waveSamplesPerEntry; }
    int getWaveSampleCount() const noexcept { return waveSampleCount; }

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
    void process (juce::AudioBuffer<float>& buffer, TrivelleEngine::Bypass bypass);
    void bandsProcessed (const float* low, const float* high, int numSamples) noexcept override;
    void updateWaveHistory (const float* lo, const float* hi, int numSamples);

    std::atomic<int> editorZoomPercent{100};
    // Written by prepareToPlay, read by hosts on any thread.
    std::atomic<double> tailSeconds{0.0};
    TrivelleEngine engine;
    int waveSampleCount = 0;
    int waveSamplesPerEntry = 1;

public:
    /** Declared last so that it is built after, and destroyed before, everything it notifies. */
    juce::AudioProcessorValueTreeState apvts;

private:
    // Looked up once: hosts ask for it on every block, and the tree finds it by name.
    juce::AudioProcessorParameter* const bypassParameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrivelleAudioProcessor)
};
