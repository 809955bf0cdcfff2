// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/SimdTargets.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // --simd=NAME runs the vector engines on one of the instruction sets this machine supports (e.g.
    // SSE4 on an AVX-512 machine), to compare them on the same hardware.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--simd=", 7) == 0)
        {
            bool found = false;
            for (const auto target : trivelle::simd::supportedTargets())
                if (std::strcmp (trivelle::simd::targetName (target), argv[i] + 7) == 0)
                {
                    trivelle::simd::forceTarget (target);
                    found = true;
                }
            if (!found)
            {
                std::fprintf (stderr, "trivelle_bench: this machine cannot run %s; it runs:", argv[i] + 7);
                for (const auto target : trivelle::simd::supportedTargets())
                    std::fprintf (stderr, " %s", trivelle::simd::targetName (target));
                std::fprintf (stderr, "\n");
                return 1;
            }
            for (int k = i; k + 1 < argc; ++k)
                argv[k] = argv[k + 1];
            --argc;
            --i;
        }

    // The instruction set the vector engines dispatch to.
    benchmark::AddCustomContext ("simd", trivelle::simd::activeTargetName());
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
