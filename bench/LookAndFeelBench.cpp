// SPDX-License-Identifier: GPL-3.0-or-later
// What the look and feel costs per editor frame: making a typeface from the embedded data (and drawing with
// a fresh one, whose glyph cache starts empty) against drawing with one made once, and knob paints.
#include "lookandfeel/BLookAndFeel.h"
#include "lookandfeel/KnobArtwork.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>

namespace
{
void LookAndFeelCreateInterBoldTypeface (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf,
                                                                 BinaryData::InterBold_ttfSize);
        benchmark::DoNotOptimize (typeface.get());
    }
}
BENCHMARK (LookAndFeelCreateInterBoldTypeface)->Unit (benchmark::kMicrosecond);

// A value bubble's text as the slider pop-up draws it.
void drawBubbleText (juce::Graphics& g, const juce::Font& font)
{
    g.setFont (font);
    g.setColour (juce::Colours::white);
    g.drawFittedText ("17.8 kHz", juce::Rectangle<int> (0, 0, 60, 20), juce::Justification::centred, 1);
}

void LookAndFeelFreshTypefacePerBubbleText (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 60, 20, true);
    juce::Graphics g (image);
    for (auto _ : state)
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf,
                                                                 BinaryData::InterBold_ttfSize);
        drawBubbleText (g, juce::Font (typeface));
    }
}
BENCHMARK (LookAndFeelFreshTypefacePerBubbleText)->Unit (benchmark::kMicrosecond);

void LookAndFeelCachedTypefaceBubbleText (benchmark::State& state)
{
    BLookAndFeel lookAndFeel;
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, 60, 20, true);
    juce::Graphics g (image);
    for (auto _ : state)
        drawBubbleText (g, lookAndFeel.getSliderPopupFont (slider));
}
BENCHMARK (LookAndFeelCachedTypefaceBubbleText)->Unit (benchmark::kMicrosecond);

void LookAndFeelKnobPaint (benchmark::State& state)
{
    BLookAndFeel lookAndFeel;
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, 95, 95, true);
    juce::Graphics g (image);
    float position = 0.0f;
    for (auto _ : state)
    {
        lookAndFeel.drawRotarySlider (g, 0, 0, 95, 95, position, 0.0f, 1.0f, slider);
        position = position >= 1.0f ? 0.0f : position + 0.01f;
    }
}
BENCHMARK (LookAndFeelKnobPaint)->Unit (benchmark::kMicrosecond);

// A knob on a screen of twice the density, its frame already drawn at that density: what every paint of a
// resting knob costs at 200 %.
void LookAndFeelKnobPaintDense (benchmark::State& state)
{
    BLookAndFeel lookAndFeel;
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, 190, 190, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (2.0f));
    lookAndFeel.drawRotarySlider (g, 0, 0, 95, 95, 0.5f, 0.0f, 1.0f, slider);
    lookAndFeel.getKnobFrameCache().drawWantedFrames();
    for (auto _ : state)
        lookAndFeel.drawRotarySlider (g, 0, 0, 95, 95, 0.5f, 0.0f, 1.0f, slider);
}
BENCHMARK (LookAndFeelKnobPaintDense)->Unit (benchmark::kMicrosecond);

// Drawing one frame for a knob at 200 % (188 device pixels), as the frame cache does once a knob comes to
// rest: the reason it is not done inside a paint.
void LookAndFeelKnobFrameDrawnAtTwice (benchmark::State& state)
{
    const int size = 188;
    juce::Image frame (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    int k = 0;
    for (auto _ : state)
    {
        KnobArtwork::renderFrame (frame, 0, KnobArtwork::frameAngleDegrees (k), size,
                                  KnobFrameCache::samplesPerAxis);
        k = (k + 37) % KnobArtwork::numFrames;
    }
}
BENCHMARK (LookAndFeelKnobFrameDrawnAtTwice)->Unit (benchmark::kMillisecond);
} // namespace
