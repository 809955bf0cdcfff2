// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFileRenderer.h"
#include "RenderOptions.h"

/** The built-in demo: synthesises the excerpt, renders it through the processor with the command line's
    settings and writes demo-dry.wav, demo-wet.wav, spectrum.png and (when the editor is built in)
    editor.png into one folder, created if missing. Message thread only (the editor is painted). */
class DemoRenderer
{
public:
    explicit DemoRenderer (const RenderOptions& options);

    /** Prints what was written (unless quiet) and returns 0, or prints the error and returns 1. */
    int run();

    /** The folder used: -o, or ./trivelle-demo. */
    juce::File getFolder() const;
    const RenderReport& getReport() const noexcept { return report; }
    bool wroteEditorImage() const noexcept { return editorImageWritten; }

    /** Writes an image as PNG through a temporary file beside the target. Returns an error or "". */
    static juce::String writePng (const juce::Image& image, const juce::File& target);

private:
    juce::String writeBuffer (const juce::AudioBuffer<float>& buffer, const juce::File& target,
                              double sampleRate) const;

    RenderOptions options;
    RenderReport report;
    bool editorImageWritten = false;
};
