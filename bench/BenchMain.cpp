// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/SimdTargets.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The instruction set the vector engines dispatched to on this machine.
    benchmark::AddCustomContext ("simd", trivelle::simd::activeTargetName());
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
