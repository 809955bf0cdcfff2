// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/TrivelleAudioProcessorEditor.h"
#include "lookandfeel/UsableTypeface.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// A history entry counts as silent when both its extremes lie within this band around zero.
constexpr float silenceThreshold = 1e-11f;

const juce::Colour traceOneActive{0xccff6600};
const juce::Colour traceTwoActive{0xe6ff1a00};
const juce::Colour traceOneBypassed{0x29ccccff};
const juce::Colour traceTwoBypassed{0x21ccccff};
const juce::Colour traceShadow{0x59000000};
const juce::Colour bypassedTextColour{0x664c4c4c};

juce::Image decodeImage (const void* data, int size, float alphaFactor)
{
    auto image = juce::ImageFileFormat::loadFrom (data, (size_t)size);
    if (image.isValid() && alphaFactor != 1.0f)
        image.multiplyAllAlphas (alphaFactor);
    return image;
}

/** The image stretched over a window-sized transparent image, exactly as paint would draw it: blending
    that result 1:1 gives the same pixels as resampling the original on every frame, at a fraction of the
    cost. */
juce::Image renderAtSize (const juce::Image& source, int width, int height)
{
    if (!source.isValid())
        return source;

    juce::Image scaled (juce::Image::ARGB, width, height, true);
    juce::Graphics g (scaled);
    g.setColour (juce::Colours::white);
    g.drawImage (source, 0, 0, width, height, 0, 0, source.getWidth(), source.getHeight());
    return scaled;
}

int zoomForItem (int itemId)
{
    switch (itemId)
    {
    case TrivelleAudioProcessorEditor::zoom100Item:
        return 100;
    case TrivelleAudioProcessorEditor::zoom150Item:
        return 150;
    case TrivelleAudioProcessorEditor::zoom200Item:
        return 200;
    default:
        return 0;
    }
}
} // namespace

TrivelleAudioProcessorEditor::TrivelleAudioProcessorEditor (TrivelleAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
    , processorRef (owner)
    , apvtsRef (owner.apvts)
{
    foreground = renderForeground (1);

    setSize (editorWidth, editorHeight);
    applyScale(); // the zoom the processor keeps; a plug-in wrapper adds the host's scale right after

    monoTypeface = usableTypeface (juce::Typeface::createSystemTypefaceFor (
        BinaryData::NotoSansMonoBold_ttf, (size_t)BinaryData::NotoSansMonoBold_ttfSize));

    setLookAndFeel (&customLookAndFeel);

    setupKnob (highCutSlider, highCutAttachment, "highcut");
    setupKnob (mixSlider, mixAttachment, "mix");

    // The button is never shown: it only carries "bypass" so that a click on the panel goes through
    // the parameter attachment and reaches the host.
    addChildComponent (bypassButton);
    bypassButton.setLookAndFeel (&customLookAndFeel);
    bypassButton.setButtonText ("BYPASS");
    bypassButton.setClickingTogglesState (true);
    bypassButton.setToggleState (false, juce::dontSendNotification);
    bypassButton.addListener (this);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        apvtsRef, "bypass", bypassButton);

    addAndMakeVisible (inDisplay);
    addAndMakeVisible (outDisplay);

    startTimerHz (refreshHz);
}

TrivelleAudioProcessorEditor::~TrivelleAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void TrivelleAudioProcessorEditor::setupKnob (
    juce::Slider& slider, std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment,
    const juce::String& parameterID)
{
    addAndMakeVisible (slider);
    slider.setPopupDisplayEnabled (true, true, this, 1000);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setLookAndFeel (&customLookAndFeel);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvtsRef,
                                                                                         parameterID, slider);
}

//==============================================================================
void TrivelleAudioProcessorEditor::resized()
{
    // The layout's size is fixed; the window's size comes from the scale. A wrapper that maps a scaled
    // window size back into units (187.5 pixels rounded to 188, divided by 1.5) would otherwise let the
    // editor creep a unit larger at every change of scale.
    if (getWidth() != editorWidth || getHeight() != editorHeight)
    {
        setSize (editorWidth, editorHeight);
        return;
    }

    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const auto knobSize = (int)(0.19f * w);
    const auto knobY = (int)(0.658f * h - 0.095f * w);

    highCutSlider.setBounds ((int)((0.088f - 0.095f) * w), knobY, knobSize, knobSize);
    mixSlider.setBounds ((int)((0.908f - 0.095f) * w), knobY, knobSize, knobSize);
    inDisplay.setBounds ((int)(0.402f * w), (int)(0.71f * h), (int)(0.095f * w), (int)(0.12f * h));
    outDisplay.setBounds ((int)(0.504f * w), (int)(0.71f * h), (int)(0.095f * w), (int)(0.12f * h));
}

//==============================================================================
void TrivelleAudioProcessorEditor::paint (juce::Graphics& g)
{
    // On a dense screen the images drawn at twice the pixels go into the same rectangles. They are made
    // once for all editors, on the first such paint, outside the timing that sets the refresh rate.
    const bool dense = BLookAndFeel::isHighDensity (g);
    if (dense && !denseForeground->active.isValid())
        *denseForeground = renderForeground (2);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();

    g.setColour (juce::Colours::black);
    g.fillRect (0.0f, 0.0f, w, h);

    const auto highBandRows = paintHighBand (g, w, h);

    // Vignette: the high band fades into the top and bottom edges; the low band, drawn next, does not.
    // Over the opaque black ground the vignette changes nothing, so it is filled only across the rows the
    // high band reached (whole rows, keeping the halves' shared edge at h / 2): same pixels, less work.
    const float middle = h * 0.5f;
    const float top = juce::jlimit (0.0f, middle, std::floor (highBandRows.getStart()));
    const float bottom = juce::jlimit (middle, h, std::ceil (highBandRows.getEnd()));
    if (!highBandRows.isEmpty() && top < middle)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, middle,
                                                 juce::Colours::black, 0.0f, 0.0f, false));
        g.fillRect (0.0f, top, w, middle - top);
    }
    if (!highBandRows.isEmpty() && bottom > middle)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, middle,
                                                 juce::Colours::black, 0.0f, h, false));
        g.fillRect (0.0f, middle, w, bottom - middle);
    }

    paintLowBand (g, w, h);

    if (bypassShown != 0)
    {
        // A typeface that could not be made falls back to the default face rather than failing.
        g.setFont (monoTypeface != nullptr ? juce::Font (monoTypeface).withHeight (78.0f)
                                           : juce::Font (78.0f));
        g.setColour (bypassedTextColour);
        const juce::Rectangle<int> area ((int)(0.14f * w), (int)(0.21f * h), (int)(0.7f * w),
                                         (int)(0.52f * h));
        g.drawFittedText ("BYPASSED", area, juce::Justification::centred, 1);
    }

    // The texture tints everything drawn so far and the artwork lies over it, both as one image.
    const auto& images = dense ? *denseForeground : foreground;
    const auto& front = bypassShown != 0 ? images.bypassed : images.active;
    g.setColour (juce::Colours::white);
    if (front.isValid())
        g.drawImage (front, 0, 0, editorWidth, editorHeight, 0, 0, front.getWidth(), front.getHeight());

    const auto t1 = juce::Time::getMillisecondCounterHiRes();
    avgPaintMs += 0.05 * ((t1 - t0) - avgPaintMs);
}

juce::Range<float> TrivelleAudioProcessorEditor::paintHighBand (juce::Graphics& g, float w, float h) const
{
    const float* maxRow = traceRows[1];
    const float* minRow = traceRows[3];
    if (maxRow == nullptr || minRow == nullptr)
        return {};

    constexpr int length = TrivelleAudioProcessor::historyLength;
    const float barWidth = 0.0018f * w;
    const float span = w - 2.5f;

    g.setColour (bypassShown != 0 ? traceOneBypassed : traceOneActive);
    juce::Range<float> rows;

    // Newest first, right to left, starting with the entry just before the one being filled.
    for (int i = 0; i < length / 2; ++i)
    {
        const int idx = (traceWriteIndex + length - 1 - i) % length;
        const float x = (1.0f - 0.002f * (float)i) * span;
        const float c = maxRow[idx];
        const float d = minRow[idx];

        juce::Rectangle<float> bar{x, 0.5f * h, barWidth, 4.0f};
        if (d < -silenceThreshold || c > silenceThreshold)
            bar = {x, (0.5f - 0.625f * c) * h, barWidth, 0.625f * (c - d) * h + 4.0f};

        g.fillRect (bar);
        rows = rows.isEmpty() ? juce::Range<float> (bar.getY(), bar.getBottom())
                              : rows.getUnionWith ({bar.getY(), bar.getBottom()});
    }
    return rows;
}

void TrivelleAudioProcessorEditor::paintLowBand (juce::Graphics& g, float w, float h) const
{
    const float* maxRow = traceRows[0];
    const float* minRow = traceRows[2];
    if (maxRow == nullptr || minRow == nullptr)
        return;

    constexpr int length = TrivelleAudioProcessor::historyLength;
    const int wi = traceWriteIndex;

    // Trigger: start where the entry 50 places further back rises through zero, so a steady low note
    // stands still instead of scrolling.
    int n = 0;
    for (; n > -125; --n)
        if (maxRow[(wi + 949 + n) % length] > 0.0f && minRow[(wi + 948 + n) % length] < 0.0f)
            break;

    const float barWidth = 0.0018f * w;
    const float span = w - 2.5f;
    const auto barColour = bypassShown != 0 ? traceTwoBypassed : traceTwoActive;

    for (int i = 0; i < length / 2; ++i)
    {
        const int idx = (wi + length - 1 + n - i) % length;
        const float x = (1.0f - 0.002f * (float)i) * span;
        const float j = maxRow[idx];
        const float k = minRow[idx];

        if (k < -silenceThreshold || j > silenceThreshold)
        {
            g.setColour (traceShadow);
            g.fillRect (x, (0.49f - 0.25f * j) * h, barWidth, (0.25f * j - 0.25f * k + 0.02f) * h + 4.0f);
            g.setColour (barColour);
            g.fillRect (x, (0.5f - 0.25f * j) * h, barWidth, 0.25f * (j - k) * h + 4.0f);
        }
        else
        {
            g.setColour (traceShadow);
            g.fillRect (x, 0.49f * h, barWidth, 0.02f * h + 4.0f);
            g.setColour (barColour);
            g.fillRect (x, 0.5f * h, barWidth, 4.0f);
        }
    }
}

//==============================================================================
void TrivelleAudioProcessorEditor::timerCallback()
{
    // A state restored with the editor open may bring another zoom.
    if (processorRef.getEditorZoomPercent() != zoomPercentShown)
        applyScale();

    bypassShown = processorRef.bypassed.load (relaxed) != 0 ? 1 : 0;

    // Once a second (and on the first tick) pick the rate the paint cost allows; kept while bypassed.
    if (bypassShown == 0 && tickCount % refreshHz == 0)
    {
        refreshHz = avgPaintMs <= 1.0 ? 60 : (avgPaintMs <= 2.0 ? 40 : 20);
        startTimerHz (refreshHz);
    }

    // Five times a second at any rate.
    if (tickCount % (refreshHz / 5) == 0)
    {
        inDisplay.text = juce::String (processorRef.lufsIn.load (relaxed), 1);
        inDisplay.repaint();
        showOutputLoudness (bypassShown != 0);
    }

    takeTraceSnapshot();

    ++tickCount;
}

void TrivelleAudioProcessorEditor::takeTraceSnapshot()
{
    // The other half of the processor's exclusion (see updateWaveHistory): raise our flag, then look at
    // the audio thread's, both sequentially consistent. If a block is being written, keep the previous
    // copy and try again on the next tick; while our flag is up, a block that starts skips its history
    // update, so the rows and the write index below all come from the same moment.
    processorRef.waveReading.store (1, std::memory_order_seq_cst);

    if (processorRef.waveWriting.load (std::memory_order_seq_cst) == 0)
    {
        for (size_t row = 0; row < traceCopy.size(); ++row)
        {
            const auto& source = processorRef.waveHistory[row];
            auto& dest = traceCopy[row];
            for (size_t i = 0; i < dest.size(); ++i)
                dest[i] = source[i].load (relaxed);
            traceRows[row] = dest.data();
        }

        traceWriteIndex = juce::jlimit (0, TrivelleAudioProcessor::historyLength - 1,
                                        processorRef.waveWriteIndex.load (relaxed));
        repaint();
    }

    processorRef.waveReading.store (0, std::memory_order_release);
}

//==============================================================================
void TrivelleAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    // Only presses on the panel itself arrive here: the knobs and read-outs take their own.
    if (event.mods.isPopupMenu())
        showPanelMenu (createPanelMenu(), event.getScreenPosition());
    else
        bypassButton.triggerClick();
}

juce::PopupMenu TrivelleAudioProcessorEditor::createPanelMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&customLookAndFeel);
    for (const auto item : {zoom100Item, zoom150Item, zoom200Item})
    {
        const int zoom = zoomForItem (item);
        menu.addItem (item, "Zoom " + juce::String (zoom) + "%", true, zoom == zoomPercentShown);
    }
    menu.addSeparator();
    menu.addItem (bypassItem, "Bypass", true, bypassButton.getToggleState());
    return menu;
}

void TrivelleAudioProcessorEditor::applyPanelMenuChoice (int itemId)
{
    if (itemId == bypassItem)
    {
        bypassButton.triggerClick(); // as a click on the panel does
        return;
    }

    const int zoom = zoomForItem (itemId);
    if (zoom == 0 || zoom == processorRef.getEditorZoomPercent())
        return;

    processorRef.setEditorZoomPercent (zoom);
    // Not a parameter, so the host learns of it this way and saves the project with it.
    processorRef.updateHostDisplay (
        juce::AudioProcessor::ChangeDetails{}.withNonParameterStateChanged (true));
    applyScale();
}

void TrivelleAudioProcessorEditor::showPanelMenu (juce::PopupMenu menu, juce::Point<int> screenPosition)
{
    // The target component scales the menu with the editor; the callback may come after the editor is gone.
    juce::Component::SafePointer<TrivelleAudioProcessorEditor> editor (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
                            juce::Rectangle<int> (screenPosition.x, screenPosition.y, 1, 1)),
                        [editor] (int result)
                        {
                            if (editor != nullptr)
                                editor->applyPanelMenuChoice (result);
                        });
}

//==============================================================================
void TrivelleAudioProcessorEditor::setScaleFactor (float newScale)
{
    // A scale that would collapse or invert the window is not one a host means.
    if (!std::isfinite (newScale) || newScale <= 0.0f)
        return;
    hostScale = newScale;
    applyScale();
}

void TrivelleAudioProcessorEditor::applyScale()
{
    const bool zoomChanged = processorRef.getEditorZoomPercent() != zoomPercentShown;
    zoomPercentShown = processorRef.getEditorZoomPercent();

    // The layout keeps its 500 x 125 units; the transform makes the window larger. The wrappers size
    // their windows from the editor's transformed bounds.
    juce::AudioProcessorEditor::setScaleFactor (getTotalScale());

    // JUCE's LV2 wrapper asks the host for a new window size only when the editor's own size changes, not
    // its transform; a change of size and back makes it ask.
    if (zoomChanged && processorRef.wrapperType == juce::AudioProcessor::wrapperType_LV2)
    {
        setSize (editorWidth, editorHeight + 1);
        setSize (editorWidth, editorHeight);
    }
}

TrivelleAudioProcessorEditor::Foreground TrivelleAudioProcessorEditor::renderForeground (int density)
{
    const bool twice = density > 1;
    const auto* overlayData = twice ? BinaryData::overlay2x_png : BinaryData::overlay_png;
    const int overlaySize = twice ? BinaryData::overlay2x_pngSize : BinaryData::overlay_pngSize;
    const auto* textureData = twice ? BinaryData::texture2x_png : BinaryData::texture_png;
    const int textureSize = twice ? BinaryData::texture2x_pngSize : BinaryData::texture_pngSize;
    const int w = editorWidth * density, h = editorHeight * density;

    // Two independent decodes of the artwork, so dimming the second copy leaves the first untouched. Each
    // is brought to the window's size with its opacity applied and laid over the texture: the texture and
    // then the artwork over a picture give the same as their composite over it, at one blend per pixel.
    const auto texture = renderAtSize (decodeImage (textureData, textureSize, 0.2f), w, h);
    auto over = [&] (const juce::Image& artwork)
    {
        juce::Image composite (juce::Image::ARGB, w, h, true);
        juce::Graphics g (composite);
        g.drawImageAt (texture, 0, 0);
        g.drawImageAt (artwork, 0, 0);
        return composite;
    };

    Foreground images;
    images.active = over (renderAtSize (decodeImage (overlayData, overlaySize, 1.0f), w, h));
    images.bypassed = over (renderAtSize (decodeImage (overlayData, overlaySize, 0.75f), w, h));
    return images;
}

void TrivelleAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &bypassButton)
        showOutputLoudness (bypassButton.getToggleState());
}

void TrivelleAudioProcessorEditor::showOutputLoudness (bool bypassOn)
{
    outDisplay.text = bypassOn ? juce::String ("N/A") : juce::String (processorRef.lufsOut.load (relaxed), 1);
    outDisplay.repaint();
}
