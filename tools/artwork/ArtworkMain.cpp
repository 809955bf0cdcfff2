// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the plug-in's PNG images (and the texture and overlay at twice the pixels) into a folder:
//   trivelle-artwork <output folder> <Inter Bold font file> <Noto Sans Mono Bold font file>
#include "IconArt.h"
#include "KnobStripArt.h"
#include "OverlayArt.h"
#include "TextureArt.h"

#include <iostream>

namespace
{
juce::Typeface::Ptr loadTypeface (const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData (data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (!out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

// The texture and overlay at twice the pixels, for screens of high density. The knob's frames at that
// density are drawn by the plug-in itself when needed: a whole 2x filmstrip would add about 9 MB to the
// plug-in and decode to about 98 MB.
bool writeHiDpiImages (const juce::Typeface::Ptr& interBold, const juce::File& folder)
{
    return writePng (artwork::renderTexture (2), folder.getChildFile ("texture2x.png")) &&
           writePng (artwork::renderOverlay (interBold, 2), folder.getChildFile ("overlay2x.png"));
}
} // namespace

int main (int argc, char* argv[])
{
    // trivelle-artwork --icon <size> <file>: the Standalone's desktop icon, for the install.
    if (argc == 4 && juce::String (argv[1]) == "--icon")
    {
        const auto icon = artwork::renderIcon (juce::String (argv[2]).getIntValue());
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]);
        return icon.isValid() && writePng (icon, file) ? 0 : 1;
    }

    if (argc != 4)
    {
        std::cerr << "usage: trivelle-artwork <output folder> <Inter Bold font> <Noto Sans Mono Bold font>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File outputFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto interBold = loadTypeface (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    // The mono face is checked so a broken font install fails here rather than in the plug-in.
    const auto notoMono = loadTypeface (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    if (interBold == nullptr || notoMono == nullptr)
    {
        std::cerr << "trivelle-artwork: cannot load the fonts\n";
        return 1;
    }

    if (!outputFolder.createDirectory())
    {
        std::cerr << "trivelle-artwork: cannot create " << outputFolder.getFullPathName() << "\n";
        return 1;
    }

    const bool ok =
        writePng (artwork::renderTexture(), outputFolder.getChildFile ("texture.png")) &&
        writePng (artwork::renderOverlay (interBold), outputFolder.getChildFile ("overlay.png")) &&
        writePng (artwork::renderKnobStrip(), outputFolder.getChildFile ("knobStrip.png")) &&
        writeHiDpiImages (interBold, outputFolder);
    if (!ok)
    {
        std::cerr << "trivelle-artwork: cannot write the images\n";
        return 1;
    }
    return 0;
}
