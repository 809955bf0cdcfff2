// SPDX-License-Identifier: GPL-3.0-or-later
// trivelle-snapshot <folder>: renders a short musical signal through the processor, then paints the editor
// headless, active and bypassed, into <folder>/editor-active.png and <folder>/editor-bypassed.png, and
// at 150 % and 200 % zoom, as a host window shows it, into editor-active-150.png, editor-active-200.png
// and editor-bypassed-200.png. It also writes <folder>/standalone-zoom-200.settings: the Standalone's
// settings file with the rendered state at 200 %, for a screenshot of the real window.
#include "editor/TrivelleAudioProcessorEditor.h"
#include "processor/TrivelleAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double seconds = 3.0;
constexpr double beat = 0.5; // 120 BPM
constexpr float targetLufs = -14.0f;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** Three seconds of a small groove in A minor: a bass line, sustained chords, kick, snare and hats. */
juce::AudioBuffer<float> synthesiseGroove()
{
    const int numSamples = (int)(seconds * sampleRate);
    juce::AudioBuffer<float> out (2, numSamples);
    out.clear();
    auto* left = out.getWritePointer (0);
    auto* right = out.getWritePointer (1);

    struct Bar
    {
        int bass;
        int chord[3];
    };
    // Am, F, C, G: one chord per 1.5 beats so that the excerpt ends inside a sounding bass note.
    const Bar bars[] = {{33, {57, 60, 64}}, {29, {57, 60, 65}}, {36, {55, 60, 64}}, {31, {55, 59, 62}}};
    const double barLength = seconds / 4.0;

    juce::Random random (2024);
    double hatPrevious = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = (double)i / sampleRate;
        const int barIndex = juce::jmin (3, (int)(t / barLength));
        const double tb = t - barIndex * barLength;
        const auto& bar = bars[barIndex];

        // Bass: a few saw harmonics with a soft attack and slow decay.
        const double f0 = midiToHz (bar.bass);
        double bass = 0.0;
        for (int h = 1; h <= 6; ++h)
            bass += std::sin (twoPi * f0 * h * t) / h;
        bass *= 0.32 * (1.0 - std::exp (-tb * 200.0)) * (0.6 + 0.4 * std::exp (-tb * 2.0));

        // Chords: slightly detuned sines, spread left and right.
        double padL = 0.0, padR = 0.0;
        for (int n = 0; n < 3; ++n)
        {
            const double f = midiToHz (bar.chord[n]);
            padL += std::sin (twoPi * f * 0.998 * t + n);
            padR += std::sin (twoPi * f * 1.002 * t + 2 * n);
        }
        const double padEnv = 0.06 * (1.0 - std::exp (-tb * 8.0));

        // Drums on a beat grid: kick on beats 0, 2, 4, snare on 1, 3, 5, hats on every eighth.
        const double tBeat = std::fmod (t, beat);
        const int beatIndex = (int)(t / beat);
        double drums = 0.0;
        const double noise = random.nextDouble() * 2.0 - 1.0;
        if (beatIndex % 2 == 0)
        {
            const double phase = twoPi * (50.0 * tBeat + 70.0 * (1.0 - std::exp (-tBeat * 30.0)) / 30.0);
            drums += 0.9 * std::sin (phase) * std::exp (-tBeat * 9.0);
        }
        else
        {
            drums += (0.45 * noise + 0.25 * std::sin (twoPi * 190.0 * tBeat)) * std::exp (-tBeat * 18.0);
        }
        const double tEighth = std::fmod (t, beat * 0.5);
        const double hatNoise = noise - hatPrevious; // first difference: a crude high-pass
        hatPrevious = noise;
        drums += 0.12 * hatNoise * std::exp (-tEighth * 60.0);

        left[i] = (float)(bass + padL * padEnv + drums);
        right[i] = (float)(bass + padR * padEnv + drums * 0.9);
    }
    return out;
}

/** Runs the signal through the processor in host-sized blocks. */
void render (TrivelleAudioProcessor& processor, const juce::AudioBuffer<float>& signal)
{
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= signal.getNumSamples(); start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal, c, start, blockSize);
        processor.processBlock (block, midi);
    }
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
bool writePng (TrivelleAudioProcessorEditor& editor, const juce::File& file)
{
    return writePng (editor.createComponentSnapshot (editor.getLocalBounds()), file);
}

/** The editor as a plug-in window holds it: in a parent sized to the editor's zoomed bounds. The knob frames
    for the zoom are drawn on the first paint's request, before the picture is taken. */
bool writeZoomedPng (TrivelleAudioProcessorEditor& editor, const juce::File& file)
{
    juce::Component window;
    window.addAndMakeVisible (editor);
    window.setSize (window.getLocalArea (&editor, editor.getLocalBounds()).getWidth(),
                    window.getLocalArea (&editor, editor.getLocalBounds()).getHeight());
    window.createComponentSnapshot (window.getLocalBounds());
    editor.getCustomLookAndFeel().getKnobFrameCache().drawWantedFrames();
    const bool ok = writePng (window.createComponentSnapshot (window.getLocalBounds()), file);
    window.removeChildComponent (&editor);
    return ok;
}

/** The Standalone keeps the plug-in's state in ~/.config/Trivelle.settings. */
bool writeStandaloneSettings (TrivelleAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    file.deleteFile();
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (file, options);
    settings.setValue ("filterState", state.toBase64Encoding());
    return settings.saveIfNeeded();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: trivelle-snapshot <output folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "trivelle-snapshot: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // Level the groove to the target loudness as the processor measures it, then render it for real.
    auto signal = synthesiseGroove();
    {
        TrivelleAudioProcessor probe;
        render (probe, signal);
        signal.applyGain (juce::Decibels::decibelsToGain (targetLufs - probe.lufsIn.load()));
    }

    TrivelleAudioProcessor processor;
    render (processor, signal);

    int failures = 0;
    {
        TrivelleAudioProcessorEditor editor (processor);
        editor.timerCallback(); // fills the read-outs and takes the picture of both bands
        failures += writePng (editor, folder.getChildFile ("editor-active.png")) ? 0 : 1;

        processor.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);
        editor.timerCallback();
        failures += writePng (editor, folder.getChildFile ("editor-bypassed.png")) ? 0 : 1;

        editor.applyPanelMenuChoice (TrivelleAudioProcessorEditor::zoom200Item);
        failures += writeZoomedPng (editor, folder.getChildFile ("editor-bypassed-200.png")) ? 0 : 1;
        processor.apvts.getParameter ("bypass")->setValueNotifyingHost (0.0f);
        editor.timerCallback();
        failures += writeZoomedPng (editor, folder.getChildFile ("editor-active-200.png")) ? 0 : 1;
        editor.applyPanelMenuChoice (TrivelleAudioProcessorEditor::zoom150Item);
        failures += writeZoomedPng (editor, folder.getChildFile ("editor-active-150.png")) ? 0 : 1;

        processor.setEditorZoomPercent (200);
        failures +=
            writeStandaloneSettings (processor, folder.getChildFile ("standalone-zoom-200.settings")) ? 0 : 1;
        processor.setEditorZoomPercent (100);
    }

    std::cout << "input " << juce::String (processor.lufsIn.load(), 1) << " LUFS, output "
              << juce::String (processor.lufsOut.load(), 1) << " LUFS; wrote " << folder.getFullPathName()
              << "/editor-{active,bypassed}.png, editor-active-150.png, editor-{active,bypassed}-200.png\n";
    return failures == 0 ? 0 : 1;
}
