// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "PluginParameters.h"
#include "TestSignals.h"
#include "ValidationContext.h"
#include "support/AllocationInterposer.h"

#include "processor/TrivelleAudioProcessor.h"

namespace trivelle::validate
{
namespace
{
using trivelle::test::AllocationInterposer;

/** Direct: only processBlock is counted. Parameter changes happen between blocks, outside the count (the
    framework's listener lists allocate when a parameter is set), but their effect lands inside it. */
CheckResult realtimeSafety (ValidationContext& ctx)
{
    // This one generator feeds all the configurations in turn, so an added or removed draw shifts
    // the noise, block lengths and parameter values of everything after it.
    auto random = ctx.random (8);
    juce::StringArray problems;
    std::size_t blocks = 0;
    AllocationInterposer::Counts total;

    // 3 rates, 2 channel counts and 3 prepared sizes make 18 configurations, each with a new
    // processor and its own warm-up block. At strictness 1 that gives 18 x 20 = 360 counted
    // blocks.
    for (auto rate : {44100.0, 48000.0, 96000.0})
        for (int channels : {2, 1})
            for (int prepared : {64, 512, 4096})
            {
                const auto processorOwner = ValidationContext::makeDirect();
                auto& processor = *processorOwner;
                AudioHarness::prepare (processor, rate, prepared, channels);
                auto params = PluginParameters::find (processor);
                juce::AudioBuffer<float> buffer (channels, prepared);
                juce::MidiBuffer midi;
                TestSignals::whiteNoise (buffer, random, 0.5f);
                processor.processBlock (buffer, midi); // warm-up block, allowed to allocate

                const int count = 20 * ctx.options().strictness;
                for (int i = 0; i < count; ++i)
                {
                    // Every third block has the full prepared length. The others have 1 to
                    // prepared samples: nextInt (64) yields 0 to 63, and the added 1 rules out an
                    // empty block and lets 64 itself occur.
                    const auto length = i % 3 == 0 ? prepared : 1 + random.nextInt (prepared);
                    // The periods 4, 5 and 7 used in this loop share no factor, so the special
                    // cases also meet. Block 17 has a parameter change, non-finite input and a
                    // reset together, and it already falls within the 20 blocks of strictness 1.
                    if (i % 4 == 1)
                    {
                        auto* p = params.all()[random.nextInt (3)];
                        AudioHarness::setParameter (*p, p->isBoolean() ? (float)random.nextInt (2)
                                                                       : random.nextFloat());
                    }
                    // The view refers to the buffer's own samples, so a shorter block needs no
                    // second buffer.
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, length);
                    if (i % 7 == 3)
                        TestSignals::nonFinite (view);
                    else
                        TestSignals::whiteNoise (view, random, 0.5f);

                    // Hosts reset between blocks, when they stop and start, sometimes on the audio thread.
                    const bool resetFirst = i % 5 == 2;
                    // Between arm() and disarm() stand just the calls under test. Filling the
                    // input, building report strings or setting parameters in here would add the
                    // harness's own allocations to the count.
                    AllocationInterposer::arm();
                    if (resetFirst)
                        processor.reset();
                    processor.processBlock (view, midi);
                    const auto counts = AllocationInterposer::disarm();
                    ++blocks;
                    total.allocations += counts.allocations;
                    total.deallocations += counts.deallocations;
                    total.mutexLocks += counts.mutexLocks;
                    // At most four blocks are described over all configurations, while the totals
                    // above keep counting.
                    if (counts.total() > 0 && problems.size() < 4)
                        problems.add (juce::String (counts.allocations) + " alloc, " +
                                      juce::String (counts.deallocations) + " free, " +
                                      juce::String (counts.mutexLocks) + " lock in " +
                                      (resetFirst ? "reset() and " : "") + "a " + juce::String (length) +
                                      "-sample block at " + juce::String (rate) + " Hz/" +
                                      juce::String (channels) + "ch/prepared " + juce::String (prepared));
                }
            }

    // The text in brackets is fixed, so it has to follow changes to the loops above.
    const auto figure =
        juce::String (total.allocations) + " allocations, " + juce::String (total.deallocations) +
        " frees, " + juce::String (total.mutexLocks) + " mutex locks in " + juce::String ((int)blocks) +
        " processBlock calls (3 rates x mono/stereo x 3 prepared sizes, shorter blocks, parameter "
        "changes and NaN blocks between, reset() before every fifth)" +
        (AllocationInterposer::coversCAllocations() ? "" : " [sanitizer build: new/delete only]");
    // The verdict rests on the totals, not on the shortened list of problems.
    return CheckResult::passIf (total.total() == 0,
                                problems.isEmpty() ? figure : figure + "; " + problems.joinIntoString ("; "));
}
} // namespace

std::vector<Check> realtimeChecks()
{
    return {{"real-time safety (direct)", realtimeSafety}};
}
} // namespace trivelle::validate
