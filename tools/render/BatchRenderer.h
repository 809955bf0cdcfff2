// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFileRenderer.h"
#include "RenderOptions.h"

#include <vector>

/** Renders every input of the command line, several at a time, each through its own processor. A file
    that fails is reported on stderr (one line naming it and the cause) and does not stop the others. */
class BatchRenderer
{
public:
    explicit BatchRenderer (const RenderOptions& options);

    /** Chooses each input's output file. Returns a usage error (-o names an existing file while there are
        several inputs) or "". */
    juce::String planOutputs();

    /** Renders everything planned; returns 0 when every file was rendered, otherwise 1. */
    int run();

    const juce::Array<juce::File>& getInputs() const noexcept { return inputs; }
    const juce::Array<juce::File>& getOutputs() const noexcept { return outputs; }
    const std::vector<RenderReport>& getReports() const noexcept { return reports; }

    /** NAME-trivelle.EXT beside the input. */
    static juce::File defaultOutputFor (const juce::File& input);

private:
    RenderOptions options;
    juce::Array<juce::File> inputs, outputs;
    std::vector<RenderReport> reports;
};
