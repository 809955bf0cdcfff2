// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFileRenderer.h"
#include "RenderOptions.h"

#include <string>
#include <vector>

/** Renders every input of the command line, several at a time, each through its own processor. A file
    that fails is reported on stderr (one line naming it and the cause) and does not stop the others.

    Every output is decided, and checked against every input and every other output, before anything is
    rendered: an output that is one of the run's inputs (by name, symbolic or hard link: the same device
    and inode) or that two inputs would share refuses the whole run, whatever the order of the names or
    the number of jobs. */
class BatchRenderer
{
public:
    explicit BatchRenderer (const RenderOptions& options);

    /** Chooses each input's output file and checks the plan. Returns a usage error (one line; nothing is
        rendered) or "". */
    juce::String planOutputs();

    /** Renders everything planned; returns 0 when every file was rendered, otherwise 1. */
    int run();

    const std::vector<std::string>& getInputs() const noexcept { return inputs; }
    const std::vector<std::string>& getOutputs() const noexcept { return outputs; }
    const std::vector<RenderReport>& getReports() const noexcept { return reports; }

    /** NAME-trivelle.EXT beside the input (byte paths). */
    static std::string defaultOutputFor (const std::string& input);

private:
    juce::String checkCollisions() const;

    RenderOptions options;
    std::vector<std::string> inputs, outputs;
    std::vector<RenderReport> reports;
};
