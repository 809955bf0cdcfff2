// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "PluginParameters.h"
#include "TestSignals.h"
#include "ValidationContext.h"

#include "processor/TrivelleAudioProcessor.h"

#include <cstring>

namespace trivelle::validate
{
namespace
{
/** One pass over every rate and block size on one instance: noise, sweep, silence, full-scale square, a
    block of NaN/Inf and a block of noise after it. Returns the number of combinations run. */
int sweepConfigurations (ValidationContext& ctx, juce::AudioProcessor& processor, int numChannels,
                         bool releaseBetween, juce::StringArray& problems, juce::int64& samples)
{
    auto random = ctx.random (30 + numChannels * 2 + (releaseBetween ? 1 : 0));
    int combinations = 0;

    for (auto rate : ctx.sampleRates())
    {
        for (auto blockSize : ctx.blockSizes())
        {
            if (releaseBetween)
                processor.releaseResources();
            const auto channels = AudioHarness::prepare (processor, rate, blockSize, numChannels);
            ++combinations;

            const auto length = juce::jmax (blockSize * 4, ctx.options().strictness >= 8 ? 2048 : 512);
            juce::AudioBuffer<float> input (channels, length), output;
            const auto where = juce::String (rate / 1000.0, 2) + "k/" + juce::String (blockSize) + "/" +
                               juce::String (numChannels) + "ch" + (releaseBetween ? "/released" : "");

            auto runSignal = [&] (const char* signalName)
            {
                AudioHarness::run (processor, input, output, [blockSize] (int) { return blockSize; });
                samples += length;
                const auto scan = TestSignals::scan (output, channels, 0, length);
                if (!scan.clean() && problems.size() < 8)
                    problems.add (juce::String (signalName) + " at " + where + ": " +
                                  juce::String (scan.nonFinite) + " non-finite, " +
                                  juce::String (scan.subnormal) + " subnormal");
            };

            TestSignals::whiteNoise (input, random, 0.5f);
            runSignal ("noise");
            TestSignals::sweep (input, rate, 0.7f);
            runSignal ("sweep");
            input.clear();
            runSignal ("silence");
            TestSignals::square (input, rate, 100.0 + 900.0 * random.nextDouble());
            runSignal ("square");

            // A block of non-finite input may give non-finite output only in that block.
            juce::AudioBuffer<float> bad (channels, blockSize), after (channels, blockSize);
            TestSignals::nonFinite (bad);
            TestSignals::whiteNoise (after, random, 0.5f);
            juce::MidiBuffer midi;
            processor.processBlock (bad, midi);
            processor.processBlock (after, midi);
            juce::AudioBuffer<float> more (channels, blockSize);
            TestSignals::whiteNoise (more, random, 0.5f);
            processor.processBlock (more, midi);
            samples += 3 * blockSize;
            const auto scanAfter = TestSignals::scan (after, channels, 0, blockSize);
            const auto scanMore = TestSignals::scan (more, channels, 0, blockSize);
            if ((!scanAfter.clean() || !scanMore.clean()) && problems.size() < 8)
                problems.add ("after NaN/Inf at " + where + ": " +
                              juce::String (scanAfter.nonFinite + scanMore.nonFinite) + " non-finite, " +
                              juce::String (scanAfter.subnormal + scanMore.subnormal) + " subnormal");
        }
    }
    return combinations;
}

CheckResult processingMatrix (ValidationContext& ctx)
{
    juce::StringArray problems, notes;
    juce::int64 samples = 0;
    int combinations = 0;

    for (int channels : {2, 1})
    {
        for (bool release : {false, true})
        {
            auto plugin = ctx.createHosted();
            if (plugin == nullptr)
                return CheckResult::fail ("could not open the plug-in");

            // JUCE 7.0.5's VST3 host (our side, not the plug-in) crashes in VST3PluginInstance::processAudio
            // when re-prepared with a larger block without releaseResources in between; that variant runs
            // on the processor class.
            if (ctx.isVst3() && !release)
            {
                if (channels == 2)
                    notes.add ("VST3 without releaseResources: run direct (JUCE 7.0.5's VST3 host crashes on "
                               "re-prepare to a larger block)");
                const auto directOwner = ValidationContext::makeDirect();
                auto& direct = *directOwner;
                combinations += sweepConfigurations (ctx, direct, channels, release, problems, samples);
                continue;
            }

            plugin->releaseResources();
            if (AudioHarness::setLayout (*plugin, channels))
            {
                combinations += sweepConfigurations (ctx, *plugin, channels, release, problems, samples);
                continue;
            }

            // LV2 ports are fixed at the default layout; mono is covered on the processor class.
            if (!release)
                notes.add ("mono: " + ctx.formatName() + " offers no mono layout, run direct");
            const auto directOwner = ValidationContext::makeDirect();
            auto& direct = *directOwner;
            if (!AudioHarness::setLayout (direct, channels))
                problems.add ("the processor refuses " + juce::String (channels) + " channels");
            else
                combinations += sweepConfigurations (ctx, direct, channels, release, problems, samples);
        }
    }

    const auto figure = juce::String (combinations) + " rate/block/layout/release combinations, " +
                        juce::String (static_cast<double> (samples) / 1.0e6, 2) +
                        " M samples, 0 bad samples" +
                        (notes.isEmpty() ? juce::String() : "; " + notes.joinIntoString ("; "));
    if (!problems.isEmpty())
        return CheckResult::fail (juce::String (combinations) + " combinations; " +
                                  problems.joinIntoString ("; "));
    return CheckResult::pass (figure);
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        {
            const auto d = std::abs (a.getSample (c, i) - b.getSample (c, i));
            worst = std::isfinite (d) ? juce::jmax (worst, d) : std::numeric_limits<float>::infinity();
        }
    return worst;
}

CheckResult varyingBlocks (ValidationContext& ctx)
{
    constexpr int prepared = 512;
    auto random = ctx.random (4);
    juce::AudioBuffer<float> input (2, 48000 / 2);
    TestSignals::whiteNoise (input, random, 0.5f);

    // The same lengths, once with zero-length blocks in between and once without.
    std::vector<int> lengths;
    for (int total = 0; total < input.getNumSamples();)
    {
        const auto n = random.nextInt (prepared + 1);
        lengths.push_back (n);
        total += n;
    }
    auto playSequence = [&] (bool withZeros) -> juce::AudioBuffer<float>
    {
        auto plugin = ctx.createHosted (48000.0, prepared);
        AudioHarness::prepare (*plugin, 48000.0, prepared);
        size_t next = 0;
        bool zeroNext = withZeros;
        juce::AudioBuffer<float> out;
        AudioHarness::run (*plugin, input, out,
                           [&] (int)
                           {
                               if (zeroNext)
                               {
                                   zeroNext = false;
                                   return 0;
                               }
                               zeroNext = withZeros;
                               return next < lengths.size() ? lengths[next++] : prepared;
                           });
        return out;
    };
    const auto withZeros = playSequence (true);
    const auto withoutZeros = playSequence (false);
    const auto zeroDiff = maxDifference (withZeros, withoutZeros);
    const auto scan = TestSignals::scan (withZeros, withZeros.getNumChannels(), 0, withZeros.getNumSamples());

    // A block four times longer than prepared must match the same audio in prepared-size blocks. JUCE
    // 7.0.5's VST3 client copies the host's numSamples into a scratch buffer sized for the prepared block
    // (juce_VST3Common.h, ClientBufferMapperData::setUpInputChannels): a longer block overruns the heap
    // before the plug-in sees it. There the processor class takes the long block instead, and the check
    // fails naming the framework fault.
    const auto vst3Overrun = ctx.isVst3();
    auto makeInstance = [&]() -> std::shared_ptr<juce::AudioProcessor>
    {
        if (vst3Overrun)
            return ValidationContext::makeDirect();
        return std::shared_ptr<juce::AudioProcessor> (ctx.createHosted (48000.0, prepared));
    };
    auto longPlugin = makeInstance();
    AudioHarness::prepare (*longPlugin, 48000.0, prepared);
    const auto longBlocks = AudioHarness::process (*longPlugin, input, prepared * 4);
    auto shortPlugin = makeInstance();
    AudioHarness::prepare (*shortPlugin, 48000.0, prepared);
    const auto shortBlocks = AudioHarness::process (*shortPlugin, input, prepared);
    const auto longDiff = maxDifference (longBlocks, shortBlocks);
    const auto longScan =
        TestSignals::scan (longBlocks, longBlocks.getNumChannels(), 0, longBlocks.getNumSamples());

    const auto ok = scan.clean() && longScan.clean() && zeroDiff == 0.0f && longDiff <= 1.0e-6f;
    const auto figure = juce::String ((int)lengths.size()) + " blocks of 0.." + juce::String (prepared) +
                        " samples with 0-sample blocks between: max difference " + juce::String (zeroDiff) +
                        ", bad samples " + juce::String (scan.nonFinite + scan.subnormal) + "; " +
                        juce::String (prepared * 4) + "-sample blocks (prepared " + juce::String (prepared) +
                        ") vs " + juce::String (prepared) + ": max difference " + juce::String (longDiff) +
                        ", bad samples " + juce::String (longScan.nonFinite + longScan.subnormal);

    // The VST3 SDK forbids a host to exceed the prepared maximum, and JUCE 7.0.5's client corrupts its
    // heap when one does: Trivelle's part (the processor class) is checked, the wrapper's is reported.
    if (ok && vst3Overrun)
        return CheckResult::knownFrameworkFault (
            figure + " (long blocks on the processor class; not run through the VST3: JUCE 7.0.5's VST3 "
                     "client overruns its scratch buffer on blocks longer than prepared, juce_VST3Common.h "
                     "ClientBufferMapperData::setUpInputChannels)");
    return CheckResult::passIf (ok, figure);
}
} // namespace

std::vector<Check> processingChecks()
{
    return {{"processing rates x blocks", processingMatrix}, {"varying block lengths", varyingBlocks}};
}
} // namespace trivelle::validate
