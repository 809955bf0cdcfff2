// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A small LCD-style read-out: cyan monospaced text in a black box with a glossy highlight and edges.
class DigiDisplay : public juce::Component
{
public:
    DigiDisplay();
    ~DigiDisplay() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Set by the owner, which then calls repaint().
    juce::String text;

protected:
    // Lets a test hand in another face, such as none at all (what a platform gives for unusable font data).
    explicit DigiDisplay (juce::Typeface::Ptr face);

private:
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DigiDisplay)
};
