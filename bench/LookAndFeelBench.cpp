// SPDX-License-Identifier: GPL-3.0-or-later
// What the look and feel costs per editor frame: making a typeface from the embedded data (and drawing with
// a fresh one, whose glyph cache starts empty) against drawing with one made once, and a knob paint.
#include "lookandfeel/BLookAndFeel.h"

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
} // namespace
