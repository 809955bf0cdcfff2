// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/DigiDisplay.h"
#include "lookandfeel/UsableTypeface.h"

#include <BinaryData.h>

// Paints the read-out from back to front: black ground, centred text, highlight, then side edges,
// so the gloss lies over the digits. The default constructor delegates to the one taking a face,
// so both filter it through usableTypeface. Text and size are read afresh at each paint.
DigiDisplay::DigiDisplay()
    : DigiDisplay (juce::Typeface::createSystemTypefaceFor (BinaryData::NotoSansMonoBold_ttf,
                                                            BinaryData::NotoSansMonoBold_ttfSize))
{
}

DigiDisplay::DigiDisplay (juce::Typeface::Ptr face)
    : typeface (usableTypeface (std::move (face)))
{
}

DigiDisplay::~DigiDisplay() = default;

void DigiDisplay::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.setColour (juce::Colour (0xff000000));
    g.fillRect (0, 0, w, h);

    // Without the embedded face the text still shows, in the default font.
    juce::Font font = typeface != nullptr ? juce::Font (typeface) : juce::Font();
    font.setHeight (16.0f);
    g.setFont (font);
    g.setColour (juce::Colour (0xe633ffff));
    g.drawFittedText (text, juce::Rectangle<int> (0, 0, w, h), juce::Justification::centred, 1);

    // The highlight fades along the diagonal and is gone where x + y reaches h: at a height of 15,
    // half is 7.5 and pixels past x + y = 15 stay unchanged.
    const float half = static_cast<float> (h) / 2.0f;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x4cffffff), 0.0f, 0.0f, juce::Colour (0x00ffffff),
                                             half, half, false));
    g.fillRect (2, 1, h - 2, h - 2);

    g.setColour (juce::Colour (0xff404040));
    g.fillRect (0, 0, 1, h);
    g.setColour (juce::Colour (0xff4c4c4c));
    g.fillRect (w - 1, 0, 1, h);
}

void DigiDisplay::resized() {}
