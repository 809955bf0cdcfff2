// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/DigiDisplay.h"
#include "lookandfeel/BLookAndFeel.h"
#include "processor/TrivelleAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The plug-in's window, a fixed layout of 500 x 125 units: two knobs, the input/output loudness
    read-outs and a scrolling two-band min/max picture painted behind them. A press on the panel outside
    the knobs and read-outs toggles "bypass" through a hidden button; a right-click there opens a menu of
    zooms and the bypass.

    Size: the layout is always 500 x 125 units. The window shows it scaled by the host's content scale
    times the user's zoom (100, 150 or 200 %, kept by the processor with its state), and paints with the
    artwork drawn at twice the pixels whenever a unit covers more than one device pixel.

    Message thread only. The editor polls the processor's published atomics from its timer; the waveform
    history is copied into editor-owned rows on the tick, so paint never reads memory the audio thread is
    writing. Opening the editor never changes a parameter.
*/
class TrivelleAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer,
                                     public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 500;
    static constexpr int editorHeight = 125;

    explicit TrivelleAudioProcessorEditor (TrivelleAudioProcessor& owner);
    ~TrivelleAudioProcessorEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    /** Public so that tests can drive the editor tick by tick. */
    void timerCallback() override;
    /** The host's content scale (JUCE's plug-in wrappers call this); the user's zoom multiplies it. */
    void setScaleFactor (float newScale) override;

    //==============================================================================
    // The panel's right-click menu, built and applied apart from showing it so that each part can be
    // driven without a screen.
    enum PanelMenuItem
    {
        zoom100Item = 1,
        zoom150Item,
        zoom200Item,
        bypassItem
    };
    juce::PopupMenu createPanelMenu();
    /** Carries out a chosen item; 0 (the menu was dismissed) and unknown ids do nothing. */
    void applyPanelMenuChoice (int itemId);

    //==============================================================================
    // Read by the tests, the benchmark and the snapshot tool.
    int getRefreshHz() const noexcept { return refreshHz; }
    double getAvgPaintMs() const noexcept { return avgPaintMs; }
    void setAvgPaintMsForTesting (double ms) noexcept { avgPaintMs = ms; }
    int getTickCount() const noexcept { return tickCount; }
    bool isBypassShown() const noexcept { return bypassShown != 0; }
    bool hasTraceSnapshot() const noexcept { return traceRows[0] != nullptr; }
    int getTraceWriteIndex() const noexcept { return traceWriteIndex; }
    /** The editor's copy of one history row (the processor's row order); nullptr before the first copy. */
    const float* getTraceRow (int row) const noexcept { return traceRows[(size_t)row]; }
    const juce::Slider& getHighCutSlider() const noexcept { return highCutSlider; }
    const juce::Slider& getMixSlider() const noexcept { return mixSlider; }
    const juce::TextButton& getBypassButton() const noexcept { return bypassButton; }
    const DigiDisplay& getInDisplay() const noexcept { return inDisplay; }
    const DigiDisplay& getOutDisplay() const noexcept { return outDisplay; }
    float getHostScale() const noexcept { return hostScale; }
    int getZoomPercent() const noexcept { return zoomPercentShown; }
    /** The host's scale times the zoom: device pixels per unit of the layout on an unscaled screen. */
    float getTotalScale() const noexcept { return hostScale * (float)zoomPercentShown / 100.0f; }
    BLookAndFeel& getCustomLookAndFeel() noexcept { return customLookAndFeel; }

protected:
    /** Shows the panel menu at a screen position and applies the choice; tests replace it. */
    virtual void showPanelMenu (juce::PopupMenu menu, juce::Point<int> screenPosition);

private:
    /** What lies over the traces, at one pixel density: the texture at 0.2 alpha with the artwork over
        it, as stored for the active look and at 0.75 alpha for the bypassed one, stretched to the window
        (the artwork is 1000 x 250, the texture 341 x 341; twice that at density 2). */
    struct Foreground
    {
        juce::Image active, bypassed;
    };
    static Foreground renderForeground (int density);

    void applyScale();

    using HistoryRows = std::array<std::array<float, TrivelleAudioProcessor::historyLength>,
                                   TrivelleAudioProcessor::historyRows>;

    void setupKnob (juce::Slider& slider,
                    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment,
                    const juce::String& parameterID);
    void takeTraceSnapshot();
    /** Draws the high band; returns the rows its bars cover (empty when nothing was drawn). */
    juce::Range<float> paintHighBand (juce::Graphics& g, float width, float height) const;
    void paintLowBand (juce::Graphics& g, float width, float height) const;
    void showOutputLoudness (bool bypassOn);

    // The editor's own copy of the history; traceRows point into it once a copy has been taken.
    HistoryRows traceCopy{};
    std::array<const float*, TrivelleAudioProcessor::historyRows> traceRows{};
    int traceWriteIndex = 0;
    int refreshHz = 60;
    double avgPaintMs = 0.0;

    TrivelleAudioProcessor& processorRef;
    juce::AudioProcessorValueTreeState& apvtsRef;

    // Declared before the controls so that it outlives them.
    BLookAndFeel customLookAndFeel;
    juce::Slider highCutSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> highCutAttachment;
    juce::Slider mixSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> mixAttachment;
    juce::TextButton bypassButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    int bypassShown = 0;
    DigiDisplay inDisplay, outDisplay;
    int tickCount = 0;
    Foreground foreground;
    // The same at twice the pixels, made on the first paint of high density and shared by every editor of
    // the process (2 MB).
    juce::SharedResourcePointer<Foreground> denseForeground;
    juce::Typeface::Ptr monoTypeface;
    float hostScale = 1.0f;
    int zoomPercentShown = 100;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrivelleAudioProcessorEditor)
};
